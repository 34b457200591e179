// The session event tap of the simulated desktop: it answers on its own thread while the event
// waits, never under the desktop's lock; a dropped event reaches nothing; posts to one process
// pass it by; the system may refuse it or disable it by time-out. Also the user's input the tap
// reacts to: gesture subtypes, right and other buttons going up, the horizontal wheel.

#include "platform/sim/ControlServer.h"
#include "platform/sim/SimDesktop.h"
#include "platform/sim/Model.h"

#include <gtest/gtest.h>

#include "SimDesk.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace tarn::platform;
using namespace tarn::platform::sim;
using nlohmann::json;

namespace sim_event_tap_test {

// Typing and pressing the button both show in the value of feld: typed keys add to it, a press
// replaces it with "gedrückt". An empty value thus proves that neither got through.
const char *kNote = R"({"apps":[{"pid":1,"name":"Notiz","active":true,"windows":[{"frame":[0,0,400,400],
  "ax":{"children":[{"id":"feld","role":"AXTextArea","value":"","focused":true,"frame":[10,10,300,100]},
    {"id":"knopf","role":"AXButton","title":"Los","actions":["AXPress"],"frame":[10,200,80,30],
     "onPress":{"set":{"feld":{"value":"gedrückt"}}}}]}}]}]})";

// A thread with its own run loop, as the helper's tap thread has; stopped and joined at the end.
struct TapThread {
    // The thread starts last, when shared and loop are already set. Waiting for running() means a
    // test can hand work or taps to the loop as soon as the constructor returns.
    explicit TapThread(Scheduler &s)
        : shared(std::make_shared<RunLoop>(&s)), loop(*shared), thread([this] { loop.run(); }) {
        while (!loop.running())
            std::this_thread::yield();
    }
    // The loop is stopped from its own thread and then joined. join throws on a thread that was
    // joined before, so a test that joins early has to put another thread in its place.
    ~TapThread() {
        loop.perform([this] { loop.stop(); });
        thread.join();
    }
    // Held as a shared_ptr because addTapToRunLoop takes one; it must be declared before loop and
    // thread, which are initialised from it.
    std::shared_ptr<RunLoop> shared;
    RunLoop &loop;
    std::thread thread;
};

// What a tap's callback saw, from its own thread.
struct Seen {
    // Guards the members below, which the tap's thread writes and the test's thread reads.
    std::mutex mu;
    std::vector<EventType> types;
    std::vector<std::thread::id> threads;
    bool lockFree = true; // the desktop's lock was free each time the callback ran
    void add(SimDesktop &d, EventType t) {
        // Runs on the tap's thread while the poster waits for the answer. Had the poster kept the
        // desktop's lock, try_lock would fail here; a lock that was obtained is given back at
        // once.
        bool free = d.model().mu.try_lock();
        if (free) d.model().mu.unlock();
        std::lock_guard lock(mu);
        types.push_back(t);
        threads.push_back(std::this_thread::get_id());
        // Once false it stays false, so a single callback under the lock is enough to fail the
        // test.
        lockFree = lockFree && free;
    }
    // Returns a copy, so the caller can compare it without holding the mutex.
    std::vector<EventType> all() {
        std::lock_guard lock(mu);
        return types;
    }
};

// Follows the same key through a tap that is active, bypassed, disabled and finally removed, with
// a hot key and a monitor as further listeners at first.
TEST(SimEventTap, DropsOnItsOwnThreadBeforeTheHotKeyTheAppsAndTheMonitors) {
    VirtualLoop vl;
    auto d = makeDesktop(vl, kNote);
    ASSERT_TRUE(d);
    auto &ev = d->events();
    std::vector<EventType> monitored;
    ev.addGlobalMonitor(~std::uint64_t{0}, [&](const Event &e) { monitored.push_back(e.type); });
    int hotKeys = 0;
    ASSERT_TRUE(d->hotKeys().installHandler([&](auto, auto) { ++hotKeys; }));
    auto hotKey = d->hotKeys().registerHotKey(0, 0, 1, 1); // the bare "a" key
    ASSERT_TRUE(hotKey);

    TapThread tt(vl.sched);
    Seen seen;
    // Mouse moves and the left button going up are left out on purpose: they must pass without the
    // callback being asked.
    const std::uint64_t mask = eventMaskBit(EventType::KeyDown) | eventMaskBit(EventType::KeyUp) |
                               eventMaskBit(EventType::LeftMouseDown);
    auto tap = ev.createSessionTap(mask, [&](EventType t, const Event &) {
        seen.add(*d, t);
        return t == EventType::KeyDown || t == EventType::LeftMouseDown
                   ? EventService::TapAnswer::drop
                   : EventService::TapAnswer::pass;
    });
    ASSERT_TRUE(tap);
    // Creating the tap is not enough; it is offered events only once it is on a run loop, and its
    // callback then runs on that loop's thread.
    ev.addTapToRunLoop(*tap, tt.shared);
    EXPECT_TRUE(ev.tapEnabled(*tap));

    // The user's key and click: the downs are dropped, the rest goes on.
    ASSERT_FALSE(d->user(json::parse(R"([{"kind":"type","text":"a"},
        {"kind":"click","at":[20,210]},{"kind":"mouseMove","at":[50,50]}])")));
    // user() returns an error text or nothing, so the ASSERT_FALSE above means that the steps were
    // accepted.
    vl.sched.runUntilIdle();
    EXPECT_EQ(d->attribute("feld", "value"), "") << "the key never reached the app";
    EXPECT_EQ(hotKeys, 0) << "nor the hot key";
    EXPECT_EQ(d->attribute("feld", "value"), "") << "the button was not pressed (its down was dropped)";
    // The steps make six events: KeyDown and KeyUp for the letter, MouseMoved, LeftMouseDown and
    // LeftMouseUp for the click, and a last MouseMoved. Without the two dropped downs, four
    // remain.
    EXPECT_EQ(monitored, (std::vector<EventType>{EventType::KeyUp, EventType::MouseMoved,
                                                  EventType::LeftMouseUp, EventType::MouseMoved}))
        << "the monitor sees only what passed, in order";
    EXPECT_EQ(seen.all(), (std::vector<EventType>{EventType::KeyDown, EventType::KeyUp,
                                                   EventType::LeftMouseDown}))
        << "only the types of the mask are offered";
    {
        std::lock_guard lock(seen.mu);
        for (auto id : seen.threads)
            EXPECT_EQ(id, tt.thread.get_id()) << "the callback runs on the tap's thread";
        EXPECT_TRUE(seen.lockFree) << "never under the desktop's lock";
    }
    // With the hot key gone, only the tap can keep the "a" keys below from the field.
    d->hotKeys().unregisterHotKey(*hotKey);
    auto state = d->state();
    int dropped = 0;
    for (auto &e : state["events"])
        if (e["kind"] == "dropped") ++dropped;
    // One for the key going down and one for the mouse button going down.
    EXPECT_EQ(dropped, 2);
    EXPECT_EQ(state["taps"].size(), 1u);

    // Posted at the input level: through the tap; posted to the process: past it.
    ev.post(EventTapLocation::HID, Event::key(nullptr, 0, true));
    EXPECT_EQ(d->attribute("feld", "value"), "");
    EXPECT_EQ(d->log().back()["dropped"], true);
    ev.postToPid(1, Event::key(nullptr, 0, true));
    EXPECT_EQ(d->attribute("feld", "value"), "a");
    // Three events came from the user's input and the fourth from the HID post; the post to pid 1
    // adds none.
    EXPECT_EQ(seen.all().size(), 4u) << "the post to one process was not offered to the tap";

    // Disabled, the tap lets everything through; removed, it is asked nothing more.
    ev.enableTap(*tap, false);
    ev.post(EventTapLocation::HID, Event::key(nullptr, 0, true));
    EXPECT_EQ(d->attribute("feld", "value"), "aa");
    ev.enableTap(*tap, true);
    // Removing the tap on its own loop means that its callback cannot be running at that moment,
    // and waiting makes the removal complete before the next key.
    tt.loop.performAndWait([&] { ev.invalidateTap(*tap); });
    ASSERT_FALSE(d->user(json::parse(R"([{"kind":"type","text":"a"}])")));
    vl.sched.runUntilIdle();
    EXPECT_EQ(d->attribute("feld", "value"), "aaa");
    EXPECT_EQ(seen.all().size(), 4u);
    EXPECT_TRUE(d->state()["taps"].empty());
}

// Three taps want the same key. The order in which they are asked shows in one list, and the newer
// one's drop ends the round.
TEST(SimEventTap, NewestTapFirstAndAnUnaddedTapSeesNothing) {
    VirtualLoop vl;
    auto d = makeDesktop(vl, kNote);
    ASSERT_TRUE(d);
    auto &ev = d->events();
    TapThread tt(vl.sched);
    std::vector<std::string> order;
    std::mutex mu;
    auto note = [&](const char *who) {
        std::lock_guard lock(mu);
        order.push_back(who);
    };
    const auto keys = eventMaskBit(EventType::KeyDown);
    auto older = ev.createSessionTap(keys, [&](EventType, const Event &) {
        note("older");
        return EventService::TapAnswer::pass;
    });
    auto newer = ev.createSessionTap(keys, [&](EventType, const Event &) {
        note("newer");
        return EventService::TapAnswer::drop;
    });
    // Created last, this would be the first to be asked if a tap without a run loop counted.
    auto idle = ev.createSessionTap(keys, [&](EventType, const Event &) {
        note("idle");
        return EventService::TapAnswer::drop;
    });
    ASSERT_TRUE(older && newer && idle);
    ev.addTapToRunLoop(*older, tt.shared);
    ev.addTapToRunLoop(*newer, tt.shared);
    ev.post(EventTapLocation::Session, Event::key(nullptr, 0, true));
    // post() comes back only after the tap has answered, so the list can be read here without the
    // mutex.
    EXPECT_EQ(order, std::vector<std::string>{"newer"}) << "the head drops: the older one is not asked";
    EXPECT_EQ(d->attribute("feld", "value"), "");
}

TEST(SimEventTap, RefusedOnCreationAndDisabledByTimeOutThroughTheControlSocket) {
    VirtualLoop vl;
    {
        // The scene can make the system refuse taps: creation then returns nothing and the refusal
        // is logged. The block ends this desktop before the next one is built on the same loop.
        auto d = makeDesktop(vl, R"({"helper":{"eventTap":false}})");
        ASSERT_TRUE(d);
        EXPECT_FALSE(d->events().createSessionTap(eventMaskBit(EventType::KeyDown),
                                                  [](EventType, const Event &) {
                                                      return EventService::TapAnswer::drop;
                                                  }));
        EXPECT_EQ(d->log().back()["refused"], true);
    }
    auto d = makeDesktop(vl, kNote);
    ASSERT_TRUE(d);
    auto &ev = d->events();
    TapThread tt(vl.sched);
    Seen seen;
    // Declared ahead of its creation because the callback captures it by reference and needs the
    // id to enable the tap again.
    std::optional<EventService::TapId> tap;
    // Atomic because the test's thread sets it while the callback reads it on the tap's thread.
    std::atomic<bool> reenable{false};
    tap = ev.createSessionTap(eventMaskBit(EventType::KeyDown), [&](EventType t, const Event &) {
        seen.add(*d, t);
        // The notice arrives although the mask names only KeyDown, so a callback has to expect it
        // whatever it asked for.
        if (t == EventType::TapDisabledByTimeout && reenable) ev.enableTap(*tap, true);
        return EventService::TapAnswer::drop;
    });
    ASSERT_TRUE(tap);
    ev.addTapToRunLoop(*tap, tt.shared);

    ControlServer control(*d, vl.sched);
    // Requests are handed straight to the server's answer function, so no socket connection is
    // needed.
    auto ask = [&](const char *line) { return control.answer(RequestLines::Line{line, false}); };
    EXPECT_EQ(json::parse(ask(R"({"op":"tapTimeout"})")),
              json::parse(R"({"ok":true,"taps":1})"));
    // The notice is work for the tap's loop, and running until idle waits for that too, so the
    // callback has seen it by the next check.
    vl.sched.runUntilIdle();
    EXPECT_FALSE(ev.tapEnabled(*tap));
    EXPECT_EQ(seen.all(), std::vector<EventType>{EventType::TapDisabledByTimeout})
        << "the notice reaches the callback on its thread";
    ASSERT_FALSE(d->user(json::parse(R"([{"kind":"type","text":"a"}])")));
    vl.sched.runUntilIdle();
    EXPECT_EQ(d->attribute("feld", "value"), "a") << "a disabled tap swallows nothing";
    EXPECT_EQ(json::parse(ask(R"({"op":"state"})"))["taps"][0]["enabled"], false);

    // A callback that enables its tap again on the notice keeps it working.
    ev.enableTap(*tap, true);
    // The tap was enabled by hand just above; after the next time-out, only the callback can
    // enable it.
    reenable = true;
    EXPECT_EQ(json::parse(ask(R"({"op":"tapTimeout"})"))["taps"], 1);
    vl.sched.runUntilIdle();
    EXPECT_TRUE(ev.tapEnabled(*tap));
    ASSERT_FALSE(d->user(json::parse(R"([{"kind":"type","text":"b"}])")));
    vl.sched.runUntilIdle();
    // The "b" was swallowed, so the value is still the "a" typed while the tap was disabled.
    EXPECT_EQ(d->attribute("feld", "value"), "a");
    EXPECT_EQ(json::parse(ask(R"({"op":"tapTimeout"})"))["taps"], 1);
    tt.loop.performAndWait([&] { ev.invalidateTap(*tap); });
    vl.sched.runUntilIdle();
    // With the tap invalidated the request still succeeds and reports that it disabled none.
    EXPECT_EQ(json::parse(ask(R"({"op":"tapTimeout"})"))["taps"], 0);
}

// Without this rule, runUntilIdle could move virtual time on, or return, while a tap's thread was
// still busy.
TEST(SimEventTap, WorkOnTheLoopCountsAsWorkInFlight) {
    VirtualLoop vl;
    TapThread tt(vl.sched);
    bool landed = false;
    double at = 0;
    const double start = vl.sched.now();
    // The block answers late in real time and hands its result to the main loop.
    ASSERT_TRUE(tt.loop.perform([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // The result is written on the main loop, which the test's own thread runs, so landed and
        // at need no lock.
        onMain([&] {
            landed = true;
            at = vl.sched.now();
        });
    }));
    // This timer is the bait: if the block's 30 ms of real time went unnoticed, the clock would
    // jump 5 s ahead before the result landed.
    vl.sched.after(5.0, [] {});
    vl.sched.runUntilIdle();
    EXPECT_TRUE(landed);
    // Compared exactly, since the clock must not have moved at all.
    EXPECT_EQ(at, start) << "virtual time waited for the loop's work";

    // A loop that has ended takes nothing more.
    tt.loop.performAndWait([&] { tt.loop.stop(); });
    tt.thread.join();
    // The destructor of TapThread joins once more, which needs a joinable thread, so an empty one
    // takes the place of the one just joined.
    tt.thread = std::thread([] {});
    EXPECT_FALSE(tt.loop.perform([] {}));
    // Returning false matters most here: waiting for a loop that has ended would never finish.
    EXPECT_FALSE(tt.loop.performAndWait([] {}));
}

TEST(SimUserInput, GestureSubtypesRightAndOtherButtonsUpAndTheHorizontalWheel) {
    VirtualLoop vl;
    auto d = makeDesktop(vl, R"({"apps":[{"pid":1,"active":true,"windows":[{"frame":[0,0,600,600],"ax":{"children":[
      {"id":"knopf","role":"AXButton","actions":["AXPress"],"frame":[10,10,80,30],
       "onPress":{"set":{"out":{"value":"gedrückt"}}}},
      {"id":"out","role":"AXStaticText","value":"-","frame":[10,50,80,30]},
      {"id":"scroll","role":"AXScrollArea","frame":[100,100,400,400],"children":[
        {"id":"hbar","role":"AXScrollBar","attrs":{"AXOrientation":"AXHorizontalOrientation","AXValue":0.5}},
        {"id":"vbar","role":"AXScrollBar","attrs":{"AXOrientation":"AXVerticalOrientation","AXValue":0.5}}]}]}}]}]})");
    ASSERT_TRUE(d);
    std::vector<Event> seen;
    d->events().addGlobalMonitor(~std::uint64_t{0}, [&](const Event &e) { seen.push_back(e); });
    ASSERT_FALSE(d->user(json::parse(R"([
      {"kind":"gesture","type":"gesture","subtype":8},
      {"kind":"gesture","type":"beginGesture"},{"kind":"gesture","type":"endGesture"}])")));
    vl.sched.runUntilIdle();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].type, EventType::Gesture);
    EXPECT_EQ(seen[0].field(evfield::MouseEventSubtype), 8);
    EXPECT_EQ(seen[1].type, EventType::BeginGesture);
    EXPECT_EQ(seen[2].type, EventType::EndGesture);
    // A malformed step is refused with its index in the list, counted from 0.
    EXPECT_EQ(d->user(json::parse(R"([{"kind":"gesture","subtype":"x"}])")),
              "events[0]: expected \"subtype\": an integer from 0 to 255");

    // A right or other button that goes up ends the press: a stray left up presses nothing.
    for (const char *button : {"right", "other"}) {
        // The last step is a left button going up inside knopf with no left press before it. If
        // the other button's press were still pending, this would trigger the button and change
        // out.
        json steps = json::parse(R"([{"kind":"mouseDown","at":[20,20]},{"kind":"mouseUp","at":[20,20]},
                                     {"kind":"mouseUp","at":[20,20],"button":"left"}])");
        steps[0]["button"] = button;
        steps[1]["button"] = button;
        ASSERT_FALSE(d->user(steps));
        vl.sched.runUntilIdle();
        // "-" is the value from the scene, so nothing has been pressed in either round.
        EXPECT_EQ(d->attribute("out", "value"), "-") << button;
    }
    ASSERT_FALSE(d->user(json::parse(R"([{"kind":"click","at":[20,20]}])")));
    vl.sched.runUntilIdle();
    EXPECT_EQ(d->attribute("out", "value"), "gedrückt") << "a left click still presses";

    // The horizontal wheel moves the horizontal bar, the vertical one the vertical bar.
    auto &ax = d->accessibility();
    auto value = [&](const char *bar) { return *ax.copyAttribute(d->element(bar), "AXValue").number(); };
    ASSERT_FALSE(d->user(json::parse(R"([{"kind":"scroll","at":[200,200],"dx":-4}])")));
    vl.sched.runUntilIdle();
    // The bar moves by 0.05 per wheel unit against the sign of the delta: dx -4 takes it from 0.5
    // to 0.7, and dy 2 below takes the vertical one from 0.5 to 0.4.
    EXPECT_DOUBLE_EQ(value("hbar"), 0.7);
    EXPECT_DOUBLE_EQ(value("vbar"), 0.5);
    ASSERT_FALSE(d->user(json::parse(R"([{"kind":"scroll","at":[200,200],"dy":2}])")));
    vl.sched.runUntilIdle();
    EXPECT_DOUBLE_EQ(value("hbar"), 0.7);
    EXPECT_DOUBLE_EQ(value("vbar"), 0.4);
}

} // namespace sim_event_tap_test
