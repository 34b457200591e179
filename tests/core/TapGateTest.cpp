/*
 * Checks how a gate decides which of the user's key, mouse, scroll, gesture and touch events reach
 * the app while a session is armed and just after it. Scenarios are lists of Step values that run
 * plays on one gate, so each verdict depends on the steps before it: the first hit starts the time
 * limits, finish lets new presses through, and held presses stay remembered until released or
 * removed. The other tests question the gate directly about classification, removal, deadlines and
 * its fields. Times are plain seconds passed in, so nothing waits on a clock.
 */
#include "core/TapGate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tarn::core::TapGate;
using Event = TapGate::Event;
using Verdict = TapGate::Verdict;

namespace tap_gate_test {

// One step of a scenario: an event at a time and the verdict it must get, or a call on the gate.
struct Step {
    // The op picks which fields run reads: event and verdict count only for Op::event, at only for
    // Op::event and Op::disarm.
    enum class Op { event, arm, disarm, finish, removed } op = Op::event;
    Event event;
    double at = 0;
    Verdict verdict;
};
Step ev(Event e, double at, Verdict v) {
    return {Step::Op::event, e, at, v};
}
// The time matters only for disarm; run calls arm, finish and removed without one, so their steps
// leave it at 0.
Step call(Step::Op op, double at = 0) {
    return {op, {}, at, {}};
}

struct Scenario {
    const char *name;
    std::vector<Step> steps;
};

// The gate belongs to the caller and is not reset here. Steps run strictly in order, because a
// release is judged by what happened to its press.
void run(const Scenario &s, TapGate &gate) {
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
        const Step &st = s.steps[i];
        switch (st.op) {
        case Step::Op::arm:
            gate.arm();
            break;
        case Step::Op::disarm:
            gate.disarm(st.at);
            break;
        case Step::Op::finish:
            gate.finish();
            break;
        case Step::Op::removed:
            gate.removed();
            break;
        case Step::Op::event: {
            // Handled once and kept for both comparisons, since a second call would feed the gate
            // the same event again and change its state.
            Verdict got = gate.handle(st.event, st.at);
            // A mismatch does not stop the scenario, so one wrong step can make later ones fail
            // too; look at the lowest step number first.
            EXPECT_EQ(got.kind, st.verdict.kind) << s.name << ", step " << i;
            EXPECT_EQ(got.input, st.verdict.input) << s.name << ", step " << i;
        }
        }
    }
}

const Verdict pass = Verdict::pass();
const Verdict swallow = Verdict::swallow();
constexpr auto arm = Step::Op::arm;
constexpr auto finish = Step::Op::finish;
constexpr auto disarm = Step::Op::disarm;

// Both ends of the time limit are pinned. With the first hit at 0, a mouse press at 4.9 is
// swallowed and one at 5.0 passes. After a disarm at 10 the limit is 15: the release at 15.0 is
// still swallowed because its press at 14.9 was, while a new key press at 15.0 passes.
TEST(TapGate, Scenarios) {
    const Scenario scenarios[] = {
        {"key: first, repeat and release swallowed",
         {call(arm), ev(Event::keyDown(0), 0, Verdict::first("key")),
          ev(Event::keyDown(0), 0.1, swallow), ev(Event::keyDown(0), 3.0, swallow),
          ev(Event::keyUp(0), 3.1, swallow), ev(Event::keyUp(0), 3.2, pass)}},
        // Until the restoration is finished, at most 5 s after the first hit.
        {"mouse while restoring and after 5 s",
         {call(arm), ev(Event::keyDown(12), 0, Verdict::first("key")),
          ev(Event::mouseDown(0), 0.5, swallow), ev(Event::mouseUp(0), 0.6, swallow),
          ev(Event::mouseDown(0), 1.3, swallow), ev(Event::mouseUp(0), 1.4, swallow),
          ev(Event::mouseDown(0), 4.9, swallow), ev(Event::mouseUp(0), 4.95, swallow),
          ev(Event::mouseDown(0), 5.0, pass), ev(Event::mouseUp(0), 5.1, pass)}},
        {"after finish presses pass, releases of swallowed presses do not",
         {call(arm), ev(Event::keyDown(5), 0, Verdict::first("key")), call(finish),
          ev(Event::keyDown(6), 0.3, pass), ev(Event::keyUp(6), 0.35, pass),
          ev(Event::keyUp(5), 0.4, swallow)}},
        {"modifier is let through as the first hit",
         {call(arm), ev(Event::modifier(), 0, Verdict::firstThrough("key")),
          ev(Event::keyDown(0), 0.2, swallow), ev(Event::modifier(), 0.3, pass),
          ev(Event::keyUp(0), 0.4, swallow)}},
        {"drag of a button that was not swallowed",
         {call(arm), ev(Event::keyDown(1), 0, Verdict::first("key")),
          ev(Event::mouseDragged(0), 0.2, pass), ev(Event::mouseDown(1), 0.3, swallow),
          ev(Event::mouseDragged(1), 2.0, swallow), ev(Event::mouseUp(1), 2.1, swallow)}},
        {"touch is never the first hit",
         {call(arm), ev(Event::touch(), 0, pass),
          ev(Event::mouseDown(0), 0.1, Verdict::first("mouse")), ev(Event::touch(), 0.6, swallow),
          ev(Event::touch(), 5.1, pass)}},
        {"scroll and gesture",
         {call(arm), ev(Event::scroll(), 0, Verdict::first("scroll")),
          ev(Event::gesture(), 0.9, swallow), ev(Event::scroll(), 1.3, swallow), call(finish),
          ev(Event::scroll(), 1.4, pass)}},
        {"gesture first",
         {call(arm), ev(Event::gesture(), 2, Verdict::first("gesture")),
          ev(Event::other(), 2.1, pass)}},
        {"idle gate passes everything",
         {ev(Event::keyDown(0), 0, pass), ev(Event::mouseDown(0), 0, pass),
          ev(Event::modifier(), 0, pass), ev(Event::touch(), 0, pass),
          ev(Event::keyUp(0), 0, pass)}},
        // A session that ended without the user: his presses are kept from the app until the
        // restoration is finished, at most 5 s.
        {"disarmed before any input",
         {call(arm), call(disarm, 10), ev(Event::keyDown(0), 10.6, swallow),
          ev(Event::keyUp(0), 10.7, swallow), ev(Event::mouseDown(0), 14.9, swallow),
          ev(Event::mouseUp(0), 15.0, swallow), ev(Event::keyDown(1), 15.0, pass)}},
        {"disarmed, then finished",
         {call(arm), call(disarm, 10), ev(Event::keyDown(0), 10.2, swallow), call(finish),
          ev(Event::keyDown(1), 10.3, pass), ev(Event::keyUp(0), 10.4, swallow)}},
        {"re-arming starts over but keeps held keys",
         {call(arm), ev(Event::keyDown(3), 0, Verdict::first("key")), call(arm),
          ev(Event::keyDown(4), 5, Verdict::first("key")), ev(Event::keyUp(3), 5.1, swallow)}},
        {"removed forgets held presses",
         {call(arm), ev(Event::mouseDown(0), 0, Verdict::first("mouse")), call(Step::Op::removed),
          ev(Event::mouseUp(0), 0.1, pass)}},
    };
    for (const auto &s : scenarios) {
        // A new gate per scenario, or keys still held at the end of one would swallow releases in
        // the next.
        TapGate gate;
        run(s, gate);
    }
}

// The subtype decides only for some types: 29 is a gesture with 5, 8 or 23 and a touch with 6 or
// none, whereas 22 stays other even with subtype 8.
TEST(TapGate, ClassifiesOtherEventTypes) {
    using K = Event::Kind;
    struct Case {
        std::uint32_t type;
        std::optional<std::int64_t> subtype;
        K kind;
    } cases[] = {
        {29, 8, K::gesture},
        {29, 5, K::gesture},
        {29, 23, K::gesture},
        {29, 6, K::touch},
        {29, std::nullopt, K::touch},
        {18, std::nullopt, K::gesture},
        {30, 1, K::gesture},
        {31, std::nullopt, K::gesture},
        {32, std::nullopt, K::gesture},
        {19, std::nullopt, K::touch},
        {20, std::nullopt, K::touch},
        {5, std::nullopt, K::other},
        {22, 8, K::other},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Event::classify(c.type, c.subtype).kind, c.kind) << c.type;
}

TEST(TapGate, Removable) {
    TapGate fresh;
    EXPECT_TRUE(fresh.removable(0));
    TapGate armed;
    armed.arm();
    // Armed without a hit, no time limit is running yet, so even a late time such as 100 does not
    // release the gate.
    EXPECT_FALSE(armed.removable(100));

    // Finished with a held key: only once the swallow second is over.
    TapGate held;
    held.arm();
    // The verdict is ignored; the call is there to set the first hit at 10 and leave key 7 held.
    held.handle(Event::keyDown(7), 10);
    held.finish();
    // The second runs from the hit, as finish is given no time: 10.5 is too early, and 11.0 is
    // exactly enough although key 7 was never released.
    EXPECT_FALSE(held.removable(10.5));
    EXPECT_TRUE(held.removable(11.0));
    // Finished with nothing held: at once.
    TapGate clean;
    clean.arm();
    clean.handle(Event::scroll(), 10);
    clean.finish();
    EXPECT_TRUE(clean.removable(10.1));
    // Unfinished: the hard cap of 5 s.
    TapGate open;
    open.arm();
    open.handle(Event::mouseDown(0), 10);
    EXPECT_FALSE(open.removable(14.9));
    EXPECT_TRUE(open.removable(15.0));
    // The deadline is the first hit plus 5 s, 10 + 5, and reaching it is enough. Without a hit or
    // a disarm there is none, as the next line shows.
    EXPECT_EQ(open.hardDeadline(), 15.0);
    EXPECT_EQ(TapGate{}.hardDeadline(), std::nullopt);
    // Ended without the user's input: kept until finished, or 5 s after the end.
    TapGate ended;
    ended.arm();
    ended.disarm(20);
    EXPECT_FALSE(ended.removable(20.1));
    EXPECT_EQ(ended.hardDeadline(), 25.0);
    EXPECT_TRUE(ended.removable(25.0));
    ended.finish();
    // Asked for an earlier time than the line above on purpose: 20.2 is far from the deadline of
    // 25, so only finish can explain the answer.
    EXPECT_TRUE(ended.removable(20.2));
}

// An event counts when it was swallowed and is a press, drag, scroll or gesture. The same key
// press counts with swallow but not with pass; releases, touches and modifiers do not count.
TEST(TapGate, CountsAsInputAndVerdictAccessors) {
    struct Case {
        Event event;
        Verdict verdict;
        bool counts;
    } cases[] = {
        {Event::keyDown(1), Verdict::first("key"), true},
        {Event::keyDown(1), swallow, true},
        {Event::keyDown(1), pass, false},
        {Event::mouseDown(0), swallow, true},
        {Event::mouseDragged(0), swallow, true},
        {Event::scroll(), swallow, true},
        {Event::gesture(), Verdict::first("gesture"), true},
        {Event::keyUp(1), swallow, false},
        {Event::mouseUp(0), swallow, false},
        {Event::touch(), swallow, false},
        {Event::modifier(), Verdict::firstThrough("key"), false},
        {Event::other(), swallow, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TapGate::countsAsInput(c.event, c.verdict), c.counts)
            << static_cast<int>(c.event.kind);

    EXPECT_TRUE(Verdict::first("key").swallows());
    // A first hit that is let through still reports its kind, so callers must not take a present
    // firstKind as a sign that the event was swallowed.
    EXPECT_FALSE(Verdict::firstThrough("key").swallows());
    EXPECT_EQ(Verdict::firstThrough("key").firstKind(), "key");
    EXPECT_EQ(Verdict::first("mouse").firstKind(), "mouse");
    EXPECT_EQ(swallow.firstKind(), std::nullopt);
}

TEST(TapGate, ArmResetsHitAndFinishButKeepsHeld) {
    TapGate g;
    g.arm();
    g.handle(Event::keyDown(9), 1);
    g.finish();
    g.arm();
    EXPECT_TRUE(g.armed);
    EXPECT_FALSE(g.firstHit.has_value());
    EXPECT_FALSE(g.finished);
    // Key 9 was pressed but never released. It has to outlive the new arm, or its release would
    // reach the app without the press.
    EXPECT_EQ(g.keys, (std::set<std::int64_t>{9}));
    g.disarm(2);
    EXPECT_FALSE(g.armed);
    EXPECT_EQ(g.ended, 2.0);
    g.arm();
    // Arming clears the end time as well; otherwise the new session would still carry the end of
    // the last one.
    EXPECT_FALSE(g.ended.has_value());
}

} // namespace tap_gate_test
