#include "core/SessionRules.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarn::core;
namespace asio = boost::asio;

namespace {

// A caller that takes the key's turn and records when it got it.
asio::awaitable<void> caller(TurnTaker &turns, std::string key, std::string name,
                             std::vector<std::string> &order) {
    co_await turns.enter(key);
    order.push_back(name);
}

using Order = std::vector<std::string>;

// One loop and its turns; `order` lists the callers in the order they got their turn.
struct TurnTakerTest : ::testing::Test {
    asio::io_context io;
    TurnTaker turns{io};
    Order order;

    void spawnCaller(std::string key, std::string name) {
        asio::co_spawn(io, caller(turns, std::move(key), std::move(name), order), asio::detached);
    }
};

} // namespace

TEST_F(TurnTakerTest, GrantsInArrivalOrderAndHandsOverDirectly) {
    spawnCaller("A", "1");
    spawnCaller("A", "2");
    spawnCaller("A", "3");
    io.poll();
    EXPECT_EQ(order, Order{"1"});
    EXPECT_TRUE(turns.isBusy("A"));

    turns.leave("A"); // the turn passes to 2, which has not resumed yet
    EXPECT_TRUE(turns.isBusy("A"));
    spawnCaller("A", "4"); // arrives before 2 runs: queues behind 3
    io.poll();
    EXPECT_EQ(order, (Order{"1", "2"}));

    turns.leave("A");
    io.poll();
    EXPECT_EQ(order, (Order{"1", "2", "3"}));
    turns.leave("A");
    io.poll();
    EXPECT_EQ(order, (Order{"1", "2", "3", "4"}));
    EXPECT_TRUE(turns.isBusy("A"));
    turns.leave("A");
    EXPECT_FALSE(turns.isBusy("A"));
}

TEST_F(TurnTakerTest, KeysAreIndependentAndEmptyKeyIsOrdinary) {
    spawnCaller("A", "a1");
    spawnCaller("B", "b1");
    spawnCaller("", "n1");
    spawnCaller("", "n2");
    io.poll();
    EXPECT_EQ(order, (Order{"a1", "b1", "n1"}));
    turns.leave("A");
    io.poll();
    EXPECT_EQ(order.size(), 3u);
    turns.leave("");
    io.poll();
    EXPECT_EQ(order, (Order{"a1", "b1", "n1", "n2"}));
}

TEST_F(TurnTakerTest, LeaveOfFreeKeyChangesNothing) {
    turns.leave("nobody");
    EXPECT_FALSE(turns.isBusy("nobody"));
    spawnCaller("nobody", "1");
    io.poll();
    EXPECT_EQ(order, Order{"1"});
}

TEST(CardHoldTracker, CallsAndCards) {
    CardHoldTracker t;
    t.endCall();
    EXPECT_EQ(t.busy(), 0);
    t.startCall();
    t.startCall();
    t.endCall();
    EXPECT_EQ(t.busy(), 1);
    EXPECT_EQ(t.held(0), 1);

    t.holdForCard(100, 600); // deadline 700
    t.holdForCard(200, 600); // deadline 800
    EXPECT_EQ(t.held(699), 3);
    EXPECT_EQ(t.held(700), 2); // a deadline equal to now no longer holds
    CardHoldTracker copy = t;
    copy.releaseCard(300); // removes only the earlier live card
    EXPECT_EQ(copy.held(750), 2);
    EXPECT_EQ(copy.held(800), 1);

    CardHoldTracker expired = t;
    expired.releaseCard(800); // both expired: removed, nothing else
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
    EXPECT_FALSE(SessionPolicy::isExpired(0, holds, 599, 60));
    EXPECT_TRUE(SessionPolicy::isExpired(0, holds, 600, 60));
    holds.startCall();
    EXPECT_FALSE(SessionPolicy::isExpired(0, holds, 1e6, 60));
}

TEST(SessionPolicy, LateConfirm) {
    EXPECT_TRUE(SessionPolicy::lateConfirmAbort(false, true));
    EXPECT_FALSE(SessionPolicy::lateConfirmAbort(false, false));
    EXPECT_FALSE(SessionPolicy::lateConfirmAbort(true, true));
    EXPECT_EQ(SessionPolicy::lateConfirmText,
              "Deine Sitzung ist abgelaufen (die Freigabe-Karte lag zu lange offen) — klick das "
              "Feld bzw. den Eintrag neu an und setz den Schritt neu an.");
}
