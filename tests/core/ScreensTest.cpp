/*
 * GoogleTest checks for screen geometry: flipping between AppKit coordinates (y grows upwards) and
 * global ones (y grows downwards), then deciding from screens and windows where a cursor, a notice
 * or a pointer move may go. Rectangles are written as x, y, width, height, and containment is
 * half-open, so a minimum edge belongs to a rectangle and a maximum edge does not. Most tests walk
 * a table of rows, each pairing an input with its expected result, and an empty optional stands
 * for "no such place". NaN, infinity and empty rectangles run through many tables, because the
 * code has to answer them with a refusal or a fixed value.
 */
#include "core/Screens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tarn::core;

namespace screens_test {
// NaN is unequal even to itself, so rows using it expect an empty optional, a bool or a fixed
// number, never a point that contains NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Primary 1440×900, one screen to its right (higher up in AppKit terms), one above it.
ScreenLayout threeScreens() {
    // These are AppKit frames: y is the bottom edge, so the second screen starts 200 above the
    // primary one's bottom and ends at 1280.
    return ScreenLayout({{0, 0, 1440, 900}, {1440, 200, 1920, 1080}, {0, 900, 1440, 900}});
}

// The height of the primary screen is the one number every flip depends on, so the rules for
// choosing that screen are pinned here along with the flipped frames.
TEST(ScreenLayout, PrimaryHeightAndCgFrames) {
    ScreenLayout layout = threeScreens();
    EXPECT_EQ(layout.primaryHeight(), 900);
    ASSERT_EQ(layout.cgScreens().size(), 3u);
    EXPECT_EQ(layout.cgScreens()[0], (Rect{0, 0, 1440, 900}));
    // A frame flips by height minus y minus its own height: 900 - 200 - 1080 = -380.
    EXPECT_EQ(layout.cgScreens()[1], (Rect{1440, -380, 1920, 1080}));
    // The screen above the primary one lies at negative y in global coordinates.
    EXPECT_EQ(layout.cgScreens()[2], (Rect{0, -900, 1440, 900}));

    // The primary screen is the one at the origin, wherever it stands in the list.
    EXPECT_EQ(ScreenLayout({{1440, 200, 1920, 1080}, {0, 0, 1440, 900}}).primaryHeight(), 900);
    // Without a screen at the origin the first one counts; a negative height counts by size.
    EXPECT_EQ(ScreenLayout({{100, 50, 800, 600}, {0, 10, 1440, 900}}).primaryHeight(), 600);
    EXPECT_EQ(ScreenLayout({{5, 5, 800, -700}}).primaryHeight(), 700);
    ScreenLayout none;
    EXPECT_EQ(none.primaryHeight(), 0);
    // With no screens the height is 0, so the flip only changes the sign of y instead of failing.
    EXPECT_EQ(none.toCG(Point{3, 40}), (Point{3, -40}));
    EXPECT_TRUE(none.cgScreens().empty());
}

// A point flips as 900 - y, which is its own inverse. A rectangle also subtracts its height,
// because its origin moves from the bottom-left to the top-left corner.
TEST(ScreenLayout, ConvertsPointsAndRectsBothWays) {
    ScreenLayout layout = threeScreens();
    struct Case {
        Point appKit;
        Point cg;
    } points[] = {
        {{100, 800}, {100, 100}},
        {{0, 0}, {0, 900}},         // bottom-left corner of the primary screen
        {{0, 900}, {0, 0}},         // its top-left corner
        {{200, 1750}, {200, -850}}, // on the screen above
        {{2000, 1200}, {2000, -300}},
    };
    for (const auto &c : points) {
        EXPECT_EQ(layout.toCG(c.appKit), c.cg);
        EXPECT_EQ(layout.toAppKit(c.cg), c.appKit);
        // Exact equality works for the round trip because these coordinates and the height are
        // whole numbers, which doubles subtract without rounding.
        EXPECT_EQ(layout.toAppKit(layout.toCG(c.appKit)), c.appKit);
    }
    struct RectCase {
        Rect appKit;
        Rect cg;
    } rects[] = {
        {{100, 700, 300, 100}, {100, 100, 300, 100}},
        {{0, 900, 1440, 900}, {0, -900, 1440, 900}},
        // A rectangle with negative extents flips as its standardised form.
        {{400, 800, -300, -100}, {100, 100, 300, 100}},
    };
    for (const auto &c : rects) {
        EXPECT_EQ(layout.toCG(c.appKit), c.cg);
        // The round trip returns the standardised form, not the input: {400, 800, -300, -100}
        // comes back as {100, 700, 300, 100}. Callers can't expect negative extents to survive.
        EXPECT_EQ(layout.toAppKit(layout.toCG(c.appKit)), c.appKit.standardized());
    }
    EXPECT_EQ(layout.toAppKit(Rect{0, -900, 1440, 900}), (Rect{0, 900, 1440, 900}));
}

// In global coordinates the screens span y from 0 to 900, -380 to 700 and -900 to 0. Rows sit on
// and just beside these limits, so a change from half-open to closed bounds would give a point on
// a seam two owners or move it to the wrong one.
TEST(ScreenLayout, ScreenIndexAndOnScreen) {
    ScreenLayout layout = threeScreens();
    struct Case {
        Point cg;
        std::optional<int> index;
    } cases[] = {
        {{10, 10}, 0},
        {{1440, 10}, 1}, // the primary screen's right edge belongs to the next screen
        {{1439.9, 899.9}, 0},
        {{10, -1}, 2}, // just above the primary screen
        {{10, -900}, 2},
        {{10, -900.1}, std::nullopt},
        {{10, 900}, std::nullopt},
        {{3360, 0}, std::nullopt},
        {{1500, -380}, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(layout.screenIndex(c.cg), c.index) << c.cg.x << "," << c.cg.y;
        // Both queries have to agree: a point is on screen exactly when it has an index.
        EXPECT_EQ(layout.isOnScreen(c.cg), c.index.has_value());
    }
    EXPECT_FALSE(layout.isOnScreen({kNaN, 10}));
    EXPECT_FALSE(layout.isOnScreen({10, kInf}));
}

// The rectangle is clipped to the screen that shows the largest part of it, and the centre of that
// clipped part is returned. For {800, 0, 500, 100} the first screen holds 200 points of width and
// the second 300, so the visible part runs from 1000 to 1300 and its centre is 1150. Empty or
// non-finite rectangles have no centre.
TEST(ScreenLayout, VisibleCenter) {
    ScreenLayout two({{0, 0, 1000, 800}, {1000, 0, 1000, 800}});
    struct Case {
        Rect cg;
        std::optional<Point> center;
    } cases[] = {
        {{100, 100, 200, 100}, Point{200, 150}},
        {{800, 0, 500, 100}, Point{1150, 50}},   // 60 % on the second screen
        {{900, 0, 200, 100}, Point{950, 50}},    // half on each: the first in list order wins
        {{-100, -50, 300, 100}, Point{100, 25}}, // clipped at the screen's corner
        {{3000, 0, 100, 100}, std::nullopt},
        {{100, 100, 0, 100}, std::nullopt},
        {{100, 100, 100, kNaN}, std::nullopt},
        {{1000, 0, 0, 10}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(two.visibleCenter(c.cg), c.center);
    // A window reaching onto the screen above the primary one.
    EXPECT_EQ(threeScreens().visibleCenter({0, -300, 100, 400}), (Point{50, -150}));
}

// A cursor is shown only for a finite point that is on a screen and also inside the window or one
// of the menus. Neither condition is enough alone: 5000 lies inside the window from 4000 to 6000,
// but the screens end at 3360.
TEST(CursorPlacement, PointNeedsScreenAndWindowOrMenu) {
    ScreenLayout layout = threeScreens();
    Rect window{100, 100, 400, 300};
    // The menu lies wholly to the right of the window, which ends at x = 500, so the point {650,
    // 150} can only be accepted through the menu.
    Rect menu{600, 100, 200, 300};
    std::vector<Rect> noMenus;
    struct Case {
        Point p;
        std::optional<Rect> window;
        std::vector<Rect> menus;
        bool shown;
    } cases[] = {
        {{150, 150}, window, {}, true},
        {{650, 150}, window, {menu}, true},
        {{650, 150}, std::nullopt, {menu}, true},
        {{650, 150}, window, {}, false},
        {{500, 150}, window, {}, false},                 // maximum edge
        {{150, 150}, Rect{100, 100, 1, 300}, {}, false}, // degenerate window
        {{150, 150}, Rect{149, 149, 1.5, 1.5}, {}, true},
        {{150, 150}, Rect{140, 140, 20, 0.5}, {menu}, false},
        {{150, 150}, std::nullopt, {}, false},
        {{150, -150}, Rect{100, -200, 100, 100}, {}, true},   // on the screen above
        {{5000, 150}, Rect{4000, 100, 2000, 200}, {}, false}, // inside the window, off screen
        {{kNaN, 150}, window, {}, false},
        {{150, -kInf}, window, {}, false},
    };
    for (const auto &c : cases) {
        auto got = CursorPlacement::point(c.p, c.window, c.menus, layout);
        EXPECT_EQ(got.has_value(), c.shown) << c.p.x << "," << c.p.y;
        // The optional is read only when it holds a value; a wrongly missing result has already
        // been reported by the line above.
        if (got) {
            EXPECT_EQ(*got, c.p);
        }
    }
    // An absent point gives no cursor even though the window is valid.
    EXPECT_EQ(CursorPlacement::point(std::optional<Point>{}, window, noMenus, layout),
              std::nullopt);
}

// The centre of an element goes through the same window and screen checks as a plain point: {200,
// 200, 50, 20} gives {225, 210}, which lies inside the window.
TEST(CursorPlacement, CenterOfElement) {
    ScreenLayout layout = threeScreens();
    Rect window{100, 100, 400, 300};
    std::vector<Rect> none;
    EXPECT_EQ(CursorPlacement::center(Rect{200, 200, 50, 20}, window, none, layout),
              (Point{225, 210}));
    EXPECT_EQ(CursorPlacement::center(std::nullopt, window, none, layout), std::nullopt);
    // An element without width is refused, although its computed centre {200, 210} would lie
    // inside the window.
    EXPECT_EQ(CursorPlacement::center(Rect{200, 200, 0, 20}, window, none, layout), std::nullopt);
    EXPECT_EQ(CursorPlacement::center(Rect{kInf, 200, 10, 20}, window, none, layout), std::nullopt);
    // The element lies outside the window: no cursor there.
    EXPECT_EQ(CursorPlacement::center(Rect{700, 200, 50, 20}, window, none, layout), std::nullopt);
}

// The resting place is tried in a fixed order: centre of the focused element, current point,
// centre of the visible part of the window. A candidate outside the window is passed over, so a
// focus centre of {720, 130} gives way to {300, 300}. Without a visible window there is no resting
// place, even if a current point exists.
TEST(CursorPlacement, RestingFallsBackInOrder) {
    ScreenLayout layout({{0, 0, 1000, 800}});
    Rect window{100, 100, 400, 300};
    struct Case {
        const char *name;
        std::optional<Rect> focused;
        std::optional<Point> current;
        std::optional<Rect> window;
        std::optional<Point> rest;
    } cases[] = {
        {"focused", Rect{120, 120, 40, 20}, Point{300, 300}, window, Point{140, 130}},
        {"focused outside window", Rect{700, 120, 40, 20}, Point{300, 300}, window,
         Point{300, 300}},
        {"current outside window", std::nullopt, Point{900, 700}, window, Point{300, 250}},
        {"empty focus frame", Rect{120, 120, 0, 20}, std::nullopt, window, Point{300, 250}},
        {"window partly off screen", std::nullopt, std::nullopt, Rect{800, 100, 400, 200},
         Point{900, 200}},
        {"window off screen", std::nullopt, Point{5, 5}, Rect{2000, 100, 400, 200}, std::nullopt},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"no window, current only", std::nullopt, Point{5, 5}, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CursorPlacement::resting(c.focused, c.current, c.window, layout), c.rest)
            << c.name;
}

// A rectangle counts as covered when the covering rectangles together hide the part of it that
// lies on a screen. With an empty screen list nothing is left out as off screen. A rectangle
// entirely off screen has nothing left to hide and is covered, while an empty one is not.
TEST(WindowCoverage, SamplesTheGrid) {
    // The window is 900 wide, so a cover 810 wide leaves exactly the last tenth free. Sampling too
    // coarse to reach that strip would wrongly report full cover.
    Rect win{100, 100, 900, 450};
    std::vector<Rect> screens{{0, 0, 1440, 900}};
    struct Case {
        const char *name;
        Rect rect;
        std::vector<Rect> by;
        std::vector<Rect> screens;
        bool covered;
    } cases[] = {
        {"equal cover", win, {win}, screens, true},
        {"rightmost tenth left out", win, {{100, 100, 810, 450}}, screens, false},
        {"two covers together", win, {{100, 100, 450, 450}, {550, 100, 450, 450}}, screens, true},
        {"half off screen, on-screen half covered",
         {1000, 100, 880, 300},
         {{1000, 100, 440, 300}},
         screens,
         true},
        {"no screens, all covered", win, {win}, {}, true},
        {"no screens, nothing covers", win, {}, {}, false},
        {"entirely off screen", {2000, 0, 100, 100}, {}, screens, true},
        {"empty rectangle", {100, 100, 0, 50}, {win}, screens, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WindowCoverage::isFullyCovered(c.rect, c.by, c.screens), c.covered) << c.name;
}

// The notice is centred on the full frame, and its top sits one gap below the top of the visible
// area. In AppKit terms that gives x = (1440 - 300) / 2 = 570 and y = 875 - 40 - 8 = 827.
TEST(NoticeLayout, CentredBelowTheMenuBar) {
    EXPECT_EQ(NoticeLayout::origin({300, 40}, {0, 0, 1440, 900}, {0, 0, 1440, 875}, 8),
              (Point{570, 827}));
    // An odd width gives 570.5, which rounds to 571; on the screen to the left, -1441 + 570.5 =
    // -870.5 becomes -871.
    EXPECT_EQ(NoticeLayout::origin({300, 40}, {0, 0, 1441, 900}, {0, 0, 1441, 875}, 8),
              (Point{571, 827}));
    // Halves round away from zero on a screen left of the primary one too.
    EXPECT_EQ(NoticeLayout::origin({300, 40}, {-1441, 0, 1441, 900}, {-1441, 0, 1441, 875}, 6),
              (Point{-871, 829}));
}

// Making a point and labelling it treat bad numbers differently. A missing or non-finite
// coordinate yields no point at all, whereas a label always has to produce text and writes 0
// instead. Both limit finite values to 100000 in either direction.
TEST(ScreenPoint, MakeAndLabel) {
    struct Make {
        std::optional<double> x, y;
        std::optional<Point> p;
    } makes[] = {
        {10.5, -3, Point{10.5, -3}}, {-1e9, 2e9, Point{-100000, 100000}}, {kInf, 0, std::nullopt},
        {0, kNaN, std::nullopt},     {std::nullopt, 5, std::nullopt},
    };
    for (const auto &c : makes)
        EXPECT_EQ(ScreenPoint::make(c.x, c.y), c.p);
    EXPECT_EQ(ScreenPoint::coordinate(std::nullopt), std::nullopt);
    EXPECT_EQ(ScreenPoint::coordinate(-250000.0), -100000);

    // Label values are cut toward zero, not rounded: 120.7 becomes 120, and -0.9 becomes a plain 0
    // without a minus sign.
    struct Label {
        Point p;
        const char *text;
    } labels[] = {
        {{-0.9, 250000}, "0, 100000"},
        {{120.7, 45.2}, "120, 45"},
        {{12.7, -3.2}, "12, -3"},
        {{kNaN, -kInf}, "0, 0"},
    };
    for (const auto &c : labels)
        EXPECT_EQ(ScreenPoint::label(c.p), c.text);
}

// With a margin of 8 the free area runs from 8 up to, but not including, 1432 across and 892 down.
// The limits are uneven on purpose of the half-open rule: 8 is free while 1432 is blocked. Points
// on no screen and NaN are blocked as well.
TEST(ScreenEdges, BlockedNearEdges) {
    std::vector<Rect> one{{0, 0, 1440, 900}};
    struct Case {
        Point p;
        bool blocked;
    } cases[] = {
        {{8, 8}, false},       {{7.9, 100}, true}, {{1432, 100}, true}, {{1431.9, 100}, false},
        {{100, 891.9}, false}, {{100, 892}, true}, {{2000, 100}, true}, {{kNaN, 100}, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ScreenEdges::blocked(c.p, one, ScreenEdges::margin), c.blocked)
            << c.p.x << "," << c.p.y;
    // The seam between two screens counts as an edge of the screen holding the point.
    std::vector<Rect> two{{0, 0, 1440, 900}, {1440, 0, 1440, 900}};
    // 1436 is 4 points before the seam at 1440 and 1444 is 4 points after it, so both are blocked.
    // 1450 is 10 points into the second screen and passes.
    EXPECT_TRUE(ScreenEdges::blocked({1436, 400}, two, 8));
    EXPECT_TRUE(ScreenEdges::blocked({1444, 400}, two, 8));
    EXPECT_FALSE(ScreenEdges::blocked({1450, 400}, two, 8));
    // The coordinates appear cut toward zero, as in the point label, and the rest of the sentence
    // has to match character for character.
    EXPECT_EQ(ScreenEdges::refusal({12.7, -3.2}),
              "Bei 12, -3 ist der Rand des Bildschirms (aktive Ecken, Dock, Menüleiste) — dorthin "
              "bewegt Tarnd die Maus nie. Nichts ausgeführt.");
}

// The result is a place to move to, so an empty optional means "leave the pointer alone". It is
// returned both when the pointer is already inside and when there is no usable window.
TEST(SessionPointer, MovesIntoTheWindowOnlyWhenOutside) {
    Rect win{100, 100, 200, 100};
    EXPECT_EQ(SessionPointer::target({150, 150}, win), std::nullopt);
    // The point on the maximum corner counts as outside and is sent to the centre: 100 + 200 / 2 =
    // 200 and 100 + 100 / 2 = 150.
    EXPECT_EQ(SessionPointer::target({300, 200}, win), (Point{200, 150})); // maximum edge
    EXPECT_EQ(SessionPointer::target({0, 0}, win), (Point{200, 150}));
    EXPECT_EQ(SessionPointer::target({0, 0}, std::nullopt), std::nullopt);
    EXPECT_EQ(SessionPointer::target({0, 0}, Rect{100, 100, 0, 100}), std::nullopt);
}

// The Dock's edge is inferred from how far the visible area is inset from the frame, unless an
// orientation is given, which then decides. These areas have y growing downwards, so the inset of
// 25 at the top is not a Dock edge. For the first row the bottom inset is 900 - (25 + 805) = 70.
TEST(DockStrip, EdgesAndContains) {
    Rect frame{0, 0, 1440, 900};
    using E = DockEdge;
    struct Case {
        Rect visible;
        std::optional<DockEdge> orientation;
        // Order matters in this comparison. Ties go to bottom before left before right, and when
        // no inset reaches 1 point all three edges are returned, because the Dock could be at any
        // of them.
        std::vector<DockEdge> edges;
    } cases[] = {
        {{0, 25, 1440, 805}, std::nullopt, {E::bottom}},
        {{80, 25, 1360, 875}, std::nullopt, {E::left}},
        {{0, 25, 1360, 875}, std::nullopt, {E::right}},
        {{80, 25, 1280, 875}, std::nullopt, {E::left}},   // equal left and right
        {{80, 25, 1360, 795}, std::nullopt, {E::bottom}}, // equal bottom and left
        {{0, 25, 1440, 875}, std::nullopt, {E::bottom, E::left, E::right}},
        {{0, 25, 1440, 875}, E::right, {E::right}},
        {{0, 25, 1440, 874.5}, std::nullopt, {E::bottom, E::left, E::right}}, // under 1 pt
    };
    for (const auto &c : cases)
        EXPECT_EQ(DockStrip{c.orientation}.edges({frame, c.visible}), c.edges);

    // The strip is deeper than the visible inset: this Dock takes 70 points, yet the strip starts
    // at y = 600, which is 300 above the bottom edge. The left Dock below likewise gets 300 points
    // rather than its inset of 80.
    ScreenArea bottomDock{frame, {0, 25, 1440, 805}};
    EXPECT_TRUE(DockStrip{}.contains({10, 600}, bottomDock));
    EXPECT_FALSE(DockStrip{}.contains({10, 599.9}, bottomDock));
    ScreenArea leftDock{frame, {80, 25, 1360, 875}};
    EXPECT_TRUE(DockStrip{}.contains({299.9, 10}, leftDock));
    EXPECT_FALSE(DockStrip{}.contains({300, 10}, leftDock));

    EXPECT_EQ(dockEdgeFromRaw("left"), E::left);
    // Raw names are matched case-sensitively, and an unknown one gives no edge rather than a
    // default.
    EXPECT_EQ(dockEdgeFromRaw("Left"), std::nullopt);
    EXPECT_EQ(rawValue(E::right), "right");
}

// Converting a double outside the range of long long is undefined in C++, so large values are
// limited to 9.2e18 in either direction, just inside the type's maximum of about 9.223e18. NaN has
// no nearest number and becomes 0.
TEST(WholeNumber, CutsTowardZeroAndNeverOverflows) {
    struct Case {
        double in;
        long long out;
    } cases[] = {
        {12.9, 12},
        {-12.9, -12},
        {0.0, 0},
        {std::nan(""), 0},
        {1e300, 9200000000000000000LL},
        {-1e300, -9200000000000000000LL},
        {std::numeric_limits<double>::infinity(), 9200000000000000000LL},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tarn::core::wholeNumber(c.in), c.out) << c.in;
}

} // namespace screens_test
