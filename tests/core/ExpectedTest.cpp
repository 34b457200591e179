/*
 * Exercises a result type that holds either a value or an error, including equal types on both
 * sides, a move-only value and no value at all.
 */
#include "core/Expected.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using tarn::core::Expected;
using tarn::core::unexpected;

namespace expected_test {
Expected<int, int> half(int n) {
    if (n % 2) return unexpected(-25201);
    return n / 2;
}

TEST(Expected, CarriesValueOrError) {
    auto ok = half(8);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 4);
    auto bad = half(3);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), -25201);
    EXPECT_EQ(bad.value_or(7), 7);
}

TEST(Expected, SameTypeForValueAndErrorKeepsTheSides) {
    // With a string on both sides the type cannot tell them apart; the unexpected wrapper selects
    // the error.
    Expected<std::string, std::string> v = std::string("wert");
    Expected<std::string, std::string> e = unexpected(std::string("fehler"));
    EXPECT_TRUE(v.has_value());
    EXPECT_EQ(*v, "wert");
    EXPECT_FALSE(e.has_value());
    EXPECT_EQ(e.error(), "fehler");
}

TEST(Expected, MovesOnlyValuesOut) {
    Expected<std::unique_ptr<int>, int> p = std::make_unique<int>(5);
    // A unique_ptr cannot be copied, so value() has to be called on an rvalue to hand it out.
    std::unique_ptr<int> taken = std::move(p).value();
    EXPECT_EQ(*taken, 5);
}

TEST(Expected, VoidReportsOnlyFailure) {
    Expected<void, int> fine;
    Expected<void, int> failed = unexpected(13);
    EXPECT_TRUE(fine);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), 13);
}

} // namespace expected_test
