#pragma once

#include "core/Geometry.h"

#include <optional>
#include <string>
#include <vector>

namespace tarn::core {

// A width and a height in points.
struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size &, const Size &) = default;
};

// The common part of two rectangles; absent when they do not meet (rectangles that only touch
// give a piece of zero width or height).
std::optional<Rect> intersection(const Rect &a, const Rect &b);

// The screens in AppKit coordinates (origin bottom-left of the primary screen, y upwards) and
// the flip to the global display coordinates of events and accessibility (origin top-left of
// the primary screen, y downwards), called CG below.
class ScreenLayout {
public:
    ScreenLayout() = default;
    explicit ScreenLayout(std::vector<Rect> screens);

    // Full frames in AppKit coordinates, in the system's screen order.
    const std::vector<Rect> &screens() const { return screens_; }
    // Height of the primary screen: the first one at origin (0, 0), else the first one.
    double primaryHeight() const { return primaryHeight_; }

    // The same flip both ways: (x, primaryHeight − y).
    Point toCG(Point p) const { return {p.x, primaryHeight_ - p.y}; }
    Point toAppKit(Point p) const { return toCG(p); }
    Rect toCG(const Rect &r) const {
        return {r.minX(), primaryHeight_ - r.maxY(), r.absWidth(), r.absHeight()};
    }
    Rect toAppKit(const Rect &r) const { return toCG(r); }

    // Every screen frame in CG coordinates, in list order.
    const std::vector<Rect> &cgScreens() const { return cgScreens_; }
    // The first screen whose CG frame contains the point.
    std::optional<int> screenIndex(Point cg) const;
    bool isOnScreen(Point cg) const;
    // Centre of the largest part of a CG rectangle that lies on one screen.
    std::optional<Point> visibleCenter(const Rect &cg) const;

    friend bool operator==(const ScreenLayout &a, const ScreenLayout &b) {
        return a.screens_ == b.screens_;
    }

private:
    std::vector<Rect> screens_;
    std::vector<Rect> cgScreens_;
    double primaryHeight_ = 0;
};

// Where the agent cursor may be drawn for a step: on a screen and inside the target window or an
// open menu, so that it never points at something the step does not touch. CG coordinates.
struct CursorPlacement {
    static std::optional<Point> point(Point p, const std::optional<Rect> &window,
                                      const std::vector<Rect> &menus, const ScreenLayout &layout);
    static std::optional<Point> point(const std::optional<Point> &p,
                                      const std::optional<Rect> &window,
                                      const std::vector<Rect> &menus, const ScreenLayout &layout);
    static std::optional<Point> center(const std::optional<Rect> &of,
                                       const std::optional<Rect> &window,
                                       const std::vector<Rect> &menus, const ScreenLayout &layout);
    // Where the cursor rests between steps.
    static std::optional<Point> resting(const std::optional<Rect> &focused,
                                        const std::optional<Point> &current,
                                        const std::optional<Rect> &window,
                                        const ScreenLayout &layout);
};

struct WindowCoverage {
    // Whether the covering rectangles hide the rectangle completely (sampled on a 9 × 9 grid;
    // parts beyond every screen need no cover). All rectangles in one coordinate space.
    static bool isFullyCovered(const Rect &rect, const std::vector<Rect> &by,
                               const std::vector<Rect> &screens);
};

struct NoticeLayout {
    // The banner's origin in AppKit coordinates: centred on the whole screen, `gap` points below
    // the top of the visible area.
    static Point origin(Size size, const Rect &screen, const Rect &visible, double gap);
};

// One screen in global top-left coordinates: the whole frame and the part without menu bar and
// Dock.
struct ScreenArea {
    Rect frame;
    Rect visible;
    friend bool operator==(const ScreenArea &, const ScreenArea &) = default;
};

enum class DockEdge { bottom, left, right };
std::optional<DockEdge> dockEdgeFromRaw(std::string_view raw);
std::string_view rawValue(DockEdge edge);

// The strip along the Dock's edge of a screen where the Dock may appear.
struct DockStrip {
    std::optional<DockEdge> orientation;
    static constexpr double width = 300;

    // The edge or edges where this screen's Dock is.
    std::vector<DockEdge> edges(const ScreenArea &screen) const;
    // Whether the point lies within `width` points of one of those edges.
    bool contains(Point p, const ScreenArea &screen) const;

    friend bool operator==(const DockStrip &, const DockStrip &) = default;
};

// The points agents send, checked and printed.
struct ScreenPoint {
    static constexpr double limit = 100000;
    // Absent for a missing or non-finite value, else clamped to ±limit.
    static std::optional<double> coordinate(const std::optional<double> &v);
    static std::optional<Point> make(const std::optional<double> &x,
                                     const std::optional<double> &y);
    // "x, y" as whole numbers, cut toward zero (non-finite prints as 0).
    static std::string label(Point p);
};

// Keeps the real pointer away from hot corners, Dock and menu bar.
struct ScreenEdges {
    static constexpr double margin = 8;
    static bool blocked(Point p, const std::vector<Rect> &screens, double margin);
    static std::string refusal(Point p);
};

struct SessionPointer {
    // Where the pointer goes when a visible session starts: the window's centre, unless it is
    // already inside the window.
    static std::optional<Point> target(Point pointer, const std::optional<Rect> &window);
};

} // namespace tarn::core
