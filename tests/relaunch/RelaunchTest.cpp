// The relaunch with accessibility switched on, driven through real apps of the desktop in
// virtual time: the decision and its cards, the polite quit and the start with the switch, the
// app that never quits, and the app that lies only on another Space.

#include "helper/relaunch/Decision.h"
#include "helper/relaunch/Relaunch.h"
#include "helper/relaunch/SpaceCards.h"
#include "helper/spine/Control.h"
#include "helper/spine/Texts.h"

#include "LoopWatch.h"
#include "RelaunchDesk.h"

using namespace tarn;
using core::InUse;
using core::RelaunchDecision;
using nlohmann::json;

namespace relaunch_test {

using test::LoopHeld;

// Fixes the moment of the stop for the tests here: 0.2 s after `t0` of virtual time. The tests
// that compare `held.stopped` with `t0 + 0.2` rely on this number, so the two must change
// together. `limit` is passed on with `done`, and callers check `held.ended` before they trust the
// other figures.
LoopHeld stopWhileWatching(test::Spine &s, double t0, const std::function<bool()> &done,
                           double limit) {
    return test::stopWhileWatching(s.sched, s.tools->context().control(), t0, 0.2, done, limit);
}

// Returns the app's whole entry as JSON text, so a test can look for a piece of its document with
// `find`. A pid that isn't in the state gives the empty string; a search for the text then finds
// nothing and the expectation fails, rather than passing on a missing app.
std::string documentText(const json &state, std::int32_t pid) {
    for (const auto &a : state["apps"])
        if (a.value("pid", 0) == pid) return a.dump();
    return "";
}

TEST(RelaunchDecision, RealAppsOfTheDesktop) {
    // A case differs from the quiet desktop in one respect: `change` alters the desktop, `prep`
    // alters what the helper remembers, and `path` alters where the app lies. `want` holds the
    // kind of decision together with its reason, so asking for the wrong reason fails as well. The
    // audio case puts the sound on process 2001, a child of 200, which shows that a child's
    // playback counts as use of the app.
    struct Case {
        const char *name;
        // Left empty, it skips the apply step below and the desktop stays as the scene built it.
        json change; // applied to the desktop after the helper's first minute
        // Runs after `change`, when the clock already stands past the first minute, so the times
        // it records relative to `now()` are relative to the decision. Null means nothing to
        // prepare.
        std::function<void(test::Spine &)> prep;
        RelaunchDecision want;
        const char *path = test::kNotes;
    } cases[] = {
        {"unused, budget free", {}, nullptr, RelaunchDecision::relaunchSilently()},
        {"used within the minute", {},
         [](test::Spine &s) { s.tools->context().control().usage.record(200, s.sched.now() - 30); },
         RelaunchDecision::askRelaunch(InUse::recentInput)},
        {"used over a minute ago", {},
         [](test::Spine &s) { s.tools->context().control().usage.record(200, s.sched.now() - 61); },
         RelaunchDecision::relaunchSilently()},
        {"in front", {{"apps", {{{"pid", 200}, {"active", true}}}}}, nullptr,
         RelaunchDecision::askRelaunch(InUse::frontmost)},
        {"renderer plays audio",
         {{"processes", {{{"pid", 2001}, {"parentPid", 200}, {"audio", {{"output", true}}}}}}},
         nullptr, RelaunchDecision::askRelaunch(InUse::audio)},
        {"audio read fails", {{"unreadable", {"audio"}}}, nullptr,
         RelaunchDecision::askRelaunch(InUse::unknown)},
        {"power assertion",
         {{"apps", {{{"pid", 200}, {"powerAssertions", {"PreventUserIdleDisplaySleep"}}}}}},
         nullptr, RelaunchDecision::askRelaunch(InUse::powerAssertion)},
        {"code on disk changed", {{"code", {{test::kNotes, {{"cdhash", "bb01"}}}}}}, nullptr,
         RelaunchDecision::askRelaunch(InUse::unverified)},
        {"invalid signature", {{"code", {{test::kNotes, {{"valid", false}}}}}}, nullptr,
         RelaunchDecision::askRelaunch(InUse::unverified)},
        {"signature check of 11 s", {{"code", {{test::kNotes, {{"checkMs", 11000}}}}}}, nullptr,
         RelaunchDecision::askRelaunch(InUse::unverified)},
        {"outside the trusted places", {}, nullptr,
         RelaunchDecision::askRelaunch(InUse::unverified), "/Users/me/Downloads/Notizen.app"},
        {"relaunched by another run 5 minutes ago", {},
         [](test::Spine &s) {
             // The budget reaches back 600 s. A relaunch 300 s ago still lies inside it, so the
             // decision has to ask although nothing else speaks against a silent relaunch.
             s.tools->context().store<helper::RestartBudgetStore>().budget.record(
                 "com.example.notizen", "r0", s.sched.now() - 300);
         },
         RelaunchDecision::askRelaunch(InUse::budget)},
        {"relaunched by another run 11 minutes ago", {},
         [](test::Spine &s) {
             // At 660 s the earlier relaunch has left the 600 s window, and the same app may be
             // relaunched silently again. Together with the case above this brackets the limit
             // from both sides.
             s.tools->context().store<helper::RestartBudgetStore>().budget.record(
                 "com.example.notizen", "r0", s.sched.now() - 660);
         },
         RelaunchDecision::relaunchSilently()},
        {"already runs with the switch",
         {{"apps",
           {{{"pid", 200},
             {"args", {"/Applications/Notizen.app/Contents/MacOS/Notizen",
                       "--force-renderer-accessibility"}},
             {"behaviour", {{"tree", "off"}}}}}}},
         nullptr, RelaunchDecision::offerVisible()},
    };
    for (const auto &c : cases) {
        // A new Spine for each case, because usage, restart budget and desktop changes are kept in
        // it and would otherwise carry over into the next decision.
        test::Spine s(test::relaunchScene(c.path).dump());
        // One second more than the minute in which input counts as recent, so whatever was noted
        // at the start no longer makes the app look used.
        s.sched.runFor(61);
        if (!c.change.empty()) {
            // A failed apply ends the test here; going on would judge an unchanged desktop and
            // blame the decision for it.
            ASSERT_FALSE(s.sim->apply(c.change)) << c.name;
        }
        if (c.prep) c.prep(s);
        // Fetched after `change` and `prep`, so the decision receives the app as the case left it,
        // for example already active or already started with the switch.
        auto app = *s.sim->workspace().application(200);
        // The result is dropped on purpose: reading the state closes the list of events so far,
        // and the counts further down then cover the decision alone.
        s.sim->state();
        // Between this call and `GetCapturedStderr` no assertion may leave the test: googletest
        // allows one stderr capture at a time, and the next case would start a second one. That is
        // why `decided` is checked after the log has been fetched.
        testing::internal::CaptureStderr();
        auto decided = test::awaitResult(
            s, helper::relaunchDecision(s.tools->context(), app,
                                        helper::CallArgs::of(test::relaunchArgs())));
        std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(decided) << c.name;
        EXPECT_EQ(decided->decision, c.want)
            << c.name << ": " << int(decided->decision.kind) << "/" << int(decided->decision.inUse);
        // The check takes 11000 ms and the limit is 10 s, so the limit has to answer. The decision
        // alone can't show that, since an invalid signature gives `unverified` too; the log line
        // tells the two apart.
        if (std::string(c.name) == "signature check of 11 s") {
            EXPECT_NE(log.find("Signaturprüfung von Notizen.app dauert länger als 10 s"),
                      std::string::npos)
                << "the 10 s limit answers first: " << log;
        }
        // Deciding touches nothing: the app runs as it did, the user's app stays in front.
        json state = s.sim->state();
        EXPECT_EQ(test::countEvents(state, "terminate"), 0) << c.name;
        EXPECT_EQ(test::countEvents(state, "launch"), 0) << c.name;
        // Lets work that outlasts the decision finish while the Spine still exists. In the 11 s
        // case the limit answers about one second before the signature check would be done.
        s.sched.runUntilIdle();
    }
}

// An app that answers each accessibility message after 0.3 s: the decision asks it on a worker,
// so the main loop's timers keep their time and the stop takes hold at once, and deciding touches
// nothing; with the app outside the agent's list too, where the decision falls back to the app's
// facts, and with its window minimised, where the decision asks whether all its windows are.
TEST(RelaunchDecision, ASlowAppNeverHoldsTheMainLoop) {
    struct Case {
        const char *name;
        json allowed;
        bool minimised; // its one window in the Dock: no window to probe
    } cases[] = {
        {"in the list", json::array({"notizen"}), false},
        {"outside the list", json::array({"andere"}), false},
        {"in the list, minimised", json::array({"notizen"}), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // 300 ms is well above the 0.1 s of lateness allowed below, so even a single message sent
        // from the main loop would show up as a held loop.
        json scene = test::relaunchScene(test::kNotes, {{"latencyMs", 300}});
        if (c.minimised) {
            // The window's own record and its accessibility attribute are set together, so the
            // desktop and the app give the same answer about the window being in the Dock. Index 1
            // is Notizen; index 0 is the app in front.
            scene["apps"][1]["windows"][0]["minimized"] = true;
            scene["apps"][1]["windows"][0]["ax"]["attrs"] = {{"AXMinimized", true}};
        }
        test::Spine s(scene.dump());
        s.sched.runFor(61);
        auto app = *s.sim->workspace().application(200);
        const double t0 = s.sched.now();
        // Starts the decision without waiting for it. The slot stays empty until the decision has
        // ended, which is what the watch below takes as its end.
        auto slot = test::spawnAwaitable(
            s, helper::relaunchDecision(
                   s.tools->context(), app,
                   helper::CallArgs::of(test::relaunchArgs({{"_allowedApps", c.allowed}}))));
        const LoopHeld held = stopWhileWatching(s, t0, [&] { return slot->has_value(); }, 600);
        ASSERT_TRUE(held.ended);
        // With 0.3 s for each answer, one message would end at about 0.3 s and two at about 0.6 s.
        // A bound of 0.5 s therefore asks for at least two messages, not just a decision that
        // returned late.
        EXPECT_GT(held.endedAt - t0, 0.5) << "the decision did not ask the app";
        EXPECT_LE(held.longest, 0.1) << "the main loop was held " << held.longest << " s";
        ASSERT_TRUE(held.stopped);
        // The stop comes while the first answer, due after 0.3 s, is still outstanding. It must
        // take hold then and not queue up behind the app.
        EXPECT_NEAR(*held.stopped, t0 + 0.2, 0.1);
        json state = s.sim->state();
        EXPECT_EQ(test::countEvents(state, "terminate"), 0);
        EXPECT_EQ(test::countEvents(state, "launch"), 0);
        EXPECT_EQ(s.sim->frontPid(), 100);
    }
}

TEST(Relaunch, LocateHintThenSilentRelaunchInTheBackground) {
    test::Spine s(test::relaunchScene().dump());
    s.sched.runFor(61);
    // Kept for the pointer position, which the relaunch must leave where the user had it.
    json before = s.sim->state();

    // Without the switch the app shows no content, so `locate` answers with zero hits and a hint
    // that names the call to make next. The same query is repeated after the relaunch and must
    // then find the text.
    auto found = s.call("locate", {{"app", "Notizen"}, {"text", "Milch"},
                                   {"_allowedApps", {"notizen"}}});
    json answer = json::parse(found.firstText());
    EXPECT_EQ(answer["hits"].size(), 0u);
    EXPECT_EQ(answer.value("hint", ""),
              "Notizen zeigt Tarnd seinen Inhalt erst nach einem Neustart mit Bedienungshilfen — "
              "ruf open_app {app: \"Notizen\"} auf. Benutzt dein Mensch Notizen gerade nicht, "
              "startet Tarnd sie still im Hintergrund neu; sonst fragt eine Karte.");

    auto result = s.call("open_app", test::relaunchArgs());
    EXPECT_FALSE(result.isError) << result.firstText();
    EXPECT_EQ(result.firstText(), "Notizen für Bedienungshilfen neu gestartet — im Hintergrund, "
                                  "nicht nach vorn geholt. locate findet jetzt ihren Inhalt.");
    EXPECT_EQ(result.foreground, "Notizen für Bedienungshilfen neu gestartet");

    json state = s.sim->state();
    EXPECT_EQ(test::countEvents(state, "terminate", 200), 1) << "one polite quit";
    auto now = test::runningApps(state, "com.example.notizen");
    ASSERT_EQ(now.size(), 1u);
    // A different pid proves that the old process is gone and a new one runs; the switch on the
    // command line alone wouldn't show that 200 was replaced.
    EXPECT_NE(now[0]["pid"], 200);
    EXPECT_TRUE(test::carriesSwitch(now[0])) << now[0].dump();
    EXPECT_EQ(state["front"], 100) << "the user's app stays in front";
    EXPECT_EQ(state["pointer"], before["pointer"]);
    for (const auto &e : state["events"]) {
        if (e.value("kind", "") == "launch") {
            // The comparison is with the whole argument list, so an extra argument fails as well
            // as a missing switch.
            EXPECT_EQ(e["arguments"], json({"--force-renderer-accessibility"}));
            EXPECT_EQ(e["activates"], false);
        }
    }

    // The proof that the relaunch served its purpose: the text that gave no hits before is now
    // found once.
    found = s.call("locate", {{"app", "Notizen"}, {"text", "Milch"},
                              {"_allowedApps", {"notizen"}}});
    EXPECT_EQ(json::parse(found.firstText())["hits"].size(), 1u) << found.firstText();

    // The user quits it and starts it again without the switch: a second relaunch within
    // 600 s asks first.
    ASSERT_FALSE(s.sim->apply({{"apps", {{{"pid", now[0]["pid"]}, {"terminated", true}}}}}));
    // The normal scene is reused to bring the app back without the switch. It is cut down to
    // Notizen alone so that applying it doesn't describe the front app a second time, and pid 300
    // keeps the new process apart from the two earlier ones.
    json again = test::relaunchScene();
    again["apps"] = json::array({again["apps"][1]});
    again["apps"][0]["pid"] = 300;
    ASSERT_FALSE(s.sim->apply(again));
    // 120 s is long enough for any input to be older than a minute and short enough to stay inside
    // the 600 s of the budget. So the budget remains as the reason to ask, which the card's detail
    // confirms.
    s.sched.runFor(120);
    // Closes the list of events, so that the count of quits at the end no longer contains the
    // first relaunch.
    s.sim->state();
    // A different run asks this time: the budget belongs to the app and isn't reset by a new run.
    auto second = s.call("open_app", test::relaunchArgs({{"_run", "r2"}}));
    EXPECT_EQ(second.firstText(), "Braucht eine Freigabe: Notizen neu starten?");
    ASSERT_TRUE(second.approval);
    EXPECT_EQ(second.approval->at("kind"), "relaunch");
    EXPECT_NE(second.approval->at("detail").find("Notizen wurde eben schon einmal neu gestartet"),
              std::string::npos);
    state = s.sim->state();
    EXPECT_EQ(test::countEvents(state, "terminate"), 0);
    EXPECT_EQ(test::runningApps(state, "com.example.notizen").size(), 1u);
}

TEST(Relaunch, CardWhenInUseThenConfirmedRelaunch) {
    test::Spine s(test::relaunchScene().dump());
    s.sched.runFor(61);
    // Use recorded at this very moment is inside the last minute, which turns the silent relaunch
    // of the previous test into a question.
    s.tools->context().control().usage.record(200, s.sched.now());
    auto card = s.call("open_app", test::relaunchArgs());
    ASSERT_TRUE(card.approval) << card.firstText();
    EXPECT_EQ(card.approval->at("detail"), "Du hast Notizen in der letzten Minute benutzt — "
                                           "deshalb fragt Tarnd, statt Notizen still neu zu "
                                           "starten.");
    EXPECT_EQ(test::countEvents(s.sim->state(), "terminate"), 0) << "a card touches nothing";

    // Without a way to show the card: the unavailable error, and nothing happens.
    auto plain = s.call("open_app", test::relaunchArgs({{"_cards", json::array()}}));
    EXPECT_TRUE(plain.isError);
    // `rfind` with position 0 can match at the start of the string alone, so a result of 0 means
    // that the text begins this way; what follows it is left open.
    EXPECT_EQ(plain.firstText().rfind("Notizen zeigt Tarnd seinen Inhalt erst nach einem "
                                      "Neustart mit Bedienungshilfen — den macht Tarnd erst",
                                      0),
              0u);

    // The nonce ties the confirmation to the card shown above. With it the relaunch goes ahead
    // although the app was in use, and still in the background.
    auto done = s.call("open_app", test::relaunchArgs({{"_confirmed", card.approval->at("nonce")}}));
    EXPECT_FALSE(done.isError) << done.firstText();
    json state = s.sim->state();
    EXPECT_EQ(test::countEvents(state, "terminate", 200), 1);
    auto now = test::runningApps(state, "com.example.notizen");
    ASSERT_EQ(now.size(), 1u);
    EXPECT_TRUE(test::carriesSwitch(now[0]));
    EXPECT_EQ(state["front"], 100);
}

TEST(Relaunch, AnAppThatNeverQuitsIsLeftAsItWas) {
    // With `quit` set to `ask`, the app answers the polite quit with a save sheet and keeps
    // running, like an editor with unsaved text.
    test::Spine s(test::relaunchScene(test::kNotes, {{"quit", "ask"}}).dump());
    s.sched.runFor(61);
    s.sim->state();
    auto card = s.call("open_app", test::relaunchArgs());
    EXPECT_EQ(card.firstText(), "Braucht eine Freigabe: Notizen wartet auf eine Antwort (z. B. "
                                "Sichern) — bitte dort beantworten");
    ASSERT_TRUE(card.approval);
    // Sets this card apart from the question whether to relaunch at all: the quit has already been
    // sent and the app is waiting for the user.
    EXPECT_EQ(card.approval->at("wait"), "1");
    json state = s.sim->state();
    EXPECT_EQ(test::countEvents(state, "terminate", 200), 1);
    EXPECT_EQ(test::countEvents(state, "saveSheet", 200), 1);
    for (const auto &e : state["events"]) {
        if (e.value("kind", "") == "terminate") {
            // `now()` still stands where the call returned, since nothing has moved the virtual
            // clock in between. The difference to the time of the quit is therefore the length of
            // the wait.
            EXPECT_NEAR(s.sched.now() - e["t"].get<double>(), 5, 0.2) << "gives up after 5 s";
        }
    }
    EXPECT_EQ(test::countEvents(state, "launch"), 0);
    ASSERT_EQ(test::runningApps(state, "com.example.notizen").size(), 1u);
    // The unsaved words are the point of the test: a forced quit would lose them, and they must
    // still be there after each time-out.
    EXPECT_NE(documentText(state, 200).find("Milch, Brot (nicht gesichert)"), std::string::npos);

    // Confirmed while the sheet still waits: a second time-out answers the error, no card.
    auto again = s.call("open_app", test::relaunchArgs({{"_confirmed", card.approval->at("nonce")}}));
    EXPECT_TRUE(again.isError);
    EXPECT_EQ(again.firstText(),
              "Notizen beendet sich nicht (wartet sie auf eine Antwort, z. B. Sichern?) — Tarnd "
              "beendet nichts gewaltsam. Dein Mensch beantwortet das in Notizen oder beendet sie "
              "selbst; danach startet open_app sie mit Bedienungshilfen.");
    state = s.sim->state();
    ASSERT_EQ(test::runningApps(state, "com.example.notizen").size(), 1u);
    EXPECT_EQ(test::runningApps(state, "com.example.notizen")[0]["pid"], 200);
    EXPECT_NE(documentText(state, 200).find("Milch, Brot (nicht gesichert)"), std::string::npos);
    EXPECT_EQ(test::countEvents(state, "launch"), 0);
    EXPECT_EQ(state["front"], 100);
}

// A plain app whose one window lies on the user's other Space; the other-Space windows cannot
// be reached through accessibility.
json spaceScene() {
    // The window has `space` 2 while the user is on Space 1, and no window of the app is on the
    // user's Space. Kalender is the second app, and tests that alter the scene reach it by that
    // index.
    return json::parse(R"J({
      "helper": {"remoteTokenLookup": false},
      "apps": [
        {"pid": 100, "name": "Vorn", "bundleId": "com.example.vorn", "active": true,
         "windows": [{"id": 1000, "ax": {"title": "Vorn"}}]},
        {"pid": 400, "name": "Kalender", "bundleId": "com.example.kalender",
         "path": "/Applications/Kalender.app",
         "args": ["/Applications/Kalender.app/Contents/MacOS/Kalender"],
         "windows": [{"id": 4000, "space": 2,
                      "ax": {"title": "Woche", "children": [
                        {"role": "AXStaticText", "value": "Montag"}]}}]}]})J");
}
// Keys in `extra` replace those already set, so a test can add a nonce without repeating the app
// and its permission.
json spaceArgs(json extra = json::object()) {
    json a = test::relaunchArgs({{"app", "Kalender"}, {"_allowedApps", {"kalender"}}});
    a.update(extra);
    return a;
}

TEST(SpaceCard, CardThenTheWaitEndsWhenTheAppArrives) {
    test::Spine s(spaceScene().dump());
    s.sched.runFor(61);
    auto card = s.call("open_app", spaceArgs());
    EXPECT_EQ(card.firstText(), "Braucht eine Freigabe: Kalender liegt auf einem anderen "
                                "Schreibtisch — hol es kurz auf deinen, dann mache ich weiter");
    ASSERT_TRUE(card.approval);
    EXPECT_EQ(card.approval->at("kind"), "space");
    json state = s.sim->state();
    EXPECT_EQ(state["currentSpace"], 1) << "the helper never switches the Space";

    // `start` instead of `call`, because the confirmed call keeps waiting: the test needs the
    // control back to move the window while the step is still running.
    auto slot = s.start("open_app", spaceArgs({{"_confirmed", card.approval->at("nonce")}}));
    s.sched.runFor(7);
    EXPECT_FALSE(slot->has_value()) << "waits while the app is elsewhere";
    // The user fetches the window onto the Space.
    ASSERT_FALSE(s.sim->apply({{"apps", {{{"pid", 400}, {"windows", {{{"id", 4000}, {"space", 1}}}}}}}}));
    s.sched.runUntil([&] { return slot->has_value(); }, 30);
    ASSERT_TRUE(slot->has_value());
    EXPECT_EQ((*slot)->firstText(), "Kalender ist jetzt auf dem Schreibtisch deines Menschen und "
                                    "zeigt Inhalt — locate findet ihn. Im Hintergrund weiter "
                                    "(nicht nach vorn geholt).");
    state = s.sim->state();
    EXPECT_EQ(state["front"], 100);
    EXPECT_EQ(state["currentSpace"], 1);
    EXPECT_EQ(test::countEvents(state, "activate"), 0);
}

TEST(SpaceCard, TheWaitEndsWithAnErrorWhenTheAppQuits) {
    test::Spine s(spaceScene().dump());
    s.sched.runFor(61);
    auto card = s.call("open_app", spaceArgs());
    ASSERT_TRUE(card.approval);
    auto slot = s.start("open_app", spaceArgs({{"_confirmed", card.approval->at("nonce")}}));
    // Three seconds put the call into its wait before the app goes away, so the error comes from
    // the waiting step and not from a check at its start.
    s.sched.runFor(3);
    ASSERT_FALSE(s.sim->apply({{"apps", {{{"pid", 400}, {"terminated", true}}}}}));
    // Five seconds are far less than the 120 s the wait may last, so the step has to notice the
    // missing app by itself and not merely time out.
    s.sched.runUntil([&] { return slot->has_value(); }, 5);
    ASSERT_TRUE(slot->has_value());
    EXPECT_TRUE((*slot)->isError);
    EXPECT_EQ((*slot)->firstText(), "Kalender läuft nicht mehr.");
}

TEST(SpaceCard, AskGoesOnWithoutACardWhenItMayNotAsk) {
    test::Spine s(spaceScene().dump());
    auto &tools = *s.tools;
    auto app = *s.sim->workspace().application(400);
    // The caller can show a card of kind `session` but none of kind `space`, so there is no card
    // and the step goes on.
    EXPECT_FALSE(helper::spaceAsk(tools, app, helper::CallArgs::of(json{{"_cards", {"session"}}}),
                                  "key|cmd+n"));
    // The log names the step's kind, never what a typing step types.
    testing::internal::CaptureStderr();
    auto typing = helper::spaceAsk(tools, app, helper::CallArgs::of(json{{"_cards", {"space"}}}),
                                   "type|mein Passwort");
    // Fetched before the assertion on `typing`, so that a failure there can't leave the capture
    // open for the one further down.
    std::string typed = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(typing);
    EXPECT_NE(typed.find("Karte statt still zu warten (type)"), std::string::npos) << typed;
    EXPECT_EQ(typed.find("Passwort"), std::string::npos) << typed;
    // A call that already carries a confirmation gets no further card, even with a nonce that none
    // of the cards here handed out.
    EXPECT_FALSE(helper::spaceAsk(
        tools, app, helper::CallArgs::of(json{{"_cards", {"space"}}, {"_confirmed", "x"}}),
        "key|cmd+n"));
    auto card = helper::spaceAsk(tools, app,
                                 helper::CallArgs::of(json{{"_cards", {"space"}}, {"_agent", "A"}}),
                                 "key|cmd+n");
    ASSERT_TRUE(card && card->approval);
    // Its own nonce lets the step through once.
    EXPECT_FALSE(helper::spaceAsk(
        tools, app,
        helper::CallArgs::of(json{
            {"_cards", {"space"}}, {"_agent", "A"}, {"_confirmed", card->approval->at("nonce")}}),
        "key|cmd+n"));
    s.sched.runFor(121);
    testing::internal::CaptureStderr();
    auto waited = test::awaitResult(s, helper::waitOnThisSpace(s.tools->context(), app));
    std::string log = testing::internal::GetCapturedStderr();
    // Two levels: the outer value says that the wait ended at all, the inner one carries the
    // message for the wait that ended in vain. Both must be present before the text is read.
    ASSERT_TRUE(waited && *waited);
    EXPECT_EQ(**waited, "Kalender liegt weiter nur auf einem anderen Schreibtisch — Tarnd "
                        "wechselt nie selbst dorthin. Versuch es später noch einmal.");
    EXPECT_NE(log.find("Kalender: nach „Ist da“ 120 s weiter nur auf einem anderen Schreibtisch"),
              std::string::npos);
}

TEST(Relaunch, AnUpdateWhileTheAppWasQuitStopsTheStartOnce) {
    // The quit takes 8 s, but the helper gives up after 5 s. The app thus goes away after the card
    // was answered, when no call is waiting for it any more.
    json sc = test::relaunchScene(test::kNotes, {{"quit", "later"}, {"quitDelayMs", 8000}});
    // Describes what a start from this path brings up. The windows are copied from the running
    // app, and the tree depends on the switch, so the final start can show content again.
    json installed = {{"path", test::kNotes},
                      {"bundleId", "com.example.notizen"},
                      {"name", "Notizen"},
                      {"frameworks", {"Chromium Embedded Framework.framework"}},
                      {"app", {{"behaviour", {{"tree", "flag"}}}, {"windows", sc["apps"][1]["windows"]}}}};
    sc["installed"] = json::array({installed});
    test::Spine s(sc.dump());
    s.sched.runFor(61);

    auto card = s.call("open_app", test::relaunchArgs());
    ASSERT_TRUE(card.approval) << card.firstText();
    EXPECT_EQ(card.approval->at("wait"), "1");
    // About 5 s have passed when the card appears; 5 more make 10, which is past the 8 s the app
    // needs to quit.
    s.sched.runFor(5); // the app goes by itself once its own work is done
    ASSERT_TRUE(test::runningApps(s.sim->state(), "com.example.notizen").empty());
    // The code changes after the app is gone and before it is started again, the gap in which an
    // update would replace it.
    ASSERT_FALSE(s.sim->apply({{"code", {{test::kNotes, {{"cdhash", "bb01"}}}}}}));

    // No nonce is given, and no app runs that could be quit. The refusal shows that the helper
    // still remembers the quit it began and compares the code with what it saw then.
    auto refused = s.call("open_app", test::relaunchArgs());
    EXPECT_TRUE(refused.isError);
    EXPECT_EQ(refused.firstText(),
              "Notizen wurde auf der Platte verändert, während sie beendet wurde (z. B. ein "
              "Update) — Tarnd startet sie deshalb nicht. Dein Mensch startet Notizen selbst; "
              "danach geht open_app wieder.");
    json state = s.sim->state();
    EXPECT_EQ(test::countEvents(state, "launch"), 0);

    // The same call again now succeeds: the changed code stops one start and is not held against
    // the app for good. The wording is that of a plain start, as nothing was quit this time.
    auto started = s.call("open_app", test::relaunchArgs());
    EXPECT_EQ(started.firstText(), "Notizen mit Bedienungshilfen gestartet — im Hintergrund, "
                                   "nicht nach vorn geholt. locate findet jetzt ihren Inhalt.");
    state = s.sim->state();
    auto now = test::runningApps(state, "com.example.notizen");
    ASSERT_EQ(now.size(), 1u);
    EXPECT_TRUE(test::carriesSwitch(now[0]));
    EXPECT_EQ(state["front"], 100);
}

TEST(Relaunch, AHiddenAppComesBackHidden) {
    // Launched hidden, it shows itself after 0.3 s; its tree appears only after 1 s.
    test::Spine s(test::relaunchScene(test::kNotes, {{"showsAfterMs", 300}, {"contentDelayMs", 1000}}).dump());
    s.sched.runFor(61);
    ASSERT_FALSE(s.sim->apply({{"apps", {{{"pid", 200}, {"hidden", true}}}}}));
    s.sim->state();
    testing::internal::CaptureStderr();
    auto result = s.call("open_app", test::relaunchArgs());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.firstText(), "Notizen für Bedienungshilfen neu gestartet — im Hintergrund, "
                                  "nicht nach vorn geholt. locate findet jetzt ihren Inhalt.");
    EXPECT_NE(log.find("Notizen war ausgeblendet — wieder ausgeblendet"), std::string::npos)
        << log;
    s.sched.runFor(4); // past the foreground watch
    json state = s.sim->state();
    auto now = test::runningApps(state, "com.example.notizen");
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].value("hidden", false), true);
    EXPECT_EQ(state["front"], 100);
    // Counted because the check inside the loop would pass unnoticed if there were no launch event
    // at all.
    int launches = 0;
    for (const auto &e : state["events"]) {
        if (e.value("kind", "") == "launch") {
            ++launches;
            EXPECT_EQ(e["hides"], true);
        }
    }
    EXPECT_EQ(launches, 1);
}

// An app that answers each accessibility message after 0.3 s, asked whether all its windows are
// minimised when a relaunch begins and while open_app waits for it on the user's Space: the
// main loop's timers keep their time, the stop takes hold at once, and nothing is quit, started
// or brought forward after it.
TEST(RelaunchHold, TheMinimisedReadNeverHoldsTheMainLoopAndNothingActsAfterTheStop) {
    struct Case {
        const char *name;
        json scene;
        std::int32_t pid;
        // Builds the step without running it; it begins when the awaitable is spawned, so `t0` can
        // be taken just before.
        std::function<boost::asio::awaitable<helper::ToolResult>(test::Spine &,
                                                                 platform::RunningApp)>
            start;
    };
    json slowSpace = spaceScene();
    // Gives Kalender the same slow answers as Notizen has in the other case; its window stays on
    // Space 2.
    slowSpace["apps"][1]["behaviour"] = {{"latencyMs", 300}};
    const Case cases[] = {
        {"a confirmed relaunch begins", test::relaunchScene(test::kNotes, {{"latencyMs", 300}}),
         200,
         [](test::Spine &s, platform::RunningApp app) {
             return helper::relaunch(*s.tools, std::move(app),
                                     helper::CallArgs::of(test::relaunchArgs()), true, false);
         }},
        {"open_app waits on the user's Space", slowSpace, 400,
         [](test::Spine &s, platform::RunningApp app) {
             return helper::openAfterSpace(s.tools->context(), std::move(app),
                                           helper::CallArgs::of(spaceArgs()));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test::Spine s(c.scene.dump());
        s.sched.runFor(61);
        const json before = s.sim->state();
        auto app = *s.sim->workspace().application(c.pid);
        const double t0 = s.sched.now();
        auto slot = test::spawnAwaitable(s, c.start(s, app));
        const LoopHeld held = stopWhileWatching(s, t0, [&] { return slot->has_value(); }, 60);
        ASSERT_TRUE(held.ended);
        EXPECT_LE(held.longest, 0.1) << "the main loop was held " << held.longest << " s";
        ASSERT_TRUE(held.stopped);
        EXPECT_NEAR(*held.stopped, t0 + 0.2, 0.1);
        // The stop comes at 0.2 s. A step that ended earlier would never have met it, and the
        // checks for quits and launches would prove nothing.
        EXPECT_GT(held.endedAt - t0, 0.2) << "the step did not wait on the app";
        EXPECT_TRUE((*slot)->isError);
        EXPECT_EQ((*slot)->firstText(), helper::pausedAbortText("Not-Aus"));
        // Time for anything that was left scheduled to run, so that a late quit or launch after
        // the stop would appear in the events.
        s.sched.runFor(5);
        json state = s.sim->state();
        EXPECT_EQ(test::countEvents(state, "terminate"), 0);
        EXPECT_EQ(test::countEvents(state, "launch"), 0);
        EXPECT_EQ(test::countEvents(state, "activate"), 0);
        EXPECT_EQ(state["front"], 100);
        EXPECT_EQ(state["currentSpace"], before["currentSpace"]);
    }
}

} // namespace relaunch_test

namespace relaunch_test {

// The writes that put a window into the Dock, from `from` on in the desktop's event log.
int dockWrites(test::Spine &s, std::size_t from = 0) {
    int n = 0;
    const auto log = s.sim->log();
    for (std::size_t i = from; i < log.size(); ++i)
        if (log[i].value("kind", "") == "write" && log[i].value("attribute", "") == "AXMinimized")
            ++n;
    return n;
}

// The user had Notizen in the Dock; started again, it opens three windows (one in the Dock) and
// answers each accessibility message after 0.2 s. Putting them back is asked and written on a
// worker: the main loop's timers keep their time, a stop right after the first write takes hold
// at once, and no window goes into the Dock after it.
TEST(RelaunchHold, PuttingTheWindowsBackIntoTheDockNeverHoldsTheMainLoop) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop after the first window" : "left alone");
        json sc = test::relaunchScene();
        sc["apps"][1]["windows"][0]["minimized"] = true;
        json window = {{"frame", {500, 200, 600, 400}},
                       {"ax", {{"title", "Einkauf"},
                               {"children", {{{"role", "AXTextArea"}, {"value", "Milch"}}}}}}};
        json docked = window;
        docked["minimized"] = true;
        // The new process differs from the old one on purpose: three windows, of which the middle
        // one starts in the Dock. Two are left to be put there, which gives the stop a place
        // between the first and the second write.
        sc["installed"] = {{{"path", test::kNotes},
                            {"bundleId", "com.example.notizen"},
                            {"name", "Notizen"},
                            {"frameworks", {"Chromium Embedded Framework.framework"}},
                            {"app", {{"behaviour", {{"tree", "flag"}, {"latencyMs", 200}}},
                                     {"windows", {window, docked, window}}}}}};
        test::Spine s(sc.dump());
        s.sched.runFor(61);
        testing::internal::CaptureStderr();
        const double t0 = s.sched.now();
        auto slot = s.start("open_app", test::relaunchArgs());
        double longest = 0;
        std::optional<std::size_t> stoppedAt;
        // Runs every 0.05 s and measures how late it comes. `due` is the time it was meant to run,
        // so a main loop blocked for one answer of 0.2 s would show as lateness well over the 0.1
        // s allowed.
        std::function<void(double)> tick = [&](double due) {
            longest = std::max(longest, s.sched.now() - due);
            // The tick sees a write at most about 0.05 s after it happened, while the next one
            // needs at least another answer of 0.2 s. So the stop falls after exactly one window.
            if (stop && !stoppedAt && dockWrites(s) > 0) {
                s.tools->context().control().control("stop", std::nullopt);
                // The length of the log right after the stop is the border: a write to the Dock
                // found beyond it happened after the stop.
                stoppedAt = s.sim->log().size();
            }
            // Ends with the step; otherwise the tick would keep scheduling itself through the 5 s
            // that follow.
            if (!slot->has_value())
                s.sched.after(0.05, [&, due = s.sched.now() + 0.05] { tick(due); });
        };
        s.sched.after(0.05, [&, due = t0 + 0.05] { tick(due); });
        ASSERT_TRUE(s.sched.runUntil([&] { return slot->has_value(); }, 120));
        // A write still under way on the worker would land in these seconds and be counted below.
        s.sched.runFor(5);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_LE(longest, 0.1) << "the main loop was held " << longest << " s";
        json state = s.sim->state();
        auto now = test::runningApps(state, "com.example.notizen");
        ASSERT_EQ(now.size(), 1u);
        ASSERT_EQ(now[0]["windows"].size(), 3u);
        int inDock = 0;
        for (const auto &w : now[0]["windows"]) inDock += w.value("minimized", false) ? 1 : 0;
        EXPECT_EQ(state["front"], 100);
        if (!stop) {
            EXPECT_EQ(inDock, 3);
            // Three windows end up in the Dock with two writes, because the one that opened there
            // needs none.
            EXPECT_EQ(dockWrites(s), 2);
            EXPECT_NE(log.find("Notizen war minimiert — 3 Fenster wieder ins Dock"),
                      std::string::npos)
                << log;
            continue;
        }
        ASSERT_TRUE(stoppedAt) << "no window went into the Dock before the stop";
        EXPECT_EQ(dockWrites(s, *stoppedAt), 0);
        EXPECT_EQ(dockWrites(s), 1);
        // One window that opened in the Dock and one written before the stop make two; the third
        // stays open.
        EXPECT_EQ(inDock, 2);
        EXPECT_NE(log.find("Notizen war minimiert — angehalten, Fenster nicht wieder ins Dock"),
                  std::string::npos)
            << log;
    }
}

} // namespace relaunch_test
