/*
 * GoogleTest checks for when an idle session ends. A tracker counts running calls and open cards
 * with deadlines, and the expiry policy keeps a session alive while that count is above zero.
 * Times are plain numbers passed in by the caller, so the tests need no clock.
 */
#include "core/SessionRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarn::core;

TEST(CardHoldTracker, CallsAndCards) {
    CardHoldTracker t;
    // Ending a call that never started leaves the count at 0; going negative would cancel out the
    // next real call.
    t.endCall();
    EXPECT_EQ(t.busy(), 0);
    t.startCall();
    t.startCall();
    t.endCall();
    EXPECT_EQ(t.busy(), 1);
    EXPECT_EQ(t.held(0), 1);

    t.holdForCard(100, 600); // deadline 700
    t.holdForCard(200, 600); // deadline 800
    // Held is the running calls plus the cards still live at that time: 1 + 2 = 3.
    EXPECT_EQ(t.held(699), 3);
    EXPECT_EQ(t.held(700), 2); // a deadline equal to now no longer holds
    // The copies let two different releases start from the same pair of cards.
    CardHoldTracker copy = t;
    copy.releaseCard(300); // removes only the earlier live card
    EXPECT_EQ(copy.held(750), 2);
    EXPECT_EQ(copy.held(800), 1);

    CardHoldTracker expired = t;
    expired.releaseCard(800); // both expired: removed, nothing else
    // Asking at time 0, before both deadlines, shows the cards are really gone and not merely
    // expired.
    EXPECT_EQ(expired.held(0), 1);
    expired.holdForCard(900, 10);
    expired.releaseCard(905);
    EXPECT_EQ(expired.held(0), 1);
    expired.releaseCard(905); // empty list: nothing happens
    EXPECT_EQ(expired, (([] {
                  CardHoldTracker e;
                  e.startCall();
                  return e;
              })()));
}

// The idle limit is 60 and has to be exceeded, not just reached. A clock reading earlier than the
// last activity does not expire the session.
TEST(SessionPolicy, Expiry) {
    struct Case {
        double lastActive;
        std::int64_t busy;
        double now;
        bool expected;
    };
    const Case cases[] = {
        {0, 0, 60, false}, // exactly idle: not yet
        {0, 0, 60.001, true},
        {0, 1, 1e9, false}, // a call in flight holds the run
        {100, 0, 50, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SessionPolicy::isExpired(c.lastActive, c.busy, c.now, 60), c.expected);

    CardHoldTracker holds;
    holds.holdForCard(0, 600);
    // 599 is far beyond the idle limit, but the card holds until 600. At 600 it stops counting and
    // the session expires at once.
    EXPECT_FALSE(SessionPolicy::isExpired(0, holds, 599, 60));
    EXPECT_TRUE(SessionPolicy::isExpired(0, holds, 600, 60));
    // A running call has no deadline, so it holds the session however late it gets.
    holds.startCall();
    EXPECT_FALSE(SessionPolicy::isExpired(0, holds, 1e6, 60));
}

TEST(SessionPolicy, LateConfirm) {
    // Only the pair false, true aborts; either flag changed lets the confirmation go through.
    EXPECT_TRUE(SessionPolicy::lateConfirmAbort(false, true));
    EXPECT_FALSE(SessionPolicy::lateConfirmAbort(false, false));
    EXPECT_FALSE(SessionPolicy::lateConfirmAbort(true, true));
    EXPECT_EQ(SessionPolicy::lateConfirmText,
              "Deine Sitzung ist abgelaufen (die Freigabe-Karte lag zu lange offen) — klick das "
              "Feld bzw. den Eintrag neu an und setz den Schritt neu an.");
}
