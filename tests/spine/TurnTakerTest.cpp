/*
 * Exercises TurnTaker, which lets one caller at a time hold a key: waiting callers are served in
 * order of arrival, separate keys don't block each other, and a held turn carries a number.
 * Spawned callers enter and record their names but don't leave, so the test body itself ends their
 * turns with leave(). Spawning and leaving only make work ready; io.poll() must follow before a
 * caller runs and order changes.
 */
#include "helper/spine/Turns.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using tarn::helper::TurnTaker;
namespace asio = boost::asio;

namespace turn_taker_test {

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
        // The strings move into the coroutine's own parameters, while turns and order are
        // references to the fixture's members, shared by all callers of a test.
        asio::co_spawn(io, caller(turns, std::move(key), std::move(name), order), asio::detached);
    }
};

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
    // Nobody waits any more, so this leave() frees the key instead of passing it on.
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
    // No caller waits for A, so ending its turn admits nobody and the order stays at three names;
    // n2 waits for the empty key alone.
    turns.leave("A");
    io.poll();
    EXPECT_EQ(order.size(), 3u);
    turns.leave("");
    io.poll();
    EXPECT_EQ(order, (Order{"a1", "b1", "n1", "n2"}));
}

TEST_F(TurnTakerTest, EveryTurnHandedOutHasANumberOfItsOwn) {
    spawnCaller("A", "1");
    spawnCaller("A", "2");
    spawnCaller("B", "b");
    io.poll();
    const auto first = turns.turnOf("A");
    // Zero is what turnOf() gives for a key nobody holds, so a held turn must have another number.
    EXPECT_NE(first, 0u);
    EXPECT_NE(turns.turnOf("B"), first);
    turns.leave("A");
    io.poll();
    // B was free, so b got in during the first poll, ahead of 2, which had to wait for A.
    EXPECT_EQ(order, (Order{"1", "b", "2"}));
    // A passed straight from 1 to 2 without becoming free, and the number must change all the
    // same.
    const auto second = turns.turnOf("A");
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first);
    turns.leave("A");
    EXPECT_EQ(turns.turnOf("A"), 0u);
    spawnCaller("A", "3");
    io.poll();
    EXPECT_NE(turns.turnOf("A"), first);
    EXPECT_NE(turns.turnOf("A"), second);
}

TEST_F(TurnTakerTest, AFreedKeyLeavesNoTraceWhenAnotherKeyTakesATurnNext) {
    // Keys of every length in turn, short and long ones after each other.
    const std::vector<std::string> keys = {"A", std::string(40, 'x'), "B", std::string(60, 'y'),
                                           "A"};
    std::vector<std::uint64_t> numbers;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        ASSERT_TRUE(turns.tryEnter(keys[k])) << keys[k];
        EXPECT_FALSE(turns.tryEnter(keys[k])) << keys[k];
        numbers.push_back(turns.turnOf(keys[k]));
        turns.leave(keys[k]);
        for (const auto &other : keys) {
            EXPECT_FALSE(turns.isBusy(other)) << other << " after " << keys[k];
            EXPECT_EQ(turns.turnOf(other), 0u);
        }
    }
    // A stands first and last among the five keys, so this also shows that a key taken again gets
    // a higher number than before.
    for (std::size_t k = 1; k < numbers.size(); ++k) EXPECT_GT(numbers[k], numbers[k - 1]);

    // Two held at once: each under its own key.
    ASSERT_TRUE(turns.tryEnter("B"));
    ASSERT_TRUE(turns.tryEnter("A"));
    EXPECT_NE(turns.turnOf("A"), turns.turnOf("B"));
    turns.leave("B");
    EXPECT_TRUE(turns.isBusy("A"));
    EXPECT_FALSE(turns.isBusy("B"));
    spawnCaller("B", "b");
    spawnCaller("A", "a");
    io.poll();
    EXPECT_EQ(order, Order{"b"}); // A's caller waits for the turn still held
    turns.leave("A");
    io.poll();
    EXPECT_EQ(order, (Order{"b", "a"}));
}

TEST_F(TurnTakerTest, LeaveOfFreeKeyChangesNothing) {
    turns.leave("nobody");
    EXPECT_FALSE(turns.isBusy("nobody"));
    spawnCaller("nobody", "1");
    io.poll();
    // The stray leave() must neither block the key nor use up a turn: the first caller gets in at
    // once.
    EXPECT_EQ(order, Order{"1"});
}

} // namespace turn_taker_test
