// The desktop's processes, code identities, links, save sheets and launches with arguments,
// read back through the control socket's ops as the end-to-end tests and the demo read them.

#include "platform/sim/ControlServer.h"
#include "platform/sim/SimDesktop.h"

#include <gtest/gtest.h>

#include "SimDesk.h"

using namespace tarn::platform;
using namespace tarn::platform::sim;
using nlohmann::json;

namespace sim_processes_test {

// Loads desktops from JSON scenes onto a virtual clock and checks how processes, code identities,
// quits and launches read back. Desk ties the loop, the desktop and its control server together; a
// test reads through ask, which goes through the server, or through app, which picks one entry
// from the desktop's state. Quits and launches finish on the scheduler, so a test runs it between
// a request and the reading that depends on it. The loop is declared first and therefore destroyed
// last, after the desktop and server built on it.
struct Desk {
    VirtualLoop loop;
    std::unique_ptr<SimDesktop> d;
    std::unique_ptr<ControlServer> control;
    explicit Desk(const char *scene) {
        // Each scene given to Desk has to load, because the next line dereferences the desktop.
        d = makeDesktop(loop, scene);
        control = std::make_unique<ControlServer>(*d, loop.sched);
    }
    // Request and answer both pass through JSON text, so a value that does not survive serialising
    // fails here. An answer that is not JSON makes parse throw, which fails the test.
    json ask(const json &req) { return json::parse(control->answer({req.dump()})); }
    json app(std::int32_t pid) {
        // The state needs a named local: the loop takes references into it, and the match is
        // copied out on return.
        json state = d->state();
        for (auto &a : state["apps"])
            if (a["pid"] == pid) return a;
        // An unknown pid gives JSON null. Indexing that null by key gives null again, so a missing
        // app fails a comparison and does not throw.
        return nullptr;
    }
};

// Three generations: 130 is the parent of 1301, and 1301 of 1302. The grandchild shows whether a
// quit follows the chain further than one level.
const char *kFamily = R"({
  "apps": [
    {"pid": 130, "name": "Chromium", "path": "/Applications/Chromium.app",
     "args": ["/Applications/Chromium.app/Contents/MacOS/Chromium", "--flag"],
     "powerAssertions": ["PreventUserIdleDisplaySleep"]},
    {"pid": 140, "name": "Zu", "args": "unreadable"}
  ],
  "processes": [
    {"pid": 1301, "parentPid": 130, "name": "Renderer", "args": ["helper", "--type=renderer"],
     "audio": {"output": true}},
    {"pid": 1302, "parentPid": 1301, "name": "Enkel"}
  ]
})";

// Returns a copy of the row, or null when no row has the pid. The null is also how the test below
// proves that a process has gone.
json row(const json &table, int pid) {
    for (auto &r : table)
        if (r["pid"] == pid) return r;
    return nullptr;
}

TEST(SimProcesses, TableArgumentsAudioAndPowerReadBack) {
    Desk k(kFamily);
    json p = k.ask({{"op", "processes"}});
    EXPECT_EQ(row(p["table"], 1301)["parentPid"], 130);
    EXPECT_EQ(row(p["table"], 1302)["parentPid"], 1301);
    // Pid 900 does not occur in the scene, so the desktop adds this row itself.
    EXPECT_EQ(row(p["table"], 900)["parentPid"], 899); // the helper
    EXPECT_EQ(row(p["table"], 130)["args"],
              json({"/Applications/Chromium.app/Contents/MacOS/Chromium", "--flag"}));
    EXPECT_EQ(row(p["table"], 1301)["args"], json({"helper", "--type=renderer"}));
    // The marker takes the place of the argument array, so a reader must check the type before
    // treating args as a list.
    EXPECT_EQ(row(p["table"], 140)["args"], "unreadable");
    ASSERT_EQ(p["audio"].size(), 1u);
    // The scene sets only output; input is filled in as false.
    EXPECT_EQ(p["audio"][0], json({{"pid", 1301}, {"output", true}, {"input", false}}));
    // JSON object keys are text, so the pid is "130" here, while the audio entries carry it as a
    // number.
    EXPECT_EQ(p["powerAssertions"], json({{"130", {"PreventUserIdleDisplaySleep"}}}));

    // The app's quit ends its whole family.
    ASSERT_TRUE(k.d->workspace().terminate(130));
    // terminate returning true only says that the request was taken. The family is gone once the
    // scheduler has run.
    k.loop.sched.runUntilIdle();
    p = k.ask({{"op", "processes"}});
    EXPECT_TRUE(row(p["table"], 130).is_null());
    EXPECT_TRUE(row(p["table"], 1301).is_null());
    EXPECT_TRUE(row(p["table"], 1302).is_null());
    // 1301 held the only audio entry, so the list becomes an empty array, not null.
    EXPECT_EQ(p["audio"], json::array());

    // Failing reads, set and lifted on the running desktop.
    ASSERT_FALSE(
        k.d->apply(json::parse(R"({"unreadable": ["processTable", "audio", "powerAssertions"]})")));
    // Comparing the whole answer shows that each failing read turns into the marker on its own and
    // that no other key slips in.
    p = k.ask({{"op", "processes"}});
    EXPECT_EQ(p, json({{"table", "unreadable"},
                       {"audio", "unreadable"},
                       {"powerAssertions", "unreadable"}}));
    // The new list replaces the former one, so an empty list lifts all three failures. apply
    // returns something that tests false when the change was accepted.
    ASSERT_FALSE(k.d->apply(json::parse(R"({"unreadable": []})")));
    EXPECT_TRUE(k.ask({{"op", "processes"}})["table"].is_array());
}

TEST(SimProcesses, SceneMistakesAreNamed) {
    VirtualLoop loop;
    // Each scene is paired with the part of the message that locates the mistake. For example,
    // args may be an array or the text "unreadable", so "offen" is refused under apps[0].args,
    // with the index of the app.
    for (auto [scene, message] : std::initializer_list<std::pair<const char *, const char *>>{
             {R"({"apps": [{"pid": 1, "args": "offen"}]})", "apps[0].args"},
             {R"({"processes": [{"name": "ohne pid"}]})", "processes[0].pid: missing"},
             {R"({"unreadable": ["disk"]})", "unreadable"},
             {R"({"code": {"/A.app": {"cdhash": "xyz"}}})", "code./A.app.cdhash"},
             {R"({"apps": [{"pid": 1, "behaviour": {"quit": "bald"}}]})", "behaviour.quit"}}) {
        auto r = SimDesktop::fromSceneText(scene, loop.sched);
        // The result holds either a desktop or an error text; get_if gives null if the scene
        // loaded after all.
        auto *err = std::get_if<std::string>(&r);
        ASSERT_TRUE(err) << scene;
        // Only a part of the message is pinned, so the wording around the location may change.
        EXPECT_NE(err->find(message), std::string::npos) << *err;
    }
}

// Slack's signature is filed under the link's target, while app 160 and the queries name the link.
// The signature is found only if the link is followed first.
TEST(SimCode, DiskAndRunningIdentityThroughLinksAndUpdates) {
    Desk k(R"({
      "links": {"/Applications/Slack.app": "/Volumes/Daten/Slack.app"},
      "code": {"/Volumes/Daten/Slack.app": {"team": "TEAM1", "cdhash": "a1b2"},
               "/Applications/Zu.app": {"unreadable": true}},
      "apps": [{"pid": 160, "name": "Slack", "path": "/Applications/Slack.app"},
               {"pid": 161, "name": "Ohne", "path": "/Applications/Ohne.app"}]
    })");
    json disk = k.ask({{"op", "code"}, {"path", "/Applications/Slack.app"}});
    EXPECT_EQ(disk["path"], "/Volumes/Daten/Slack.app");
    EXPECT_EQ(disk["signing"], json({{"team", "TEAM1"}, {"cdhash", "a1b2"}}));
    // The scene says nothing about validity for this bundle, so valid defaults to true.
    EXPECT_EQ(disk["valid"], true);
    EXPECT_EQ(k.ask({{"op", "code"}, {"pid", 160}})["signing"], disk["signing"]);
    // Unsigned: information without identity; unreadable and missing: none.
    EXPECT_EQ(k.ask({{"op", "code"}, {"path", "/Applications/Ohne.app"}})["signing"],
              json({{"team", nullptr}, {"cdhash", nullptr}}));
    EXPECT_EQ(k.ask({{"op", "code"}, {"path", "/Applications/Zu.app"}})["signing"], "unreadable");
    // Ohne.app has no code entry either, but it belongs to an app in the scene and counts as
    // unsigned. A path that nothing in the scene mentions is unreadable instead.
    EXPECT_EQ(k.ask({{"op", "code"}, {"path", "/nirgends/X.app"}})["signing"], "unreadable");
    // With neither path nor pid there is nothing to look up, and the answer carries an error text.
    EXPECT_TRUE(k.ask({{"op", "code"}})["error"].is_string());

    // An update on disk while the old code runs.
    ASSERT_FALSE(
        k.d->apply(json::parse(R"({"code": {"/Applications/Slack.app": {"cdhash": "ffff"}}})")));
    // The change was addressed to the link and gave only a cdhash. It reached the target's entry
    // and was merged into it: the team stays TEAM1 while a1b2 becomes ffff.
    EXPECT_EQ(k.ask({{"op", "code"}, {"path", "/Applications/Slack.app"}})["signing"],
              json({{"team", "TEAM1"}, {"cdhash", "ffff"}}));
    // The running process keeps the identity it started with, so the same bundle now has two
    // answers, one by path and one by pid.
    EXPECT_EQ(k.ask({{"op", "code"}, {"pid", 160}})["signing"]["cdhash"], "a1b2");
    // The "." step drops out, "Contents/.." cancels itself and the trailing slash goes, which
    // leaves /Applications/Slack.app; the link then leads to the target.
    EXPECT_EQ(k.d->platform(nullptr, nullptr)
                  .items->resolvingSymlinks("/Applications/./Slack.app/Contents/../"),
              "/Volumes/Daten/Slack.app");

    // A launch runs what is on disk now.
    ASSERT_TRUE(k.d->workspace().terminate(160));
    k.loop.sched.runUntilIdle();
    // Stays empty until the launch callback has run, so the assertion after the scheduler run also
    // proves that the callback came.
    std::optional<RunningApp> again;
    k.d->workspace().openApplication("/Applications/Slack.app", {},
                                     [&](auto app, auto) { again = app; });
    k.loop.sched.runUntilIdle();
    ASSERT_TRUE(again);
    // The query needs the pid from the callback, since 160 belonged to the process that was ended.
    EXPECT_EQ(k.ask({{"op", "code"}, {"pid", again->pid}})["signing"]["cdhash"], "ffff");
}

TEST(SimCode, SignatureCheckEndsOnTheDesktopsClock) {
    Desk k(R"({"code": {"/Applications/Langsam.app": {"cdhash": "01", "checkMs": 11000},
                       "/Applications/Kaputt.app": {"cdhash": "02", "valid": false}}})");
    auto &cs = k.d->codeSigning();
    double start = k.loop.sched.now();
    std::optional<double> slowAt, limitAt;
    std::optional<bool> slow, broken;
    // Stands in for a caller's time limit. Ten seconds lie before the eleven of the slow check, so
    // both must run on the same clock to end in this order.
    k.loop.sched.after(10, [&] { limitAt = k.loop.sched.now(); });
    cs.checkValidity("/Applications/Langsam.app", [&](bool v) {
        slow = v;
        slowAt = k.loop.sched.now();
    });
    cs.checkValidity("/Applications/Kaputt.app", [&](bool v) { broken = v; });
    k.loop.sched.runUntilIdle();
    // All three callbacks must have run before the optionals are dereferenced below.
    ASSERT_TRUE(slow && limitAt && broken);
    EXPECT_TRUE(*slow);
    EXPECT_FALSE(*broken);
    // checkMs is in milliseconds and the scheduler counts seconds: 11000 becomes 11. The clock is
    // virtual, so the test does not wait that long.
    EXPECT_DOUBLE_EQ(*slowAt - start, 11);
    EXPECT_LT(*limitAt, *slowAt);
    EXPECT_EQ(k.ask({{"op", "code"}, {"path", "/Applications/Langsam.app"}})["checkMs"], 11000);
}

TEST(SimQuit, SaveSheetHoldsTheAppUntilTheUserAnswers) {
    Desk k(R"({"apps": [{"pid": 170, "name": "Notizen", "behaviour": {"quit": "ask"},
                "windows": [{"id": 7001, "ax": {"title": "Einkauf", "children": [
                  {"id": "doc", "role": "AXTextArea", "value": "Milch"}]}}]}]})");
    ASSERT_TRUE(k.d->workspace().terminate(170));
    // Ten virtual minutes pass without an answer, so the sheet has no timeout that would end or
    // release the app.
    k.loop.sched.runFor(600);
    json app = k.app(170);
    EXPECT_EQ(app["terminated"], false);
    EXPECT_EQ(app["saveSheet"], true);
    EXPECT_EQ(app["windows"][0]["id"], 7001);
    EXPECT_EQ(k.d->attribute("doc", "value"), "Milch");
    // The sheet is in the tree, with its buttons.
    EXPECT_TRUE(k.d->element("saveSheet.170").valid());

    // A second quit request opens no second sheet; cancel keeps the app and its document.
    ASSERT_TRUE(k.d->workspace().terminate(170));
    // A single cancel settles both quit requests. The state read after it would still show a sheet
    // if the second request had opened another.
    EXPECT_EQ(k.ask({{"op", "saveSheet"}, {"pid", 170}, {"answer", "cancel"}}),
              json({{"ok", true}}));
    k.loop.sched.runUntilIdle();
    app = k.app(170);
    EXPECT_EQ(app["terminated"], false);
    // The key is absent when no sheet is open; it is not set to false.
    EXPECT_FALSE(app.contains("saveSheet"));
    EXPECT_EQ(k.d->attribute("doc", "value"), "Milch");
    EXPECT_TRUE(
        k.ask({{"op", "saveSheet"}, {"pid", 170}, {"answer", "save"}})["error"].is_string());

    // Cancelling does not block later quits: a new request opens a new sheet.
    ASSERT_TRUE(k.d->workspace().terminate(170));
    // An unknown answer and a missing one are errors that leave the sheet open, which is why
    // discard still finds it.
    EXPECT_TRUE(
        k.ask({{"op", "saveSheet"}, {"pid", 170}, {"answer", "vielleicht"}})["error"].is_string());
    EXPECT_TRUE(k.ask({{"op", "saveSheet"}, {"pid", 170}})["error"].is_string());
    EXPECT_EQ(k.ask({{"op", "saveSheet"}, {"pid", 170}, {"answer", "discard"}}),
              json({{"ok", true}}));
    k.loop.sched.runUntilIdle();
    // The ended app keeps its entry in the state with terminated set, unlike the process table,
    // where the row disappears.
    EXPECT_EQ(k.app(170)["terminated"], true);
}

TEST(SimLaunch, RelaunchWithTheSwitchShowsTheTreeAndLinksOpenTheirTarget) {
    Desk k(R"({
      "links": {"/Applications/Notizen.app": "/Volumes/Daten/Notizen.app"},
      "installed": [{"path": "/Volumes/Daten/Notizen.app", "name": "Notizen", "bundleId": "com.example.notizen"}],
      "apps": [{"pid": 180, "name": "Electron", "bundleId": "com.example.electron",
                "path": "/Applications/Electron.app", "behaviour": {"tree": "flag"},
                "windows": [{"ax": {"title": "Start", "children": [{"id": "knopf", "role": "AXButton", "title": "Los"}]}}]}]
    })");
    auto &ax = k.d->accessibility();
    // Whether the window shows its content, or only the shell of an app without its tree.
    auto showsButton = [&](std::int32_t pid) {
        // Walks from the application to its first window and that window's direct children,
        // looking for the title "Los". An app without windows counts as not showing the button.
        auto wins = ax.copyAttribute(ax.application(pid), "AXWindows");
        if (!wins.elements() || wins.elements()->empty()) return false;
        auto kids = ax.copyAttribute(wins.elements()->front(), "AXChildren");
        for (auto &c : *kids.elements())
            if (auto t = ax.copyAttribute(c, "AXTitle"); t.string() && *t.string() == "Los")
                return true;
        return false;
    };
    // The baseline: without it, the check after the relaunch could not show that the switch made
    // the difference.
    EXPECT_FALSE(showsButton(180));

    ASSERT_TRUE(k.d->workspace().terminate(180));
    OpenConfiguration cfg;
    cfg.arguments = {"--force-renderer-accessibility"};
    cfg.activates = false;
    std::optional<RunningApp> again;
    k.d->workspace().openApplication("/Applications/Electron.app", cfg,
                                     [&](auto a, auto) { again = a; });
    k.loop.sched.runUntilIdle();
    ASSERT_TRUE(again);
    EXPECT_NE(again->pid, 180);
    // The executable inside the bundle comes first, as in argv, and the configured arguments
    // follow it.
    EXPECT_EQ(k.app(again->pid)["args"], json({"/Applications/Electron.app/Contents/MacOS/Electron",
                                               "--force-renderer-accessibility"}));
    EXPECT_TRUE(showsButton(again->pid));
    // The scene's element id still finds the button in the relaunched app.
    EXPECT_EQ(k.d->attribute("knopf", "title"), "Los");

    // Notizen is installed only under the link's target, so both the launch and the bundle lookup
    // have to resolve the link to learn the bundle id.
    std::optional<RunningApp> linked;
    k.d->workspace().openApplication("/Applications/Notizen.app", {},
                                     [&](auto a, auto) { linked = a; });
    k.loop.sched.runUntilIdle();
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->bundleId, "com.example.notizen");
    auto facts = k.d->workspace().bundle("/Applications/Notizen.app");
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->bundleId, "com.example.notizen");
}

} // namespace sim_processes_test
