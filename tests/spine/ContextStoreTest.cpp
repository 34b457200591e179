#include "SpineFixture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tarn;

namespace tarn::test {
void *slotFromOtherUnit(helper::Context &ctx);
std::vector<int> *sharedFromOtherUnit(helper::Context &ctx);
} // namespace tarn::test

namespace {
// Named like the other unit's store type, but a different type of a different size.
struct Slot {
    int value = 7;
};
} // namespace

TEST(ContextStore, SameNamedTypesOfTwoUnitsKeepTheirOwnStores) {
    test::Spine s;
    auto &ctx = s.tools->context();
    void *theirs = test::slotFromOtherUnit(ctx);
    auto &mine = ctx.store<Slot>();
    EXPECT_NE(static_cast<void *>(&mine), theirs);
    EXPECT_EQ(mine.value, 7);
    mine.value = 8;
    EXPECT_EQ(test::slotFromOtherUnit(ctx), theirs);
    EXPECT_EQ(ctx.store<Slot>().value, 8);

    // A type both units name is one store.
    ctx.store<std::vector<int>>().push_back(3);
    auto *shared = test::sharedFromOtherUnit(ctx);
    EXPECT_EQ(shared, &ctx.store<std::vector<int>>());
    EXPECT_EQ(*shared, std::vector<int>{3});
}
