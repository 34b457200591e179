// The pending cards' bounds: per agent, across all agents, and what a card keeps of an agent's
// name, measured as the memory the store holds.

#include "HeldBytes.h"
#include "core/PendingApprovals.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using tarn::core::PendingApprovals;

namespace pending_approvals_test {

using tarn::test::heldBytes;

PendingApprovals::Card cardOf(std::string agent, double at) {
    return {.signature = std::string(64, 's'), .agent = std::move(agent), .at = at};
}

std::string nonceOf(std::size_t i) {
    return "N-" + std::to_string(i);
}

TEST(PendingApprovals, ManyAgentsWithLongNamesHoldNoMoreThanTheBound) {
    // 60 KB names as the fault was found (TARN_AGENT_NAME_KB=60); shorter by default, since each
    // name is digested and the debug build digests slowly.
    const char *kbEnv = std::getenv("TARN_AGENT_NAME_KB");
    const std::size_t nameBytes = (kbEnv ? std::strtoul(kbEnv, nullptr, 10) : 1) << 10;
    struct Case {
        const char *what;
        bool distinctAgents;
        std::size_t kept;
    } cases[] = {
        // The bounds the node is told of, written out so that a changed constant shows here.
        {"3,000 agents, one card each", true, 1024},
        {"one agent, 3,000 cards", false, 16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        PendingApprovals store;
        const auto before = heldBytes();
        for (std::size_t i = 0; i < 3000; ++i) {
            std::string name(nameBytes, 'a');
            if (c.distinctAgents) name.replace(0, 8, std::to_string(10000000 + i));
            ASSERT_TRUE(store.add(nonceOf(i), cardOf(std::move(name), 0)));
        }
        const auto after = heldBytes();
        EXPECT_EQ(store.size(), c.kept);
        // The oldest went, the newest stay, each knowing its agent by a digest only.
        EXPECT_FALSE(store.contains(nonceOf(0)));
        EXPECT_FALSE(store.contains(nonceOf(2999 - c.kept)));
        for (std::size_t i = 3000 - c.kept; i < 3000; ++i) {
            const auto *card = store.find(nonceOf(i));
            ASSERT_TRUE(card) << i;
            EXPECT_EQ(card->agent.size(), 64u);
        }
        std::string last(nameBytes, 'a');
        if (c.distinctAgents) last.replace(0, 8, std::to_string(10000000 + 2999));
        EXPECT_TRUE(PendingApprovals::shownTo(*store.find(nonceOf(2999)), last));
        EXPECT_FALSE(PendingApprovals::shownTo(*store.find(nonceOf(2999)), last + "b"));
        if (before && after) {
            const double mb = (double(*after) - double(*before)) / (1 << 20);
            std::printf("%s with %zu KB names: %.2f MB held\n", c.what, nameBytes >> 10, mb);
            EXPECT_LT(mb, 2.0) << "the store holds no names and no more cards than its bound";
        }
    }
}

TEST(PendingApprovals, TheOldestCardOfAllGoesFirstAndUsedOnesDoNotCount) {
    PendingApprovals store;
    // One agent's cards are the oldest; half of them the user has answered already.
    for (std::size_t i = 0; i < 10; ++i)
        ASSERT_TRUE(store.add(nonceOf(i), cardOf("Erster", double(i))));
    for (std::size_t i = 0; i < 10; i += 2)
        store.erase(nonceOf(i));
    // Others fill the store up to its bound: nothing pending goes.
    std::size_t next = 10;
    for (; store.size() < PendingApprovals::total; ++next)
        ASSERT_TRUE(store.add(nonceOf(next), cardOf("Agent " + std::to_string(next), 20)));
    for (std::size_t i = 1; i < 10; i += 2)
        EXPECT_TRUE(store.contains(nonceOf(i))) << i;
    // Each card beyond it pushes out the oldest card still pending, whoever it was shown to.
    ASSERT_TRUE(store.add(nonceOf(next), cardOf("Neu", 30)));
    EXPECT_EQ(store.size(), PendingApprovals::total);
    EXPECT_FALSE(store.contains(nonceOf(1)));
    EXPECT_TRUE(store.contains(nonceOf(3)));
    ASSERT_TRUE(store.add(nonceOf(next + 1), cardOf("Neu", 31)));
    EXPECT_FALSE(store.contains(nonceOf(3)));
    EXPECT_TRUE(store.contains(nonceOf(5)));
    EXPECT_TRUE(store.contains(nonceOf(next)));
    // The per-agent bound still comes first: once an agent has its 16, its own oldest goes,
    // not the oldest of all.
    std::size_t more = next + 2;
    for (; more < next + PendingApprovals::perAgent; ++more)
        ASSERT_TRUE(store.add(nonceOf(more), cardOf("Neu", 32)));
    std::size_t oldest = 0;
    while (oldest < next && !store.contains(nonceOf(oldest)))
        ++oldest;
    ASSERT_LT(oldest, next);
    ASSERT_TRUE(store.contains(nonceOf(next)));
    ASSERT_TRUE(store.add(nonceOf(more), cardOf("Neu", 33)));
    EXPECT_EQ(store.size(), PendingApprovals::total);
    EXPECT_FALSE(store.contains(nonceOf(next)));
    EXPECT_TRUE(store.contains(nonceOf(oldest)));
    // Pruning still drops by age, across the store.
    store.prune(20 + 600);
    EXPECT_EQ(store.size(), PendingApprovals::perAgent);
    EXPECT_TRUE(store.contains(nonceOf(more)));
}

} // namespace pending_approvals_test
