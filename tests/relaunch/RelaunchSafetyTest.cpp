// The refusals and stops of the relaunch, on real apps of the desktop in virtual time: what the
// user's app looks like afterwards (running or quit, with or without the switch, in front or
// not) is read back from the desktop, never only from the answer.

#include "helper/relaunch/Relaunch.h"
#include "helper/spine/Control.h"

#include "AccessibilityHooks.h"
#include "RelaunchDesk.h"

using namespace tarn;
using nlohmann::json;
using test::kNotes;

namespace relaunch_safety_test {

// The whole refusal text is compared word for word. AnAppThatChangedSinceTheCheckIsLeftAsItIs
// expects this one text for all six of its rows, so the text cannot tell which change was noticed;
// the row's name in the trace does that.
const std::string kChanged =
    "Notizen hat sich seit der Prüfung verändert (neu gestartet, vorn, mit Bedienungshilfen oder "
    "mit Inhalt) — Tarnd startet sie nicht neu. Versuch locate noch einmal.";
// One success text serves several ways to the same end: after a confirmed card, with the app in
// front, after the app quit by itself, and after its windows went back to the Dock. What differs
// between them is checked on the desktop and in the log.
const std::string kRelaunched = "Notizen für Bedienungshilfen neu gestartet — im Hintergrund, "
                                "nicht nach vorn geholt. locate findet jetzt ihren Inhalt.";

// Hands out a reference into the helper's own store, so a test can plant an entry that the helper
// then meets, and can see what a call left behind. The store is expected to be empty after a
// finished or refused relaunch, and to keep one entry only where a stop came while the quit was
// still pending.
helper::QuitSnapshots &snapshots(test::Spine &s) {
    return s.tools->context().store<helper::QuitSnapshots>();
}

// The desktop once the helper has run a minute (so the user's recent input is known).
struct Desk {
    // The scene is turned into text here, so changing the json afterwards has no effect on the
    // desktop. Tests therefore edit the scene before they build a Desk and use the desktop's apply
    // for anything that is to happen later.
    explicit Desk(const json &scene) : s(scene.dump()) {
        s.sched.runFor(61);
        s.sim->state();
    }
    // Looks the app up by its process id and dereferences the result unchecked, so 200 must still
    // be running. The caller gets its own copy, which stays as it was when the desktop changes;
    // several tests take it first and then change the desktop under it.
    platform::RunningApp notes() { return *s.sim->workspace().application(200); }
    json state() { return s.sim->state(); }
    test::Spine s;
};

// The user's app still runs as it did: same process, no switch, its unsaved text, not in front.
void expectUntouched(Desk &d, const json &state, const std::string &what) {
    auto now = test::runningApps(state, "com.example.notizen");
    // Guards the now[0] below against an empty list. An ASSERT leaves only this function, so the
    // calling test goes on after a failure here.
    ASSERT_EQ(now.size(), 1u) << what;
    EXPECT_EQ(now[0]["pid"], 200) << what;
    EXPECT_FALSE(test::carriesSwitch(now[0])) << what;
    EXPECT_NE(now[0].dump().find("Milch, Brot (nicht gesichert)"), std::string::npos) << what;
    // Both counts are taken without a process id. The checks above look at how things stand at the
    // end, these at what happened on the way, so a quit or launch request that led to nothing
    // would show here as well.
    EXPECT_EQ(test::countEvents(state, "terminate"), 0) << what;
    EXPECT_EQ(test::countEvents(state, "launch"), 0) << what;
    EXPECT_EQ(state["front"], 100) << what;
    (void)d;
}

// The app was quit once and one new process with the switch runs behind the user's app.
void expectRelaunched(const json &state, const std::string &what) {
    // Exactly one quit request to the old process is required, so this does not fit an app that
    // went by itself. It says nothing about the answer: the stop just after the quit ends in an
    // error and still has to pass this check.
    EXPECT_EQ(test::countEvents(state, "terminate", 200), 1) << what;
    auto now = test::runningApps(state, "com.example.notizen");
    ASSERT_EQ(now.size(), 1u) << what;
    EXPECT_NE(now[0]["pid"], 200) << what;
    EXPECT_TRUE(test::carriesSwitch(now[0])) << what;
    EXPECT_EQ(state["front"], 100) << what;
}

// Each row makes the call twice: the first returns a card, the second carries the nonce of that
// card. The confirmation must not lift the refusal, because the reason lies in where the bundle is
// and not in whether the user agrees.
TEST(RelaunchSafety, ABundleInAFolderAgentsMayWriteIsNotRelaunchedEvenAfterTheCard) {
    struct Case {
        const char *what;
        json allowedDirs;
        json links;
    } cases[] = {
        {"the application folder itself", {"/Applications"}, json::object()},
        {"the root covers every bundle", {"/"}, json::object()},
        {"through a link to a writable volume",
         {"/Volumes/Daten"},
         {{"/Applications/Notizen.app", "/Volumes/Daten/Apps/Notizen.app"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        json sc = test::relaunchScene();
        // Only the link row has links. There the bundle's own path, /Applications/Notizen.app, is
        // outside the allowed /Volumes/Daten, and only the target of the link is inside, so a
        // check of the unresolved path would let it pass. The code table is replaced by a single
        // entry under the target path.
        if (!c.links.empty()) {
            sc["links"] = c.links;
            sc["code"] = {{"/Volumes/Daten/Apps/Notizen.app", {{"team", "T1"}, {"cdhash", "aa01"}}}};
        }
        Desk d(sc);
        const json args = test::relaunchArgs({{"_allowedDirs", c.allowedDirs}});
        // The decision already distrusts such a bundle and asks; the user confirms.
        auto card = d.s.call("open_app", args);
        // Has to be an ASSERT: the nonce for the second call is read from this approval, and
        // without a card there would be nothing to dereference.
        ASSERT_TRUE(card.approval) << card.firstText();
        EXPECT_EQ(card.approval->at("kind"), "relaunch");
        // An old snapshot of another app: a refusal this early does not even purge the store.
        snapshots(d.s).entries["77-0.0"] = {"/Applications/Alt.app", std::nullopt,
                                            d.s.sched.now() - 1000};

        auto refused = d.s.call(
            "open_app", test::relaunchArgs({{"_allowedDirs", c.allowedDirs},
                                            {"_confirmed", card.approval->at("nonce")}}));
        EXPECT_TRUE(refused.isError);
        EXPECT_EQ(refused.firstText(),
                  "Notizen liegt in einem Ordner, den Agenten beschreiben dürfen — Tarnd startet "
                  "sie nicht neu. Starte sie bei Bedarf selbst neu.");
        expectUntouched(d, d.state(), c.what);
        // Size and key together rule out two things: that the old entry was purged, and that one
        // for Notizen was added next to it. The planted entry is 1000 seconds old.
        EXPECT_EQ(snapshots(d.s).entries.size(), 1u);
        EXPECT_TRUE(snapshots(d.s).entries.contains("77-0.0"));
    }
}

TEST(RelaunchSafety, ABundleWithoutAReadableSignatureIsRelaunchedOnlyAfterTheCard) {
    json sc = test::relaunchScene();
    // Replaces the scene's code table, so the entry for Notizen names a team but its signature
    // counts as unreadable. Both parts of the test build their own Desk from this same scene.
    sc["code"] = {{kNotes, {{"team", "T1"}, {"unreadable", true}}}};

    // Unconfirmed: the card with the unverified reason, nothing quit, no snapshot left.
    {
        Desk d(sc);
        // Calls the relaunch directly, without the decision that open_app makes first. The first
        // of the two flags at the end says whether the user has confirmed; with false, the
        // relaunch itself must come back with the card.
        auto card = test::awaitResult(
            d.s, helper::relaunch(*d.s.tools, d.notes(), helper::CallArgs::of(test::relaunchArgs()),
                                  false, false));
        ASSERT_TRUE(card);
        ASSERT_TRUE(card->approval) << card->firstText();
        EXPECT_EQ(card->approval->at("kind"), "relaunch");
        EXPECT_EQ(card->approval->at("detail"),
                  "Tarnd kann nicht sicher prüfen, dass die laufende Notizen die aus dem "
                  "Programme-Ordner ist — deshalb fragt Tarnd, statt Notizen still neu zu "
                  "starten.");
        expectUntouched(d, d.state(), "unconfirmed");
        EXPECT_TRUE(snapshots(d.s).entries.empty());

        // Without a way to show the card it is refused outright.
        auto plain = test::awaitResult(
            d.s,
            helper::relaunch(*d.s.tools, d.notes(),
                             helper::CallArgs::of(test::relaunchArgs({{"_cards", json::array()}})),
                             false, false));
        // Runs on the same desktop as the call before, which works because that one quit nothing
        // and left no snapshot. The only difference is the empty list of cards, and it turns the
        // question into an error.
        ASSERT_TRUE(plain);
        EXPECT_TRUE(plain->isError);
        EXPECT_FALSE(plain->approval);
        expectUntouched(d, d.state(), "no cards");
        EXPECT_TRUE(snapshots(d.s).entries.empty());
    }

    // Through open_app: the decision asks, the user confirms, the relaunch goes on without
    // comparing identities and says so in the log.
    Desk d(sc);
    auto card = d.s.call("open_app", test::relaunchArgs());
    ASSERT_TRUE(card.approval) << card.firstText();
    // The capture starts after the card was fetched and ends right after the confirmed call, so
    // the log holds the lines of that call alone. Googletest allows one stderr capture at a time,
    // so each must be read back before the next begins.
    testing::internal::CaptureStderr();
    auto done = d.s.call("open_app",
                         test::relaunchArgs({{"_confirmed", card.approval->at("nonce")}}));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(done.isError) << done.firstText();
    EXPECT_EQ(done.firstText(), kRelaunched);
    EXPECT_NE(log.find("Notizen: ohne lesbare Signatur — Neustart nach bestätigter Karte, ohne "
                       "Vergleich mit der Platte"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Notizen (200) wird beendet — nach Karte"), std::string::npos) << log;
    // The counterpart to the line about the missing comparison: if the identities were compared
    // after all, an unreadable signature could be reported as a changed bundle and stop a relaunch
    // the user has agreed to.
    EXPECT_EQ(log.find("Bundle auf der Platte verändert"), std::string::npos) << log;
    expectRelaunched(d.state(), "confirmed");
    EXPECT_TRUE(snapshots(d.s).entries.empty());
}

TEST(RelaunchSafety, AnAppThatChangedSinceTheCheckIsLeftAsItIs) {
    // A row makes the decision's view and the desktop differ in one of two ways. Either change
    // alters the desktop after the app was read, or seen alters the copy that is passed in. For
    // the new start, the copy's launch date is moved back 30 seconds while the process id stays
    // 200, so the id alone must not be enough to recognise the app.
    struct Case {
        const char *what;
        json change;                                 // applied to the desktop before the call
        std::function<void(platform::RunningApp &)> seen; // the app as the decision saw it
        // Four rows pass true: the switch, the content, the new start and the other app stop the
        // relaunch even after a card. The row with the app in front passes false, since a
        // confirmed relaunch goes on in that case, as the next test shows.
        bool confirmed;
    } cases[] = {
        {"its command line cannot be read",
         {{"apps", {{{"pid", 200}, {"args", "unreadable"}}}}}, nullptr, false},
        {"it already runs with the switch",
         {{"apps",
           {{{"pid", 200},
             {"args", {"/Applications/Notizen.app/Contents/MacOS/Notizen",
                       "--force-renderer-accessibility"}},
             {"behaviour", {{"tree", "off"}}}}}}},
         nullptr, true},
        {"it shows content now", {{"apps", {{{"pid", 200}, {"behaviour", {{"tree", "on"}}}}}}},
         nullptr, true},
        {"it was started again under the same id", json::object(),
         [](platform::RunningApp &a) { a.launchDate = a.launchDate.value_or(0) - 30; }, true},
        {"another app has its id", json::object(),
         [](platform::RunningApp &a) { a.bundleId = "com.example.alt"; }, true},
        {"it came to the front", {{"apps", {{{"pid", 200}, {"active", true}}}}}, nullptr, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Desk d(test::relaunchScene());
        // Must come before the change below. Read afterwards, the copy would already match the
        // desktop, and there would be no difference left for the relaunch to notice.
        auto app = d.notes();
        if (c.seen) c.seen(app);
        if (!c.change.empty()) {
            ASSERT_FALSE(d.s.sim->apply(c.change));
        }
        // Read after the change and compared at the end, because the last row brings Notizen to
        // the front and the fixed 100 would be wrong there. For a similar reason expectUntouched
        // is not used: one row already carries the switch.
        const json frontBefore = d.state()["front"];
        auto answer = test::awaitResult(
            d.s, helper::relaunch(*d.s.tools, app, helper::CallArgs::of(test::relaunchArgs()),
                                  c.confirmed, false));
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->isError);
        EXPECT_FALSE(answer->approval) << "an error, never a card";
        EXPECT_EQ(answer->firstText(), kChanged);
        json state = d.state();
        EXPECT_EQ(test::countEvents(state, "terminate"), 0);
        EXPECT_EQ(test::countEvents(state, "launch"), 0);
        auto now = test::runningApps(state, "com.example.notizen");
        ASSERT_EQ(now.size(), 1u);
        EXPECT_EQ(now[0]["pid"], 200);
        EXPECT_EQ(state["front"], frontBefore);
        EXPECT_TRUE(snapshots(d.s).entries.empty());
    }
}

// The same change as in the last row above, with the flag for the confirmation set to true, and
// the outcome turns round. What is in front afterwards is not checked, because here Notizen was in
// front when the relaunch began.
TEST(RelaunchSafety, AConfirmedRelaunchGoesOnWhileTheAppIsInFront) {
    Desk d(test::relaunchScene());
    ASSERT_FALSE(d.s.sim->apply({{"apps", {{{"pid", 200}, {"active", true}}}}}));
    d.s.sim->state();
    auto answer = test::awaitResult(
        d.s, helper::relaunch(*d.s.tools, d.notes(), helper::CallArgs::of(test::relaunchArgs()),
                              true, false));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->firstText(), kRelaunched);
    json state = d.state();
    EXPECT_EQ(test::countEvents(state, "terminate", 200), 1);
    auto now = test::runningApps(state, "com.example.notizen");
    ASSERT_EQ(now.size(), 1u);
    EXPECT_TRUE(test::carriesSwitch(now[0]));
}

TEST(RelaunchSafety, AnAppThatQuitByItselfIsStartedWithoutAQuitRequest) {
    Desk d(test::relaunchScene());
    // Taken while 200 still runs; once the app is gone, notes() would have nothing to dereference.
    // The relaunch thus gets an app that was running when the decision was made and is no longer
    // there when it acts.
    auto app = d.notes();
    ASSERT_FALSE(d.s.sim->apply({{"apps", {{{"pid", 200}, {"terminated", true}}}}}));
    d.s.sim->state();
    testing::internal::CaptureStderr();
    auto answer = test::awaitResult(
        d.s, helper::relaunch(*d.s.tools, app, helper::CallArgs::of(test::relaunchArgs()), false,
                              false));
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->firstText(), kRelaunched);
    EXPECT_EQ(log.find("wird beendet"), std::string::npos) << log;
    json state = d.state();
    // No quit request and exactly one launch: the relaunch skips the quit and goes straight to the
    // start. expectRelaunched cannot be used, as it wants one quit request to 200.
    EXPECT_EQ(test::countEvents(state, "terminate"), 0);
    EXPECT_EQ(test::countEvents(state, "launch"), 1);
    auto now = test::runningApps(state, "com.example.notizen");
    ASSERT_EQ(now.size(), 1u);
    EXPECT_TRUE(test::carriesSwitch(now[0]));
    EXPECT_EQ(state["front"], 100);
}

TEST(RelaunchSafety, AStopWhileTheContentIsProbedEndsItBeforeTheQuit) {
    Desk d(test::relaunchScene());
    auto app = d.notes();
    // The emergency stop comes from the tap's thread while the app's tree is being read.
    test::HookedAccessibility hooked(d.s.sim->accessibility());
    auto &control = d.s.tools->context().control();
    // Fires on the first batched read only, so the stop is set once and in the middle of the
    // probe. A stop set before the call would test a different path, since the relaunch would meet
    // it before reading anything.
    hooked.beforeMultiple = [&](int n) {
        if (n == 1) control.emergencyStopFromTap();
    };
    // Puts the wrapper in the place of the desktop's own accessibility for the calls that follow.
    // It has to happen before the relaunch starts, otherwise the reads would pass the hook by and
    // the stop would never come.
    hooked.install(d.s.ctx());
    auto answer = test::awaitResult(
        d.s, helper::relaunch(*d.s.tools, app, helper::CallArgs::of(test::relaunchArgs()), false,
                              false));
    ASSERT_TRUE(answer);
    // Shows that the probe was really reached and the hook had its chance. Without this, an error
    // from some earlier point would be harder to tell from a stop during the probe.
    EXPECT_GE(hooked.multiples.load(), 1);
    EXPECT_TRUE(answer->isError);
    EXPECT_EQ(answer->firstText(), "Abgebrochen — pausiert (Not-Aus).");
    expectUntouched(d, d.state(), "stopped before the quit");
    EXPECT_TRUE(snapshots(d.s).entries.empty());
}

TEST(RelaunchSafety, AStopWhileWaitingForTheQuitLeavesTheAppWithItsRequest) {
    Desk d(test::relaunchScene(kNotes, {{"quit", "later"}, {"quitDelayMs", 3000}}));
    // Started without waiting for the answer, so that the test can act while the relaunch is under
    // way. The slot stays empty until the answer is there.
    auto slot = d.s.start("open_app", test::relaunchArgs());
    auto asked = [&] {
        for (const auto &e : d.s.sim->log())
            if (e.value("kind", "") == "terminate") return true;
        return false;
    };
    // Waits for the quit request itself, not for a fixed time, so the times that follow count from
    // the request. The app goes 3 seconds after it: one second passes here, the stop comes, and
    // the answer may take one more. At 2 seconds at the latest, 200 must still be running.
    ASSERT_TRUE(d.s.sched.runUntil(asked, 30));
    d.s.sched.runFor(1);
    ASSERT_FALSE(slot->has_value());
    d.s.tools->context().control().control("stop", std::nullopt);
    // The limit of one second is part of the test. A relaunch that noticed the stop only once the
    // app had gone would answer about 2 seconds after it, too late for this.
    ASSERT_TRUE(d.s.sched.runUntil([&] { return slot->has_value(); }, 1));
    EXPECT_TRUE((*slot)->isError);
    EXPECT_EQ((*slot)->firstText(), "Abgebrochen — pausiert (Not-Aus).");
    json state = d.state();
    auto now = test::runningApps(state, "com.example.notizen");
    ASSERT_EQ(now.size(), 1u) << "still running when the answer comes";
    EXPECT_EQ(now[0]["pid"], 200);
    EXPECT_EQ(test::countEvents(state, "terminate", 200), 1);
    EXPECT_EQ(snapshots(d.s).entries.size(), 1u) << "kept for the card that may follow";

    // The app goes by itself once its own work is done; nobody starts it again.
    d.s.sched.runFor(5);
    state = d.state();
    EXPECT_TRUE(test::runningApps(state, "com.example.notizen").empty());
    EXPECT_EQ(test::countEvents(state, "launch"), 0);
    EXPECT_EQ(state["front"], 100);
}

TEST(RelaunchSafety, AStopJustAfterTheQuitStartsTheAppAgain) {
    // The app goes between two of the helper's looks at it.
    Desk d(test::relaunchScene(kNotes, {{"quit", "later"}, {"quitDelayMs", 1050}}));
    auto &ws = d.s.sim->workspace();
    auto &control = d.s.tools->context().control();
    // The user hits the stop the moment the app has gone.
    auto watch = ws.observe([&](const platform::WorkspaceNotification &n) {
        if (n.kind == platform::WorkspaceNotification::Kind::DidTerminateApplication && n.app &&
            n.app->pid == 200)
            control.control("stop", std::nullopt);
    });
    testing::internal::CaptureStderr();
    auto answer = d.s.call("open_app", test::relaunchArgs());
    std::string log = testing::internal::GetCapturedStderr();
    // Taken away before the desktop is read again, so no later notice can set the stop once more
    // through the references held by the observer.
    ws.removeObserver(watch);
    EXPECT_TRUE(answer.isError);
    EXPECT_EQ(answer.firstText(),
              "Abgebrochen — pausiert (Not-Aus). Notizen war schon beendet und läuft wieder.");
    EXPECT_NE(log.find("Notizen: Not-Aus während des Neustarts — App war schon beendet, wird "
                       "wieder gestartet"),
              std::string::npos)
        << log;
    // The answer is an error because the user stopped the relaunch, yet the desktop must look as
    // after a successful one. Ending at once would leave the user without an app that was running
    // before, so the start is still carried out, with the switch.
    expectRelaunched(d.state(), "stopped after the quit");
    EXPECT_TRUE(snapshots(d.s).entries.empty());
}

TEST(LaunchAccessible, ALaunchThatGoesWrongIsReported) {
    // The workspace cannot open the bundle once the app has quit.
    {
        // The error belongs to the installed bundle, not to the running app, so the quit works and
        // only the start after it fails. The user is left without the app, which is why the answer
        // has to carry the reason given by the workspace.
        json sc = test::relaunchScene();
        sc["installed"] = {{{"path", kNotes},
                            {"bundleId", "com.example.notizen"},
                            {"name", "Notizen"},
                            {"frameworks", {"Chromium Embedded Framework.framework"}},
                            {"launchError", "Das Programm „Notizen“ ist beschädigt."}}};
        Desk d(sc);
        auto answer = d.s.call("open_app", test::relaunchArgs());
        EXPECT_TRUE(answer.isError);
        EXPECT_EQ(answer.firstText(), "Notizen ließ sich nicht mit Bedienungshilfen starten: Das "
                                      "Programm „Notizen“ ist beschädigt.");
        json state = d.state();
        EXPECT_EQ(test::countEvents(state, "terminate", 200), 1);
        // The failed attempt counts as a launch too. Exactly one means that the helper does not
        // try again on its own.
        EXPECT_EQ(test::countEvents(state, "launch"), 1);
        EXPECT_TRUE(test::runningApps(state, "com.example.notizen").empty());
        EXPECT_EQ(state["front"], 100);
        EXPECT_TRUE(snapshots(d.s).entries.empty());
    }

    // The workspace hands back a process that runs already: the old one (it never quit), or
    // one somebody else started without the switch.
    struct Case {
        const char *what;
        // Compared with the process the workspace hands back, which is 200 in both rows. With 200
        // the app never went away; with -1, which no process has, the same process counts as
        // started by somebody else. The rows differ in nothing but this number and the text.
        std::int32_t oldPid;
        std::string text;
    } cases[] = {
        {"the old process", 200, "Notizen lief noch — Tarnd hat sie nicht neu gestartet."},
        {"another start", -1,
         "Notizen läuft wieder, aber ohne Bedienungshilfen (vermutlich von woanders gestartet) — "
         "Tarnd startet sie nicht noch einmal neu."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Desk d(test::relaunchScene());
        auto &ctx = d.s.tools->context();
        // Goes straight to the launch with nothing quit before it, so 200 is still running without
        // the switch and the workspace returns it instead of a new process. The last argument is
        // the text for the foreground note, and the check below shows that it is not used when the
        // launch fails.
        auto answer = test::awaitResult(
            d.s, helper::launchAccessible(*d.s.tools, kNotes, "Notizen",
                                          helper::CallArgs::of(test::relaunchArgs()), false, false,
                                          c.oldPid, "Notizen wieder gestartet"));
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->isError);
        EXPECT_EQ(answer->firstText(), c.text);
        EXPECT_FALSE(answer->foreground);
        json state = d.state();
        EXPECT_EQ(test::countEvents(state, "launch"), 1);
        auto now = test::runningApps(state, "com.example.notizen");
        ASSERT_EQ(now.size(), 1u);
        EXPECT_EQ(now[0]["pid"], 200);
        EXPECT_FALSE(test::carriesSwitch(now[0]));
        EXPECT_EQ(state["front"], 100);
        // Later calls of the run do not reach for it, and no activity is reported.
        EXPECT_FALSE(ctx.sessions().run("r1")->lastApp);
        EXPECT_FALSE(ctx.control().lastTarget);
    }
}

TEST(LaunchAccessible, TheWaitForContentEndsAfterTenSeconds) {
    // Expected both where the content is merely slow and where no card for the other Space can be
    // shown. In either case the launch itself worked, so the answer is a hint on how to go on and
    // not an error.
    const std::string hint =
        "Notizen mit Bedienungshilfen gestartet — im Hintergrund, zeigt aber noch keinen Inhalt. "
        "Kurz warten und locate versuchen; bleibt es leer: Notizen zeigt Tarnd keinen Inhalt über "
        "die Bedienungshilfen — sichtbar bedienen anfragen: screenshot {app: \"Notizen\"}, dann "
        "click oder scroll mit x, y und app (type/key mit app). Tarnd fragt deinen Menschen per "
        "Karte, ob es Notizen sichtbar bedienen darf (Maus und Fokus kurz bei Tarnd, ohne "
        "Schutzregeln).";
    // The first row's content needs 20 seconds, twice the wait, so it cannot arrive in time. The
    // second and third have the same window on Space 2 and differ only in the cards that can be
    // shown: with "space" in the list a card is returned, without it the hint.
    struct Case {
        const char *what;
        json app; // the installed app as it starts
        json cards;
        bool spaceCard;
    } cases[] = {
        {"its content comes after 20 s",
         {{"behaviour", {{"tree", "flag"}, {"contentDelayMs", 20000}}},
          {"windows", {{{"ax", {{"title", "Einkauf"}, {"children", {{{"role", "AXTextArea"}}}}}}}}}},
         {"space", "relaunch"},
         false},
        {"its window opens on another Space",
         {{"behaviour", {{"tree", "flag"}}},
          {"windows", {{{"space", 2}, {"ax", {{"title", "Einkauf"}, {"children", {{{"role", "AXTextArea"}}}}}}}}}},
         {"space", "relaunch"},
         true},
        {"on another Space, but no Space card can be shown",
         {{"behaviour", {{"tree", "flag"}}},
          {"windows", {{{"space", 2}, {"ax", {{"title", "Einkauf"}, {"children", {{{"role", "AXTextArea"}}}}}}}}}},
         {"relaunch"},
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        json sc = test::relaunchScene();
        // Keeps only the first app of the scene, so Notizen is installed but not running. The
        // launch then opens a new process from the app of the row, and -1 is passed as there is no
        // old one.
        sc["apps"] = json::array({sc["apps"][0]});
        // Windows on another Space cannot be reached through accessibility.
        sc["helper"] = {{"remoteTokenLookup", false}};
        sc["installed"] = {{{"path", kNotes},
                            {"bundleId", "com.example.notizen"},
                            {"name", "Notizen"},
                            {"frameworks", {"Chromium Embedded Framework.framework"}},
                            {"app", c.app}}};
        Desk d(sc);
        // Read after the Desk is built, so its 61 seconds do not count. The lower bound of 10
        // proves that the wait is not cut short by an empty app, the upper bound of 11 that it
        // ends soon afterwards.
        const double start = d.s.sched.now();
        auto answer = test::awaitResult(
            d.s, helper::launchAccessible(
                     *d.s.tools, kNotes, "Notizen",
                     helper::CallArgs::of(test::relaunchArgs({{"_cards", c.cards}})), false, false,
                     -1, "Notizen mit Bedienungshilfen gestartet"));
        ASSERT_TRUE(answer);
        const double waited = d.s.sched.now() - start;
        EXPECT_GE(waited, 10.0);
        EXPECT_LT(waited, 11.0);
        EXPECT_FALSE(answer->isError);
        // Set in all three rows to the last argument of the call, whether or not a card comes with
        // it, since a new process was started each time.
        EXPECT_EQ(answer->foreground, "Notizen mit Bedienungshilfen gestartet");
        if (c.spaceCard) {
            ASSERT_TRUE(answer->approval) << answer->firstText();
            EXPECT_EQ(answer->approval->at("kind"), "space");
        } else {
            EXPECT_FALSE(answer->approval);
            EXPECT_EQ(answer->firstText(), hint);
        }
        json state = d.state();
        auto now = test::runningApps(state, "com.example.notizen");
        ASSERT_EQ(now.size(), 1u);
        EXPECT_TRUE(test::carriesSwitch(now[0]));
        EXPECT_EQ(state["front"], 100);
        // Two of the rows open the window on Space 2. The user must still be on Space 1 with no
        // app activated: the helper may ask for the window but does not go and fetch it.
        EXPECT_EQ(state["currentSpace"], 1);
        EXPECT_EQ(test::countEvents(state, "activate"), 0);
    }
}

TEST(LaunchAccessible, AnAppTheUserHadInTheDockGoesBackThere) {
    json sc = test::relaunchScene();
    // Minimizes the one window the app has before the relaunch. The state has to be noted before
    // the quit, as the new process opens its windows without knowing about it.
    sc["apps"][1]["windows"][0]["minimized"] = true;
    // Started again, it opens three windows, one of them already in the Dock.
    json window = {{"frame", {500, 200, 600, 400}},
                   {"ax", {{"title", "Einkauf"},
                           {"children", {{{"role", "AXTextArea"}, {"value", "Milch"}}}}}}};
    // A copy of the window above with only the Dock state added, so the three windows of the new
    // process are alike in everything else.
    json docked = window;
    docked["minimized"] = true;
    sc["installed"] = {{{"path", kNotes},
                        {"bundleId", "com.example.notizen"},
                        {"name", "Notizen"},
                        {"frameworks", {"Chromium Embedded Framework.framework"}},
                        {"app", {{"behaviour", {{"tree", "flag"}}},
                                 {"windows", {window, docked, window}}}}}};
    Desk d(sc);
    testing::internal::CaptureStderr();
    auto answer = d.s.call("open_app", test::relaunchArgs());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.firstText(), kRelaunched);
    // The log counts all three windows that end up in the Dock, the writes below only those that
    // had to be moved. With one of the three already there, that makes 3 in the log and 2 writes.
    EXPECT_NE(log.find("Notizen war minimiert — 3 Fenster wieder ins Dock"), std::string::npos)
        << log;
    json state = d.state();
    expectRelaunched(state, "minimized");
    int writes = 0;
    for (const auto &e : state["events"])
        if (e.value("kind", "") == "write" && e.value("attribute", "") == "AXMinimized") {
            ++writes;
            EXPECT_EQ(e["value"], true);
        }
    EXPECT_EQ(writes, 2) << "the window already in the Dock is left alone";
    auto now = test::runningApps(state, "com.example.notizen");
    ASSERT_EQ(now.size(), 1u);
    ASSERT_EQ(now[0]["windows"].size(), 3u);
    for (const auto &w : now[0]["windows"]) EXPECT_EQ(w.value("minimized", false), true) << w;
}

TEST(OpenAppRelaunch, AnswersThatLeaveTheAppAsItIs) {
    const std::string stays = " läuft — bleibt im Hintergrund. ";
    // Applied to the running desktop in the first two rows, where the app gets the switch and an
    // empty tree. With the switch already present another relaunch would gain nothing, so none may
    // be offered.
    const json switched = {{"apps",
                            {{{"pid", 200},
                              {"args", {"/Applications/Notizen.app/Contents/MacOS/Notizen",
                                        "--force-renderer-accessibility"}},
                              {"behaviour", {{"tree", "off"}}}}}}};
    // Already started with the switch, its one window on another Space.
    json elsewhere = test::relaunchScene();
    // Built into the scene instead of applied later, so the app is like this from the start. The
    // switch is appended to the arguments the scene already has, and with the token lookup off the
    // window on Space 2 stays out of reach.
    elsewhere["helper"] = {{"remoteTokenLookup", false}};
    elsewhere["apps"][1]["args"].push_back("--force-renderer-accessibility");
    elsewhere["apps"][1]["windows"][0]["space"] = 2;
    struct Case {
        const char *what;
        json scene;
        json change;
        // Merged into the arguments of the call. The second row leaves the card for visible
        // operation out of the list and gets a different text. The third sends a nonce that
        // belongs to something else: it must not count as consent, and the answer is a text
        // pointing to open_app instead of a card.
        json extra;
        std::string text;
    } cases[] = {
        {"runs with the switch and shows nothing, visible operation offered",
         test::relaunchScene(), switched, json::object(),
         "Notizen" + stays +
             "Notizen zeigt Tarnd keinen Inhalt über die Bedienungshilfen — sichtbar bedienen "
             "anfragen: screenshot {app: \"Notizen\"}, dann click oder scroll mit x, y und app "
             "(type/key mit app). Tarnd fragt deinen Menschen per Karte, ob es Notizen sichtbar "
             "bedienen darf (Maus und Fokus kurz bei Tarnd, ohne Schutzregeln)."},
        {"the same where no visible card can be shown", test::relaunchScene(), switched,
         {{"_cards", {"relaunch", "space", "session"}}},
         "Notizen" + stays +
             "Notizen zeigt Tarnd keinen Inhalt über die Bedienungshilfen. Sichtbar bedienen geht "
             "erst mit einer neueren Tarnd-Version — hier kann Tarnd Notizen nicht bedienen."},
        {"only on another Space, with a confirmation for something else", elsewhere,
         json::object(), {{"_confirmed", "n-anders"}},
         "Notizen" + stays +
             "Notizen liegt nur auf einem anderen Schreibtisch und zeigt Tarnd dort keinen Inhalt. "
             "Ruf open_app {app: \"Notizen\"} auf — Tarnd bittet deinen Menschen per Karte, "
             "Notizen kurz auf seinen Schreibtisch zu holen (Tarnd wechselt nie selbst den "
             "Schreibtisch)."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Desk d(c.scene);
        if (!c.change.empty()) {
            ASSERT_FALSE(d.s.sim->apply(c.change));
            d.s.sim->state();
        }
        auto answer = d.s.call("open_app", test::relaunchArgs(c.extra));
        // The app runs and stays where it is, so this is an ordinary answer even though nothing
        // can be read from it. Together with the counts below it shows that the helper only
        // explains and does not act.
        EXPECT_FALSE(answer.isError) << answer.firstText();
        EXPECT_FALSE(answer.approval);
        EXPECT_EQ(answer.firstText(), c.text);
        json state = d.state();
        EXPECT_EQ(test::countEvents(state, "terminate"), 0);
        EXPECT_EQ(test::countEvents(state, "launch"), 0);
        EXPECT_EQ(test::countEvents(state, "activate"), 0);
        EXPECT_EQ(state["front"], 100);
        EXPECT_EQ(state["currentSpace"], 1);
    }

    // A blocked app is refused by name, before anything is probed.
    json blocked = test::relaunchScene();
    // Only the name and the bundle id change; the process id stays 200, so notes() still finds the
    // app.
    blocked["apps"][1]["name"] = "Schlüsselbund";
    blocked["apps"][1]["bundleId"] = "com.apple.keychainaccess";
    Desk d(blocked);
    // The agent is allowed every app here, and the block must hold all the same.
    auto refused = test::awaitResult(
        d.s, helper::accessibleRelaunch(
                 *d.s.tools, d.notes(),
                 helper::CallArgs::of(test::relaunchArgs({{"_allowedApps", {"*"}}}))));
    // Two layers are checked: the outer one says that the call finished in time, the inner one
    // that it had an answer to give at all. Both must be there before the answer is read.
    ASSERT_TRUE(refused && *refused);
    EXPECT_TRUE((*refused)->isError);
    EXPECT_EQ((*refused)->firstText(), "Schlüsselbund ist für Agenten gesperrt.");
    json state = d.state();
    EXPECT_EQ(test::countEvents(state, "terminate"), 0);
    EXPECT_EQ(test::countEvents(state, "launch"), 0);
}

TEST(OpenAppRelaunch, AnAppFetchedFromAnotherSpaceThatStaysEmptyGetsTheVisibleHint) {
    // An app no relaunch can help, its one window on another Space.
    json sc = test::relaunchScene();
    sc["helper"] = {{"remoteTokenLookup", false}};
    // Without the frameworks entry and with an empty tree, the app gives no ground for a relaunch.
    // The first call must therefore ask with the card for the other Space, not with the one for a
    // relaunch.
    sc["apps"][1].erase("frameworks");
    sc["apps"][1]["behaviour"] = {{"tree", "off"}};
    sc["apps"][1]["windows"][0]["space"] = 2;
    Desk d(sc);
    auto card = d.s.call("open_app", test::relaunchArgs());
    ASSERT_TRUE(card.approval) << card.firstText();
    EXPECT_EQ(card.approval->at("kind"), "space");

    auto slot = d.s.start("open_app",
                          test::relaunchArgs({{"_confirmed", card.approval->at("nonce")}}));
    // After the confirmation the call waits for the window to be fetched. Two seconds later it
    // must still be waiting, which shows that the confirmation alone does not move anything.
    d.s.sched.runFor(2);
    ASSERT_FALSE(slot->has_value());
    // The user fetches the window; the app still shows nothing to accessibility.
    ASSERT_FALSE(d.s.sim->apply(
        {{"apps", {{{"pid", 200}, {"windows", {{{"id", 2000}, {"space", 1}}}}}}}}));
    // The wait for content is measured from the moment the window is on the user's Space, not from
    // the start of the call. The time the user took to fetch it must not be taken off the 10
    // seconds.
    const double arrived = d.s.sched.now();
    ASSERT_TRUE(d.s.sched.runUntil([&] { return slot->has_value(); }, 30));
    EXPECT_GE(d.s.sched.now() - arrived, 10.0);
    EXPECT_FALSE((*slot)->isError);
    EXPECT_EQ((*slot)->firstText(),
              "Notizen ist da, zeigt aber noch keinen Inhalt. Notizen zeigt Tarnd keinen Inhalt "
              "über die Bedienungshilfen — sichtbar bedienen anfragen: screenshot {app: "
              "\"Notizen\"}, dann click oder scroll mit x, y und app (type/key mit app). Tarnd "
              "fragt deinen Menschen per Karte, ob es Notizen sichtbar bedienen darf (Maus und "
              "Fokus kurz bei Tarnd, ohne Schutzregeln).");
    json state = d.state();
    EXPECT_EQ(state["front"], 100);
    EXPECT_EQ(state["currentSpace"], 1);
    EXPECT_EQ(test::countEvents(state, "activate"), 0);
    // The window was reached, so the run remembers the app for its later calls although it showed
    // no content. After a failed launch, in ALaunchThatGoesWrongIsReported, the same field must
    // stay empty.
    auto last = d.s.tools->context().sessions().run("r1")->lastApp;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->pid, 200);
}

} // namespace relaunch_safety_test
