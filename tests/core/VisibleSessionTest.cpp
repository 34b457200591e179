/*
 * Pins the rules by which a visible session starts, stays alive and ends, as plain state with
 * every time passed in. Steps move the busy count and the last activity, end weighs these against
 * outside conditions and names at most one reason, and call decides what an agent's next call does
 * to the session. The labels of the reasons are compared word for word.
 */
#include "core/VisibleSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace visible_session_test {
using namespace tarn::core;
using Effect = VisibleSessionState::CallEffect;

TEST(SessionEnd, Labels) {
    EXPECT_EQ(SessionEnd::paused("Not-Aus").label(), "pausiert (Not-Aus)");
    EXPECT_EQ(SessionEnd::idle().label(), "10 s Pause");
    EXPECT_EQ(SessionEnd::runEnded().label(), "Lauf zu Ende");
    EXPECT_EQ(SessionEnd::cardOpen().label(), "Karte offen");
    EXPECT_EQ(SessionEnd::humanInput().label(), "Eingabe deines Menschen");
    EXPECT_EQ(SessionEnd::targetNotFront().label(), "App nicht mehr vorn");
    EXPECT_EQ(SessionEnd::otherApp().label(), "Aufruf an eine andere App");
    EXPECT_EQ(SessionEnd::tapLost().label(), "Ereignis-Tap ausgefallen");
}

// Several conditions can hold at once, and the order picks the reason: a pause comes before all
// others, the end of the run before an open card, and a card before the app no longer being in
// front.
TEST(VisibleSessionState, EndRules) {
    struct Case {
        const char *name;
        // A running step holds off only the idle end: busy 1 survives 30 s, but busy 2 still ends
        // when the app is not in front.
        int busy;
        double since; // seconds since the last activity
        std::optional<std::string> paused;
        bool human, runEnded, card, front;
        std::optional<SessionEnd> end;
    } cases[] = {
        {"busy, long idle", 1, 30, std::nullopt, false, false, false, true, std::nullopt},
        {"idle exactly 10 s", 0, 10, std::nullopt, false, false, false, true, SessionEnd::idle()},
        {"idle 9.9 s", 0, 9.9, std::nullopt, false, false, false, true, std::nullopt},
        {"human before not-front", 0, 0, std::nullopt, true, false, false, false,
         SessionEnd::humanInput()},
        {"pause beats all", 0, 30, "Pause", true, true, true, false, SessionEnd::paused("Pause")},
        {"run ended before card", 0, 0, std::nullopt, false, true, true, false,
         SessionEnd::runEnded()},
        {"card before not-front", 0, 0, std::nullopt, false, false, true, false,
         SessionEnd::cardOpen()},
        {"not front", 2, 0, std::nullopt, false, false, false, false, SessionEnd::targetNotFront()},
    };
    for (const auto &c : cases) {
        // Started at 100, which is also the last activity, so since 9.9 asks at 109.9 and gets no
        // end, while since 10 asks at 110 and gets idle.
        VisibleSessionState s(100);
        s.busy = c.busy;
        EXPECT_EQ(s.end(100 + c.since, c.paused, c.human, c.runEnded, c.card, c.front), c.end)
            << c.name;
    }
}

TEST(VisibleSessionState, ActivityAndSteps) {
    VisibleSessionState s(50);
    EXPECT_EQ(s.started, 50);
    EXPECT_EQ(s.lastActivity, 50);
    EXPECT_EQ(s.busy, 0);
    // An end without a start must not push the count to -1, or the next step would look like none;
    // it still counts as activity.
    s.stepEnded(51);
    EXPECT_EQ(s.busy, 0);
    EXPECT_EQ(s.lastActivity, 51);
    s.touch(40); // never backwards
    EXPECT_EQ(s.lastActivity, 51);
    s.stepStarted(60);
    s.stepStarted(61);
    s.stepEnded(62);
    // Two starts and one end leave one step running, so overlapping steps are counted and not just
    // flagged.
    EXPECT_EQ(s.busy, 1);
    EXPECT_EQ(s.lastActivity, 62);
}

TEST(VisibleSessionState, CallEffectAndSmallRules) {
    struct Case {
        std::optional<std::int32_t> app;
        bool sameAgent, acting;
        Effect effect;
    } cases[] = {
        {7, false, true, Effect::none},
        {std::nullopt, false, true, Effect::none},
        {std::nullopt, true, true, Effect::hold},
        {std::nullopt, true, false, Effect::none},
        {8, true, false, Effect::end},
        {7, true, false, Effect::hold},
        {7, true, true, Effect::hold},
    };
    // App 7 holds the session. Another agent's call has no effect on it; the same agent ends it by
    // naming app 8 and keeps it by naming 7. With no app named, only an acting call holds it.
    for (const auto &c : cases)
        EXPECT_EQ(VisibleSessionState::call(c.app, 7, c.sameAgent, c.acting), c.effect);

    // The first time may equal the next two but not lie before either: 10 against 10.01 fails. The
    // flag blocks a start whatever the times.
    EXPECT_TRUE(VisibleSessionState::mayStart(10, 10, 9, false));
    EXPECT_FALSE(VisibleSessionState::mayStart(10, 10.01, 9, false));
    EXPECT_FALSE(VisibleSessionState::mayStart(10, 9, 10.5, false));
    EXPECT_FALSE(VisibleSessionState::mayStart(10, 9, 9, true));
    EXPECT_TRUE(VisibleSessionState::restorePointer(false));
    EXPECT_FALSE(VisibleSessionState::restorePointer(true));
    // Needs the first flag set and the second clear; no other combination tested here gives back.
    EXPECT_TRUE(VisibleSessionState::giveBack(true, false));
    EXPECT_FALSE(VisibleSessionState::giveBack(false, false));
    EXPECT_FALSE(VisibleSessionState::giveBack(true, true));
}

} // namespace visible_session_test
