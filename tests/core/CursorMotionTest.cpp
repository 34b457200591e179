/*
 * Fixes the numbers behind the cursor's movement, click and typing animations. The curves are pure
 * functions of progress or distance, so each test samples the ends, the middle and values outside
 * the range.
 */
#include "core/CursorMotion.h"

#include <gtest/gtest.h>

using tarn::core::CursorF1;

TEST(CursorMotion, Constants) {
    EXPECT_EQ(CursorF1::size.width, 300);
    EXPECT_EQ(CursorF1::size.height, 150);
    EXPECT_EQ(CursorF1::hotspot.x, 16);
    EXPECT_EQ(CursorF1::hotspot.y, 16);
    EXPECT_EQ(CursorF1::clickDuration, 0.4);
    EXPECT_EQ(CursorF1::typingHz, 1.8);
    EXPECT_EQ(CursorF1::typingTail, 0.6);
}

TEST(CursorMotion, EaseCurve) {
    struct Case {
        // Cubic in both halves: 4 * 0.25^3 is 0.0625, and 1 - 4 * 0.25^3 is 0.9375. Progress
        // outside 0 to 1 is clamped.
        double t, eased;
    } cases[] = {{-1, 0}, {0, 0}, {0.25, 0.0625}, {0.5, 0.5}, {0.75, 0.9375}, {1, 1}, {2, 1}};
    for (auto c : cases)
        EXPECT_DOUBLE_EQ(CursorF1::ease(c.t), c.eased) << c.t;
}

TEST(CursorMotion, GlideDuration) {
    struct Case {
        // The samples fit 0.35 + distance / 1500, held between 0.5 and 1.2: 300 gives 0.55, and
        // 1275 just reaches the upper limit.
        double distance, seconds;
    } cases[] = {{0, 0.5}, {300, 0.55}, {900, 0.95}, {1275, 1.2}, {5000, 1.2}, {-500, 0.5}};
    for (auto c : cases)
        EXPECT_NEAR(CursorF1::glideDuration(c.distance), c.seconds, 1e-12);
}

TEST(CursorMotion, ClickAndTypingCurves) {
    EXPECT_NEAR(CursorF1::press(0), 1, 1e-12);
    EXPECT_NEAR(CursorF1::press(1), 1, 1e-12);
    // The press shrinks to 0.86 halfway and returns to full size.
    EXPECT_NEAR(CursorF1::press(0.5), 0.86, 1e-12);

    auto r0 = CursorF1::ripple(0);
    EXPECT_DOUBLE_EQ(r0.dotD, 8);
    EXPECT_DOUBLE_EQ(r0.dotO, 0.5);
    EXPECT_DOUBLE_EQ(r0.ringD, 12);
    EXPECT_DOUBLE_EQ(r0.ringO, 0.9);
    auto r1 = CursorF1::ripple(1);
    EXPECT_DOUBLE_EQ(r1.dotD, 24);
    EXPECT_DOUBLE_EQ(r1.dotO, 0);
    EXPECT_DOUBLE_EQ(r1.ringD, 52);
    EXPECT_DOUBLE_EQ(r1.ringO, 0);

    EXPECT_NEAR(CursorF1::dot(0, 0), 0.3, 1e-12);
    // A quarter pulse is the sine's peak; 0.3 is the floor.
    EXPECT_NEAR(CursorF1::dot(0, 0.25), 1.0, 1e-12);
    // Later dots lag behind: dot 1 at pulse 0 is dark (the sine is negative there).
    EXPECT_NEAR(CursorF1::dot(1, 0), 0.3, 1e-12);
}
