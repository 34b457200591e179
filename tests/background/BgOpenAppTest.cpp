// Background open_app: a running app stays where it is, an installed one starts behind the
// user's front app (and is sent back if it pushes itself forward), and apps that are never
// driven in the background go to the foreground tool. The front app, the launch log and the
// run's last app are read back from the desktop after each call.

#include "../operate/OperateDesk.h"

#include "helper/spine/Sessions.h"

#include <gtest/gtest.h>

namespace tarn::test {
namespace bg_open_app_test {

using nlohmann::json;

// The user works in "Vorn"; the others run behind it or are installed.
const char *kScene = R"({
  "apps": [
    {"pid": 20, "name": "Vorn", "bundleId": "com.example.vorn", "active": true,
     "windows": [{"id": 200, "frame": [900, 100, 400, 300], "ax": {"title": "Vorn"}}]},
    {"pid": 30, "name": "Rechner", "bundleId": "com.example.rechner",
     "path": "/Applications/Rechner.app",
     "windows": [{"id": 300, "frame": [400, 300, 230, 320], "ax": {"title": "Rechner",
       "children": [{"role": "AXStaticText", "value": "42"}]}}]},
    {"pid": 31, "name": "Leerlauf", "bundleId": "com.example.leerlauf",
     "path": "/Applications/Leerlauf.app"},
    {"pid": 32, "name": "Punkt", "bundleId": "com.example.punkt", "path": "/Applications/Punkt.app",
     "windows": [{"id": 320, "frame": [10, 10, 20, 20], "ax": {"title": "Punkt",
       "children": [{"role": "AXStaticText", "value": "•"}]}}]},
    {"pid": 33, "name": "Terminal", "bundleId": "com.apple.Terminal",
     "path": "/System/Applications/Utilities/Terminal.app",
     "windows": [{"id": 330, "frame": [0, 460, 400, 300], "ax": {"title": "zsh"}}]}
  ],
  "installed": [
    {"path": "/Applications/Uhr.app", "bundleId": "com.example.uhr", "name": "Uhr",
     "app": {"windows": [{"frame": [100, 100, 300, 200], "ax": {"title": "Uhr"}}]}},
    {"path": "/Applications/Sofort.app", "bundleId": "com.example.sofort", "name": "Sofort",
     "app": {"behaviour": {"activatesOnLaunch": true},
             "windows": [{"frame": [100, 100, 300, 200], "ax": {"title": "Sofort"}}]}},
    {"path": "/Applications/Gleich.app", "bundleId": "com.example.gleich", "name": "Gleich",
     "app": {"behaviour": {"comesForward": {"launchMs": 1000}},
             "windows": [{"frame": [100, 100, 300, 200], "ax": {"title": "Gleich"}}]}},
    {"path": "/Applications/Spaet.app", "bundleId": "com.example.spaet", "name": "Spaet",
     "app": {"behaviour": {"comesForward": {"launchMs": 4000}},
             "windows": [{"frame": [100, 100, 300, 200], "ax": {"title": "Spaet"}}]}},
    {"path": "/Applications/Kaputt.app", "bundleId": "org.example.kaputt", "name": "Kaputt",
     "launchError": "Das Programm „Kaputt“ ist beschädigt."},
    {"path": "/Applications/iTerm.app", "bundleId": "com.googlecode.iterm2", "name": "iTerm",
     "app": {"windows": [{"frame": [0, 0, 400, 300], "ax": {"title": "iTerm"}}]}}
  ]
})";

// Builds the arguments of one background call. _run is always "r1", the id that lastApp reads
// back. A braced {"*"} becomes a JSON array with one string, and extra overwrites any key set
// before it.
json open(const std::string &app, json allowed, json extra = json::object()) {
    json a = {{"app", app}, {"_mode", "background"}, {"_allowedApps", std::move(allowed)},
              {"_run", "r1"}, {"_agent", "Agent"}};
    a.update(extra);
    return a;
}

// Finds a live app by its exact display name. The entries under "installed" have no pid in the
// scene, so the pid of a freshly launched app has to be looked up here. Terminated entries are
// skipped; nullopt means no such app runs.
std::optional<platform::RunningApp> running(OperateDesk &d, const std::string &name) {
    for (const auto &a : d.s.sim->workspace().runningApplications())
        if (a.localizedName == name && !a.terminated) return a;
    return std::nullopt;
}

// Gives the pid of the app that run "r1" used last, or nullopt when none was recorded. The run is
// dereferenced unchecked, so run() has to yield one even for an id that no call has used.
std::optional<std::int32_t> lastApp(OperateDesk &d) {
    auto app = d.s.tools->context().sessions().run("r1")->lastApp;
    if (!app) return std::nullopt;
    return app->pid;
}

// Each app already runs, so the call may only report on it and record it for the run. Rechner's
// window of 230 by 320 counts as one, while Leerlauf has none and Punkt's is too small, and both
// get the same hint.
TEST(BgOpenApp, ARunningAppIsLeftBehindAndSaysWhetherItHasAWindow) {
    const std::string behind = " läuft — bleibt im Hintergrund (nicht nach vorn geholt)";
    const std::string noWindow = ". Sie hat kein Fenster — key cmd+n öffnet meist eins.";
    struct Case {
        const char *app;
        std::int32_t pid;
        std::string text;
    } cases[] = {
        {"Rechner", 30, "Rechner" + behind + "."},
        {"Leerlauf", 31, "Leerlauf" + behind + noWindow},
        // A window of 20 by 20 points is no window to work in.
        {"Punkt", 32, "Punkt" + behind + noWindow},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.app);
        OperateDesk d(kScene);
        auto r = d.call("open_app", open(c.app, {"*"}));
        EXPECT_FALSE(r.isError) << r.firstText();
        EXPECT_EQ(r.firstText(), c.text);
        EXPECT_EQ(d.s.sim->frontPid(), 20);
        // The front pid alone would miss a short switch forward and back, so the activate log has
        // to be empty too.
        EXPECT_TRUE(d.since("activate").empty());
        EXPECT_TRUE(d.since("launch").empty());
        EXPECT_EQ(lastApp(d), c.pid) << "later calls of the run reach it";
    }
}

// Uhr is only installed, so the call has to launch it: exactly one launch, from the installed
// path, with activation switched off. The run must then point at the pid which that launch
// produced.
TEST(BgOpenApp, AnInstalledAppStartsBehindTheUsersApp) {
    OperateDesk d(kScene);
    auto r = d.call("open_app", open("Uhr", {"uhr"}));
    EXPECT_FALSE(r.isError) << r.firstText();
    EXPECT_EQ(r.firstText(), "Uhr gestartet — im Hintergrund.");
    auto launches = d.since("launch");
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0]["path"], "/Applications/Uhr.app");
    EXPECT_EQ(launches[0]["activates"], false);
    auto uhr = running(d, "Uhr");
    ASSERT_TRUE(uhr);
    EXPECT_EQ(lastApp(d), uhr->pid);
    d.s.sched.runFor(4);
    EXPECT_EQ(d.s.sim->frontPid(), 20);
}

// Each app tries to reach the front, and the outcome depends on when it does. A push at 1000 ms
// falls inside the watch and is undone; one at 4000 ms falls outside it and stands.
TEST(BgOpenApp, AnAppThatPushesItselfForwardIsSentBackWithinThreeSeconds) {
    struct Case {
        const char *app;
        bool sentBack;
    } cases[] = {
        {"Sofort", true}, // activates on launch although asked not to
        {"Gleich", true}, // comes forward after 1 s
        {"Spaet", false}, // after 4 s the watch is over: the app is the user's business
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.app);
        OperateDesk d(kScene);
        auto r = d.call("open_app", open(c.app, {"*"}));
        EXPECT_EQ(r.firstText(), std::string(c.app) + " gestartet — im Hintergrund.");
        auto app = running(d, c.app);
        ASSERT_TRUE(app);
        // Six simulated seconds lie beyond the latest push at 4000 ms, so both outcomes have
        // settled when the front app is read.
        d.s.sched.runFor(6);
        if (c.sentBack) {
            EXPECT_EQ(d.s.sim->frontPid(), 20);
            // It did come forward, and the user's app was brought back.
            bool gaveBack = false;
            // Vorn in front would also hold if the app had never moved, so an activate entry for
            // pid 20 is required. An entry without a pid reads as 0 and can't match.
            for (const auto &e : d.since("activate"))
                if (e.value("pid", 0) == 20) gaveBack = true;
            EXPECT_TRUE(gaveBack);
        } else {
            EXPECT_EQ(d.s.sim->frontPid(), app->pid);
        }
    }
}

// Background mode does not keep these apps behind: the call answers in the foreground tool's words
// and the app ends up in front.
TEST(BgOpenApp, AppsNeverDrivenInTheBackgroundGoToTheForegroundTool) {
    // A running terminal comes forward as the foreground tool does it.
    {
        OperateDesk d(kScene);
        auto r = d.call("open_app", open("Terminal", {"terminal"}));
        EXPECT_FALSE(r.isError) << r.firstText();
        EXPECT_EQ(r.firstText(), "Terminal ist vorn.");
        d.s.sched.runFor(1);
        EXPECT_EQ(d.s.sim->frontPid(), 33);
        EXPECT_FALSE(lastApp(d)) << "not recorded as a background target";
    }
    // One that is not running starts in front after the installed-app check.
    {
        OperateDesk d(kScene);
        auto r = d.call("open_app", open("iTerm", {"iterm"}));
        EXPECT_FALSE(r.isError) << r.firstText();
        EXPECT_EQ(r.firstText(), "iTerm gestartet.");
        auto launches = d.since("launch");
        ASSERT_EQ(launches.size(), 1u);
        EXPECT_EQ(launches[0]["activates"], true);
        auto iterm = running(d, "iTerm");
        ASSERT_TRUE(iterm);
        d.s.sched.runFor(1);
        EXPECT_EQ(d.s.sim->frontPid(), iterm->pid);
    }
}

// The hand-written argument objects leave out keys that open always sets. A missing "app" and an
// empty one get the same answer, a missing allowed list permits nothing, and Rechner is refused
// although it already runs. Kaputt passes the list and fails only at launch, and its launch error
// becomes part of the answer.
TEST(BgOpenApp, RefusalsStartNothingAndLeaveTheFrontAlone) {
    struct Case {
        json args;
        std::string text;
    } cases[] = {
        {{{"_mode", "background"}, {"_allowedApps", {"*"}}}, "app fehlt."},
        {open("", {"*"}), "app fehlt."},
        {{{"app", "Uhr"}, {"_mode", "background"}},
         "Uhr steht nicht in der App-Liste des Agenten."},
        {open("Rechner", {"uhr"}), "Rechner steht nicht in der App-Liste des Agenten."},
        {open("Kaputt", {"kaputt"}),
         "Kaputt ließ sich nicht starten: Das Programm „Kaputt“ ist beschädigt."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        OperateDesk d(kScene);
        auto r = d.call("open_app", c.args);
        EXPECT_TRUE(r.isError);
        EXPECT_EQ(r.firstText(), c.text);
        EXPECT_EQ(d.s.sim->frontPid(), 20);
        EXPECT_TRUE(d.since("activate").empty());
        EXPECT_FALSE(lastApp(d));
        // Neither app runs in the scene, so finding one here would mean that a refused call had
        // launched it.
        for (const auto &name : {"Uhr", "Kaputt"})
            EXPECT_FALSE(running(d, name));
    }
    // The list is read without regard to capitals.
    OperateDesk d(kScene);
    // The app's name is matched without regard to capitals too. The answer repeats the spelling of
    // the call, while the app runs under its own name.
    auto r = d.call("open_app", open("uhr", {"UHR"}));
    EXPECT_EQ(r.firstText(), "uhr gestartet — im Hintergrund.");
    EXPECT_TRUE(running(d, "Uhr"));
}

} // namespace bg_open_app_test
} // namespace tarn::test
