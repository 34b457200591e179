// open_app: a running app within the agent's list comes forward, an installed one starts; the
// desktop's front app, running apps and launch log are read back after each step.

#include "OperateDesk.h"

#include "helper/operate/OpenApp.h"

#include <gtest/gtest.h>

using namespace tarn;
using namespace tarn::test;
using nlohmann::json;

namespace open_app_test {

// Notizen (pid 40) starts in front, so a test sees from the front pid whether anything moved. The
// installed entries differ in the one trait a case needs: Rechner has another file name than
// display name, Konsole lies in a subfolder, Kaputt fails to launch and Langsam takes 1.5 seconds.
constexpr const char *kScene = R"({
  "apps": [
    {"pid": 40, "name": "Notizen", "bundleId": "com.apple.Notes", "active": true,
     "windows": [{"id": 400, "frame": [0, 40, 400, 300]}]},
    {"pid": 41, "name": "Safari", "bundleId": "com.apple.Safari", "path": "/Applications/Safari.app",
     "windows": [{"id": 410, "frame": [420, 40, 600, 400]}]},
    {"pid": 42, "name": "Terminal", "bundleId": "com.apple.Terminal",
     "path": "/System/Applications/Utilities/Terminal.app",
     "windows": [{"id": 420, "frame": [0, 460, 400, 300]}]}
  ],
  "installed": [
    {"path": "/Applications/TextEdit.app", "bundleId": "com.apple.TextEdit", "name": "TextEdit",
     "app": {"windows": [{"frame": [100, 100, 500, 400], "ax": {"title": "Ohne Titel"}}]}},
    {"path": "/System/Applications/Calculator.app", "bundleId": "com.apple.calculator",
     "name": "Rechner", "app": {"windows": [{"frame": [400, 300, 230, 320]}]}},
    {"path": "/Applications/Utilities/Konsole.app", "bundleId": "org.example.konsole", "name": "Konsole"},
    {"path": "/System/Applications/Utilities/Keychain Access.app",
     "bundleId": "com.apple.keychainaccess", "name": "Schlüsselbund"},
    {"path": "/Applications/iTerm.app", "bundleId": "com.googlecode.iterm2", "name": "iTerm"},
    {"path": "/Applications/Kaputt.app", "bundleId": "org.example.kaputt", "name": "Kaputt",
     "launchError": "Das Programm „Kaputt“ ist beschädigt."},
    {"path": "/Applications/Langsam.app", "bundleId": "org.example.langsam", "name": "Langsam",
     "launchDelayMs": 1500, "app": {"windows": [{"frame": [0, 0, 300, 300]}]}}
  ]
})";

// Builds the arguments with an explicit list, since without _allowedApps the tool refuses even a
// running app.
json open(const std::string &app, json allowed) {
    return {{"app", app}, {"_allowedApps", std::move(allowed)}};
}

std::vector<std::string> launches(const OperateDesk &d) {
    std::vector<std::string> paths;
    for (const auto &e : d.since("launch"))
        paths.push_back(e["path"]);
    return paths;
}

// Compares the display name exactly and skips apps that have ended, so an empty result means that
// no such app is running now.
std::optional<platform::RunningApp> running(OperateDesk &d, const std::string &name) {
    for (const auto &a : d.s.sim->workspace().runningApplications())
        if (a.localizedName == name && !a.terminated) return a;
    return std::nullopt;
}

// The list is applied twice, to the name as asked and to the app it leads to. With only "safa"
// listed, "Safa" passes the first check, but the Safari it finds fails the second.
TEST(OpenApp, BringsARunningAppForwardFoundByPartOfItsName) {
    OperateDesk d{kScene};
    // The name passes the list as written; the app it finds must pass the gate as well.
    const auto gated = d.call("open_app", open("Safa", {"safa"}));
    EXPECT_TRUE(gated.isError);
    EXPECT_EQ(gated.firstText(), "Safari steht nicht in der App-Liste des Agenten.");
    ASSERT_TRUE(gated.request);
    // The request carries the full name of the app that was found, not the part the caller typed.
    EXPECT_EQ(gated.request->at("value"), "Safari");
    // Lets 0.1 s pass so that an activation under way would show before the front is read.
    d.s.sched.runFor(0.1);
    EXPECT_EQ(d.s.sim->frontPid(), 40);

    const auto r = d.call("open_app", open("Safa", {"safa", "safari"}));
    EXPECT_FALSE(r.isError) << r.firstText();
    EXPECT_EQ(r.firstText(), "Safari ist vorn.");
    d.s.sched.runFor(0.1);
    EXPECT_EQ(d.s.sim->frontPid(), 41);
    // Counts only the second call, since each d.call moves the mark.
    EXPECT_EQ(d.since("activate").size(), 1u);
    EXPECT_TRUE(launches(d).empty());

    // "*" admits it as well.
    d.call("open_app", open("Notizen", {"*"}));
    d.s.sched.runFor(0.1);
    EXPECT_EQ(d.s.sim->frontPid(), 40);
}

// Each row asks by file name or display name, in whatever case, and expects one launch of the
// right path. The answer repeats the name as asked while the running app has its display name:
// "calculator" is answered with "calculator gestartet." and runs as Rechner.
TEST(OpenApp, StartsAnInstalledAppByItsWholeFileOrDisplayName) {
    struct Case {
        const char *what;
        std::string name;
        json allowed;
        std::string path, started;
    };
    const Case cases[] = {
        {"file name", "TextEdit", {"textedit"}, "/Applications/TextEdit.app", "TextEdit"},
        {"any case", "TEXTEDIT", {"*"}, "/Applications/TextEdit.app", "TextEdit"},
        {"display name", "Rechner", {"rechner"}, "/System/Applications/Calculator.app", "Rechner"},
        {"file name of a display-named bundle",
         "calculator",
         {"calculator"},
         "/System/Applications/Calculator.app",
         "Rechner"},
        {"an explicit-only app listed by name",
         "iTerm",
         {"iterm"},
         "/Applications/iTerm.app",
         "iTerm"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        OperateDesk d{kScene};
        const auto r = d.call("open_app", open(c.name, c.allowed));
        EXPECT_FALSE(r.isError) << r.firstText();
        EXPECT_EQ(r.firstText(), c.name + " gestartet.");
        // Comparing the whole list also rules out a second launch.
        EXPECT_EQ(launches(d), std::vector<std::string>{c.path});
        ASSERT_EQ(d.since("launch").size(), 1u);
        // The launch itself must ask for activation, since the app is expected in front without a
        // further step.
        EXPECT_EQ(d.since("launch")[0]["activates"], true);
        const auto app = running(d, c.started);
        ASSERT_TRUE(app);
        EXPECT_EQ(d.s.sim->frontPid(), app->pid);
    }
}

TEST(OpenApp, WaitsForASlowLaunchToFinish) {
    OperateDesk d{kScene};
    // Time on the desk's scheduler, which the simulated launch delay moves forward.
    const double before = d.s.sched.now();
    const auto r = d.call("open_app", open("Langsam", {"langsam"}));
    EXPECT_EQ(r.firstText(), "Langsam gestartet.");
    // Langsam has a launchDelayMs of 1500, so an answer before 1.5 s would mean that the tool did
    // not wait for the launch.
    EXPECT_GE(d.s.sched.now() - before, 1.5);
    const auto app = running(d, "Langsam");
    ASSERT_TRUE(app);
    EXPECT_TRUE(app->finishedLaunching);
    EXPECT_EQ(d.s.sim->frontPid(), app->pid);
}

// A stop while the launch is under way cannot take the start back: the answer says the stop
// came and that the app was started before it.
TEST(OpenApp, AStopDuringASlowLaunchIsAnswered) {
    OperateDesk d{kScene};
    // Goes through start rather than d.call because the stop has to come before the answer.
    auto slot = d.s.start("open_app", open("Langsam", {"langsam"}));
    // The launch entry appears when the start is requested; the 1.5 s delay then keeps the call
    // open for the stop.
    ASSERT_TRUE(d.s.sched.runUntil([&] { return !launches(d).empty(); }));
    ASSERT_FALSE(slot->has_value());
    d.s.ctx().control().control("stop", std::nullopt);
    ASSERT_TRUE(d.s.sched.runUntil([&] { return slot->has_value(); }));
    EXPECT_EQ((*slot)->firstText(),
              "Abgebrochen — pausiert (Not-Aus). Langsam war schon gestartet.");
    EXPECT_TRUE((*slot)->isError);
    EXPECT_EQ(launches(d).size(), 1u);
    // The app keeps running although the call ended as an error.
    EXPECT_TRUE(running(d, "Langsam"));
}

TEST(OpenApp, TheFirstApplicationFolderWinsOverTheHomeFolder) {
    OperateDesk d{kScene};
    const std::string home = d.s.files.home() + "/Applications/TextEdit.app";
    // apply returns something that tests true when the change was rejected, so a bad scene entry
    // fails here and not later as a puzzling launch result.
    ASSERT_FALSE(
        d.s.sim->apply({{"installed", json::array({{{"path", home}, {"name", "TextEdit"}}})}}));
    EXPECT_EQ(d.call("open_app", open("TextEdit", {"textedit"})).firstText(),
              "TextEdit gestartet.");
    // TextEdit now exists in both folders, and the one in /Applications must win.
    EXPECT_EQ(launches(d), std::vector<std::string>{"/Applications/TextEdit.app"});

    // Alone in the home folder, an app is found there.
    const std::string only = d.s.files.home() + "/Applications/Heim.app";
    ASSERT_FALSE(
        d.s.sim->apply({{"installed", json::array({{{"path", only}, {"name", "Heim"}}})}}));
    // Asks the lookup directly, which shows the path found apart from the launch. "HEIM" has to
    // match Heim.app regardless of case.
    const auto found = helper::installedApp(d.s.tools->context(), "HEIM",
                                            core::AppList(std::vector<std::string>{"heim"}));
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, only);
    EXPECT_EQ(d.call("open_app", open("Heim", {"heim"})).firstText(), "Heim gestartet.");
    // The mark moved with the last call, so the earlier TextEdit launch is not in this list.
    EXPECT_EQ(launches(d), std::vector<std::string>{only});
}

// Each refusal has its own text, and after each one Notizen must still be in front with no
// activation logged.
TEST(OpenApp, RefusalsStartNothingAndLeaveTheFrontAlone) {
    struct Case {
        const char *what;
        json args;
        std::string text;
        // Whether the answer also carries a request to have the app added to the list.
        bool request;
    };
    // Text for an installed app that "*" does not admit. The running Terminal has a slightly
    // different wording, so its row spells it out.
    const std::string onlyListed =
        " gibt es nur, wenn sie einzeln in der App-Liste steht (Terminals, IDEs, Skript-Apps, "
        "Finder, Firefox, Thunderbird & Co.).";
    // Only the running Terminal brings a request; the installed iTerm is refused without one.
    // Installed apps need their whole name, so "Text" does not find TextEdit, although part of a
    // name is enough for a running app.
    const Case cases[] = {
        {"no app", {{"_allowedApps", {"*"}}}, "app fehlt.", false},
        {"an empty name", open("", {"*"}), "app fehlt.", false},
        {"a name that is no text", {{"app", 3}, {"_allowedApps", {"*"}}}, "app fehlt.", false},
        {"not in the list, as written", open("Rechner", {"calculator"}),
         "Rechner steht nicht in der App-Liste des Agenten.", false},
        {"no list at all",
         {{"app", "Safari"}},
         "Safari steht nicht in der App-Liste des Agenten.",
         false},
        {"a running explicit-only app under *", open("Terminal", {"*"}),
         "Terminal gibt es nur, wenn sie einzeln in der App-Liste steht (Terminals, IDEs, "
         "Skript-Apps, Firefox, Thunderbird & Co.).",
         true},
        {"an installed explicit-only app under *", open("iTerm", {"*"}), "iTerm" + onlyListed,
         false},
        {"a folder that is not searched", open("Konsole", {"konsole"}),
         "Konsole ist auf diesem Mac nicht installiert.", false},
        {"only part of an installed name", open("Text", {"text"}),
         "Text ist auf diesem Mac nicht installiert.", false},
        {"a blocked bundle under a harmless name", open("Schlüsselbund", {"schlüsselbund"}),
         "Schlüsselbund ist für Agenten gesperrt.", false},
        {"a failed launch", open("Kaputt", {"kaputt"}),
         "Kaputt ließ sich nicht starten: Das Programm „Kaputt“ ist beschädigt.", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new desk for each row, so a start or activation from one case cannot show up in
        // another.
        OperateDesk d{kScene};
        const auto r = d.call("open_app", c.args);
        EXPECT_TRUE(r.isError);
        EXPECT_EQ(r.firstText(), c.text);
        EXPECT_EQ(r.request.has_value(), c.request);
        // Gives a late activation time to show before the front is checked.
        d.s.sched.runFor(0.1);
        EXPECT_EQ(d.s.sim->frontPid(), 40);
        EXPECT_TRUE(d.since("activate").empty());
        // Kaputt passes the list and fails only at launch, so it must not appear among the running
        // apps.
        EXPECT_EQ(running(d, "Kaputt"), std::nullopt);
        EXPECT_EQ(running(d, "iTerm"), std::nullopt);
    }
}

// "*" alone does not admit the Terminal, as the table above shows. The extra entry with its name
// does, whatever the case.
TEST(OpenApp, ARunningTerminalListedByNameComesForward) {
    OperateDesk d{kScene};
    EXPECT_EQ(d.call("open_app", open("terminal", {"*", "terminal"})).firstText(),
              "Terminal ist vorn.");
    d.s.sched.runFor(0.1);
    EXPECT_EQ(d.s.sim->frontPid(), 42);
}

} // namespace open_app_test
