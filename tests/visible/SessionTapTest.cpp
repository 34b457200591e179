// The session's event tap on the simulated desktop, in virtual time: the user's input is played
// through the desktop and read back from the app's field, the button and the desktop's taps.

#include "helper/presence/SessionTap.h"

#include "SpineFixture.h"
#include "helper/spine/Events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarn;
using nlohmann::json;

namespace session_tap_test {
// The field has the focus, so typed text that gets through shows up in its value. The button spans
// x 10 to 90 and y 200 to 230; a press that gets through changes its title from "Los" to
// "gedrückt".
const char *kScene = R"({"apps":[
  {"pid":1,"name":"Notiz","active":true,"windows":[{"frame":[0,0,400,400],"ax":{"children":[
    {"id":"feld","role":"AXTextArea","value":"","focused":true,"frame":[10,10,300,100]},
    {"id":"knopf","role":"AXButton","title":"Los","actions":["AXPress"],"frame":[10,200,80,30],
     "onPress":{"set":{"knopf":{"title":"gedrückt"}}}}]}}]}]})";

// Puts a SessionTap on a simulated desktop and collects the kinds of first input it reports. tap
// is a reference obtained from the tools' context, so spine must be declared before it, and tap
// must not be used once spine.tools has been reset.
struct TapFixture {
    explicit TapFixture(const char *scene = kScene)
        : spine(scene), tap(helper::SessionTap::of(spine.tools->context())) {
        tap.onFirstInput([this](const std::string &k) {
            kinds.push_back(k);
            // Looked up at the time of the call, so a test can set onFirst after the fixture has
            // been built.
            if (onFirst) onFirst();
        });
    }
    void user(const char *events) {
        auto err = spine.sim->user(json::parse(events));
        // A failed ASSERT leaves only this helper; the test that called it carries on.
        ASSERT_FALSE(err) << *err;
    }
    void run(double seconds) { spine.sched.runFor(seconds); }
    json field() { return spine.sim->attribute("feld", "value"); }
    std::size_t taps() { return spine.sim->state()["taps"].size(); }
    // Counts entries of the simulated desktop's log since the fixture was built. An entry without
    // an "op" counts as having an empty one, which is why dropped events are asked for with "".
    int logged(const char *kind, const char *op) {
        int n = 0;
        for (auto &e : spine.sim->log())
            if (e["kind"] == kind && e.value("op", "") == op) ++n;
        return n;
    }

    test::Spine spine;
    helper::SessionTap &tap;
    std::vector<std::string> kinds;
    std::function<void()> onFirst;
};

TEST(SessionTap, FirstKeyEndsTheSessionAndIsSwallowedWithPressesWithinOneSecond) {
    TapFixture f;
    auto &control = f.spine.tools->context().control();
    // The session ends at the first input; its restoration takes 0.6 s.
    f.onFirst = [&] {
        // Ends the session in the order the other tests use too: disarm first, finished once the
        // restoration is over.
        f.tap.disarm();
        f.spine.sched.after(0.6, [&] { f.tap.finished(); });
    };
    const double begin = f.spine.sched.now();
    f.tap.start();
    // The tap is made on a thread of its own, so the tests let a moment pass after start() before
    // they look at it or send input.
    f.run(0.01);
    // An ASSERT, because the mask check below reads the first entry of the tap list.
    ASSERT_TRUE(f.tap.installed());
    EXPECT_EQ(f.taps(), 1u);
    EXPECT_EQ(f.spine.sim->state()["taps"][0]["mask"], helper::SessionTap::eventMask());

    // The first key, a second one 0.5 s later while the restoration runs, a third after it.
    f.user(R"([{"kind":"type","text":"x"},{"kind":"wait","ms":500},{"kind":"type","text":"y"},
               {"kind":"wait","ms":300},{"kind":"type","text":"z"}])");
    // Counted from x, y comes at 0.5 s and z at 0.8 s, while finished() is called at 0.6 s. So y
    // still falls into the restoration and z comes after it.
    f.run(0.1);
    EXPECT_EQ(f.kinds, std::vector<std::string>{"key"});
    EXPECT_GT(control.lastUserAction, begin) << "the swallowed key still counts as the user's";
    EXPECT_TRUE(f.tap.hit());
    f.run(2);
    EXPECT_EQ(f.field(), "z") << "x and y were swallowed, z came after the restoration";
    EXPECT_EQ(f.kinds.size(), 1u) << "one first input only";
    EXPECT_FALSE(f.tap.installed()) << "removed once finished with nothing held";
    EXPECT_EQ(f.taps(), 0u);
}

TEST(SessionTap, KeyHeldSixSecondsIsSwallowedFiveSecondsAtMost) {
    TapFixture f;
    f.tap.start();
    f.run(0.01);
    // The user holds "a" for 6 s with auto-repeat; nobody finishes the session meanwhile.
    f.user(R"([{"kind":"keyDown","key":"a","repeat":true},{"kind":"wait","ms":6000},
               {"kind":"keyUp","key":"a"}])");
    // Stops just short of the limit; the next 0.2 s bring the time since the first hit to 5.1 s,
    // just past it.
    f.run(4.9);
    EXPECT_EQ(f.kinds, std::vector<std::string>{"key"});
    EXPECT_EQ(f.field(), "") << "the press and its repeats are swallowed";
    EXPECT_TRUE(f.tap.installed());
    f.run(0.2);
    EXPECT_FALSE(f.tap.installed()) << "5 s after the first hit the tap is gone";
    // Reaches 6.1 s after the press. Between 5 s and the release at 6 s the repeats go to the app
    // with no tap in the way.
    f.run(1.0);
    EXPECT_NE(f.field(), "") << "the repeats after 5 s reach the app";
    // The release came when the tap was already gone, so it can't have cleared the key; the
    // removal has to.
    EXPECT_TRUE(f.tap.gate().keys.empty()) << "held keys are forgotten with the tap";
}

TEST(SessionTap, FirstInputsOfEachKind) {
    struct Case {
        const char *name;
        const char *events;
        const char *kind;
        json field;  // the field's value afterwards
        json button; // the button's title afterwards
    };
    const std::vector<Case> cases = {
        {"click", R"([{"kind":"click","at":[20,210]}])", "mouse", "", "Los"},
        {"drag", R"([{"kind":"drag","from":[20,210],"to":[200,300]}])", "mouse", "", "Los"},
        {"scroll", R"([{"kind":"scroll","at":[20,20],"dy":3}])", "scroll", "", "Los"},
        {"gesture", R"([{"kind":"gesture","type":"swipe"}])", "gesture", "", "Los"},
        {"gesture subtype", R"([{"kind":"gesture","type":"gesture","subtype":8}])", "gesture", "",
         "Los"},
        // A bare modifier ends the session but reaches the app; the key after it is swallowed.
        {"bare command", R"([{"kind":"key","keys":"cmd"},{"kind":"type","text":"q"}])", "key", "",
         "Los"},
    };
    // Each case needs a fresh fixture: the first input is reported once per session, and the
    // field, the button and the log must start out unchanged.
    for (auto &c : cases) {
        TapFixture f;
        f.tap.start();
        f.run(0.01);
        f.user(c.events);
        f.run(0.5);
        EXPECT_EQ(f.kinds, std::vector<std::string>{c.kind}) << c.name;
        EXPECT_EQ(f.field(), c.field) << c.name;
        // The title still being "Los" shows that neither the click nor the drag starting on the
        // button pressed it.
        EXPECT_EQ(f.spine.sim->attribute("knopf", "title"), c.button) << c.name;
        // A lower bound, since the cases differ in how many events their input is made of. It also
        // rules out that the field stayed empty merely because no input was played.
        EXPECT_GE(f.logged("dropped", ""), 1) << c.name;
    }
    // A touch is never the first input: it passes.
    TapFixture f;
    f.tap.start();
    f.run(0.01);
    f.user(R"([{"kind":"gesture","type":"beginGesture"},{"kind":"type","text":"t"}])");
    f.run(0.5);
    EXPECT_EQ(f.kinds, std::vector<std::string>{"key"});
    // With two drops for the "t" there is none left for the gesture, so it got through.
    EXPECT_EQ(f.logged("dropped", ""), 2) << "only the key's down and up";
}

TEST(SessionTap, OwnEventsPassAndTheStopKeysStopTheHelperFromTheTapThread) {
    TapFixture f;
    auto &control = f.spine.tools->context().control();
    auto &events = *f.spine.tools->context().desktop().events;
    f.tap.start();
    f.run(0.01);
    // Built with the helper's own event source, which sets it apart from the user's input. Key
    // code 0 types the "a" expected below.
    auto own = platform::Event::key(helper::Events::source(f.spine.ctx()), 0, true);
    events.post(platform::EventTapLocation::HID, own);
    EXPECT_EQ(f.field(), "a") << "the helper's own key reaches the app";
    // The helper's own key must neither use up the first input nor disarm the gate, or the
    // helper's typing would end its own session.
    EXPECT_TRUE(f.tap.gate().armed);
    EXPECT_FALSE(f.tap.hit());

    // Any other key with the three modifiers goes to the gate.
    f.user(R"([{"kind":"key","keys":"ctrl+alt+cmd+k"}])");
    f.run(0.1);
    EXPECT_EQ(f.kinds, std::vector<std::string>{"key"}) << "the first modifier is the first hit";
    // Three modifiers alone are not enough to stop the helper: with k they leave the pause unset,
    // with the full stop they set it.
    EXPECT_EQ(control.pauseReason(), std::nullopt);

    f.user(R"([{"kind":"key","keys":"ctrl+alt+cmd+."}])");
    f.run(0.1);
    EXPECT_EQ(control.pauseReason(), "Not-Aus");
    // The log keeps growing over the test, so this total covers both key combinations: two drops
    // from the k and none from the stop keys.
    EXPECT_EQ(f.logged("dropped", ""), 2) << "only the k's down and up: the stop keys pass";
}

TEST(SessionTap, RefusedTapSwallowsNothingAndTheNextStartTriesAgain) {
    // The scene's "helper" entry makes the simulated desktop refuse the event tap.
    TapFixture f(R"({"helper":{"eventTap":false},"apps":[{"pid":1,"active":true,"windows":[
      {"frame":[0,0,400,400],"ax":{"children":[
        {"id":"feld","role":"AXTextArea","value":"","focused":true,"frame":[10,10,300,100]}]}}]}]})");
    f.tap.start();
    f.run(0.01);
    EXPECT_FALSE(f.tap.installed());
    EXPECT_EQ(f.tap.ready(), false) << "the start hears of the refusal";
    f.user(R"([{"kind":"type","text":"ab"}])");
    f.run(0.1);
    EXPECT_EQ(f.field(), "ab") << "nothing is swallowed";
    EXPECT_TRUE(f.kinds.empty());
    // A session whose tap was refused is closed with the same two calls as any other, and only
    // then started again.
    f.tap.disarm();
    f.tap.finished();
    f.tap.start();
    f.run(0.01);
    // Refused attempts are logged as well, one for each start.
    EXPECT_EQ(f.logged("tap", "create"), 2) << "each session tries again";
}

// An app held back after a start that gave up: the user's presses never reach it while it is in
// front, his own app gets them, and the tap stays until the hold is released.
TEST(SessionTap, AHeldAppInFrontGetsNoKeyOrScrollAndKeepsTheTapUntilReleased) {
    // Two apps side by side, each with a focused field: app 1 stands for the user's own, app 2 is
    // the one held back. The point (520, 20) used below lies inside app 2's field.
    TapFixture f(R"({"apps":[
      {"pid":1,"active":true,"windows":[{"frame":[0,0,400,400],"ax":{"children":[
        {"id":"feld","role":"AXTextArea","value":"","focused":true,"frame":[10,10,300,100]}]}}]},
      {"pid":2,"windows":[{"frame":[500,0,400,400],"ax":{"children":[
        {"id":"leinwand","role":"AXTextArea","value":"","focused":true,
         "frame":[510,10,300,100]}]}}]}]})");
    auto leinwand = [&] { return f.spine.sim->attribute("leinwand", "value"); };
    f.tap.start();
    f.run(0.01);
    EXPECT_EQ(f.tap.ready(), true);
    // Set before disarm and finished, so that the hold is already in place when the session ends
    // and the tap would otherwise be removed.
    f.tap.hold(2);
    f.tap.disarm();
    f.tap.finished();
    // Well beyond the 0.01 s after which a finished session without a hold has lost its tap in the
    // restart test below.
    f.run(2);
    EXPECT_TRUE(f.tap.installed()) << "the hold keeps the tap";
    f.user(R"([{"kind":"type","text":"a"}])");
    f.run(0.1);
    EXPECT_EQ(f.field(), "a") << "the user's own app in front gets his keys";
    f.user(R"([{"kind":"activate","pid":2}])");
    f.run(0.1);
    // An ASSERT, because the keys that follow only test the hold if app 2 really is in front.
    ASSERT_EQ(f.spine.sim->frontPid(), 2);
    f.user(R"([{"kind":"type","text":"bb"},{"kind":"click","at":[520,20]},
               {"kind":"scroll","at":[520,20],"dy":-3}])");
    f.run(0.1);
    EXPECT_EQ(leinwand(), "");
    EXPECT_TRUE(f.kinds.empty()) << "no first input: the session is over";
    // Each b is a down and an up, so 2 x 2 key events plus one scroll make 5. The "a" typed into
    // app 1 adds nothing.
    EXPECT_EQ(f.logged("dropped", ""), 5) << "two keys, down and up, and the scroll; a click "
                                             "passes: it is the user's choice of an app";
    f.tap.release(2);
    f.run(0.1);
    EXPECT_FALSE(f.tap.installed());
    f.user(R"([{"kind":"type","text":"c"}])");
    f.run(0.1);
    // App 2 is still in front, so only the release can have let this key through.
    EXPECT_EQ(leinwand(), "c");
}

TEST(SessionTap, DisabledByTimeOutItEnablesItselfAndStillEndsWithinFiveSeconds) {
    TapFixture f;
    f.tap.start();
    f.run(0.01);
    // The return value is the number of taps disabled; 1 shows that the session's tap was there
    // and enabled.
    EXPECT_EQ(f.spine.sim->disableTapsByTimeout(), 1);
    f.run(0.01);
    EXPECT_EQ(f.spine.sim->state()["taps"][0]["enabled"], true) << "enabled again on the notice";
    f.user(R"([{"kind":"keyDown","key":"a","repeat":true}])");
    f.run(0.1);
    EXPECT_EQ(f.kinds, std::vector<std::string>{"key"});
    // Disabled again while the key is held, it enables itself again and still goes 5 s after
    // the first hit.
    EXPECT_EQ(f.spine.sim->disableTapsByTimeout(), 1);
    // Together with the 0.1 s above this is 5.1 s after the first hit. Enabling the tap again must
    // not restart the 5 s, or the tap would still be there.
    f.run(5.0);
    EXPECT_FALSE(f.tap.installed());
    EXPECT_EQ(f.taps(), 0u);
    // No keyUp was sent, so the key goes on repeating and the text must grow between the two
    // readings.
    const auto before = f.field().get<std::string>().size();
    f.run(0.5);
    EXPECT_GT(f.field().get<std::string>().size(), before) << "the held key's repeats pass";
}

TEST(SessionTap, EndWithoutInputRemovesTheTapAndAQuickRestartReusesIt) {
    TapFixture f;
    f.tap.start();
    f.run(0.01);
    f.tap.disarm();
    f.run(0.01);
    EXPECT_TRUE(f.tap.installed()) << "a session without input: kept while it is restored";
    f.tap.finished();
    f.run(0.01);
    EXPECT_FALSE(f.tap.installed()) << "and removed once it is";
    // Read before the second start, whose own tap would add to the count.
    EXPECT_EQ(f.logged("tap", "remove"), 1);

    f.tap.start();
    f.run(0.01);
    f.user(R"([{"kind":"keyDown","key":"a"}])");
    f.run(0.1);
    f.tap.disarm();
    f.tap.finished();
    f.run(0.3);
    // An ASSERT, because the restart below tests the reuse only if the old tap is still there.
    // disarm and finished have both been called, so the held key is all that keeps it.
    ASSERT_TRUE(f.tap.installed()) << "the held key keeps the tap";
    // A new session 0.4 s after the first hit: the same tap, re-armed, with the key still held.
    f.tap.start();
    f.run(0.01);
    // One tap from the first session and one from the second; the third start adds none.
    EXPECT_EQ(f.logged("tap", "create"), 2);
    EXPECT_TRUE(f.tap.gate().armed);
    // Key code 0 is the "a" from the second session. It must survive the re-arming, or the app
    // would get a key up without ever having seen the key down.
    EXPECT_EQ(f.tap.gate().keys.count(0), 1u);
    f.user(R"([{"kind":"keyUp","key":"a"},{"kind":"type","text":"b"}])");
    f.run(0.1);
    EXPECT_EQ(f.field(), "") << "the held key's up and the next first key are swallowed";
    // One entry for each of the two sessions that had input: reusing the tap still allows a new
    // first input.
    EXPECT_EQ(f.kinds, (std::vector<std::string>{"key", "key"}));
}

TEST(SessionTap, TheContextTakesTheTapDownAndJoinsItsThread) {
    // Ended while the thread still makes its tap, while the tap listens, and while a key is held.
    for (int when = 0; when < 3; ++when) {
        TapFixture f;
        f.tap.start();
        // With when at 0 no time passes after start(), so the context may end before the tap
        // exists.
        if (when > 0) f.run(0.01);
        if (when > 1) f.user(R"([{"kind":"keyDown","key":"a","repeat":true}])");
        if (when > 1) f.run(0.5);
        // Ends the context that f.tap came from, so the checks below ask only the simulated
        // desktop.
        f.spine.tools.reset();
        // Checked without letting time pass: the tap must be gone when the reset returns, not some
        // time later.
        EXPECT_TRUE(f.spine.sim->state()["taps"].empty()) << when;
        f.user(R"([{"kind":"type","text":"b"}])");
        f.run(0.1);
        // Looks for the "b" anywhere in the text, because in the last round the held "a" goes on
        // repeating and reaches the field too.
        EXPECT_NE(f.field().get<std::string>().find('b'), std::string::npos)
            << "nothing swallows after the context ended " << when;
    }
}

} // namespace session_tap_test
