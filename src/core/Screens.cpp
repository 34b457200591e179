/*
 * Geometry rules for screens, windows, the pointer and the Dock. ScreenLayout converts the screen
 * frames once in its constructor, and its point and window queries then work on the converted
 * copies. CursorPlacement asks it whether a point is on a screen before testing the window and
 * menus. The Dock, edge and coverage helpers take their screens as arguments instead and use no
 * layout.
 */
#include "core/Screens.h"

#include <algorithm>
#include <cmath>

namespace tarn::core {

std::optional<Rect> intersection(const Rect &a, const Rect &b) {
    double x0 = std::max(a.minX(), b.minX());
    double y0 = std::max(a.minY(), b.minY());
    double x1 = std::min(a.maxX(), b.maxX());
    double y1 = std::min(a.maxY(), b.maxY());
    // Rectangles that only touch give a piece of zero size, not an empty result: x ranges 0..10
    // and 10..20 yield width 0. A caller that needs an area must test for it, as visibleCenter
    // does.
    if (!(x0 <= x1) || !(y0 <= y1)) return std::nullopt;
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

ScreenLayout::ScreenLayout(std::vector<Rect> screens) : screens_(std::move(screens)) {
    const Rect *primary = nullptr;
    for (const Rect &s : screens_)
        if (s.x == 0 && s.y == 0) {
            primary = &s;
            break;
        }
    // Without a screen at the origin the first one stands in; with no screens the height is 0 and
    // lookups find nothing.
    if (!primary && !screens_.empty()) primary = &screens_.front();
    primaryHeight_ = primary ? primary->absHeight() : 0;
    cgScreens_.reserve(screens_.size());
    for (const Rect &s : screens_)
        cgScreens_.push_back(toCG(s));
}

std::optional<int> ScreenLayout::screenIndex(Point cg) const {
    for (std::size_t i = 0; i < cgScreens_.size(); ++i)
        if (cgScreens_[i].contains(cg)) return static_cast<int>(i);
    return std::nullopt;
}

bool ScreenLayout::isOnScreen(Point cg) const {
    return std::isfinite(cg.x) && std::isfinite(cg.y) && screenIndex(cg).has_value();
}

std::optional<Point> ScreenLayout::visibleCenter(const Rect &cg) const {
    if (!(cg.absWidth() > 0) || !(cg.absHeight() > 0)) return std::nullopt;
    std::optional<Rect> best;
    double bestArea = 0;
    for (const Rect &s : cgScreens_) {
        auto piece = intersection(cg, s);
        if (!piece || !(piece->width > 0) || !(piece->height > 0)) continue;
        double area = piece->width * piece->height;
        // The largest visible piece wins, and a tie keeps the earlier screen. A window from x =
        // 900 to 1300 over screens 0..1000 and 1000..2000 has pieces 100 and 300 wide, so at equal
        // height the centre is taken at x = 1150.
        if (!best || area > bestArea) {
            best = piece;
            bestArea = area;
        }
    }
    if (!best) return std::nullopt;
    return Point{best->midX(), best->midY()};
}

std::optional<Point> CursorPlacement::point(Point p, const std::optional<Rect> &window,
                                            const std::vector<Rect> &menus,
                                            const ScreenLayout &layout) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    // Being on a screen is required but not enough; the point must also lie in the window or a
    // menu.
    if (!layout.screenIndex(p)) return std::nullopt;
    // Some apps report frames of 1 pt or less; such a frame proves nothing.
    auto usable = [](const Rect &r) { return r.absWidth() > 1 && r.absHeight() > 1; };
    if (window && usable(*window) && window->contains(p)) return p;
    for (const Rect &m : menus)
        if (usable(m) && m.contains(p)) return p;
    return std::nullopt;
}

std::optional<Point> CursorPlacement::point(const std::optional<Point> &p,
                                            const std::optional<Rect> &window,
                                            const std::vector<Rect> &menus,
                                            const ScreenLayout &layout) {
    if (!p) return std::nullopt;
    return point(*p, window, menus, layout);
}

namespace {
// An element frame whose centre can be used: positive size and a finite origin.
bool usableFrame(const Rect &r) {
    return r.absWidth() > 0 && r.absHeight() > 0 && std::isfinite(r.minX()) &&
           std::isfinite(r.minY());
}
} // namespace

std::optional<Point> CursorPlacement::center(const std::optional<Rect> &of,
                                             const std::optional<Rect> &window,
                                             const std::vector<Rect> &menus,
                                             const ScreenLayout &layout) {
    if (!of || !usableFrame(*of)) return std::nullopt;
    return point(Point{of->midX(), of->midY()}, window, menus, layout);
}

// Tries the focused element, then the current pointer, then the centre of the window's visible
// part, each held to the same test by point. As no menus are passed, a missing window or one with
// a side of 1 pt or less always gives nullopt.
std::optional<Point> CursorPlacement::resting(const std::optional<Rect> &focused,
                                              const std::optional<Point> &current,
                                              const std::optional<Rect> &window,
                                              const ScreenLayout &layout) {
    static const std::vector<Rect> noMenus;
    if (focused && usableFrame(*focused))
        if (auto p = point(Point{focused->midX(), focused->midY()}, window, noMenus, layout))
            return p;
    if (current)
        if (auto p = point(*current, window, noMenus, layout)) return p;
    if (window)
        if (auto c = layout.visibleCenter(*window)) return point(*c, window, noMenus, layout);
    return std::nullopt;
}

bool WindowCoverage::isFullyCovered(const Rect &rect, const std::vector<Rect> &by,
                                    const std::vector<Rect> &screens) {
    double width = rect.absWidth();
    double height = rect.absHeight();
    if (!(width > 0) || !(height > 0)) return false;
    // Coverage is judged at the centres of a 9 by 9 grid: a rectangle 90 wide is sampled at x
    // offsets 5, 15 and so on up to 85. Points off all given screens are skipped, so a rectangle
    // with none on a screen counts as covered; an empty screen list skips nothing.
    for (int i = 0; i < 9; ++i) {
        for (int j = 0; j < 9; ++j) {
            Point p{rect.minX() + (j + 0.5) * width / 9, rect.minY() + height * (i + 0.5) / 9};
            if (!screens.empty() && std::none_of(screens.begin(), screens.end(),
                                                 [&](const Rect &s) { return s.contains(p); }))
                continue;
            if (std::none_of(by.begin(), by.end(), [&](const Rect &c) { return c.contains(p); }))
                return false;
        }
    }
    return true;
}

// Centred on the full screen, but set `gap` above the lower end of the visible area, with y
// growing downward: visible.maxY() = 800, height 50 and gap 20 give y = 730.
Point NoticeLayout::origin(Size size, const Rect &screen, const Rect &visible, double gap) {
    return {std::round(screen.midX() - size.width * 0.5),
            std::round(visible.maxY() - size.height - gap)};
}

std::optional<DockEdge> dockEdgeFromRaw(std::string_view raw) {
    if (raw == "bottom") return DockEdge::bottom;
    if (raw == "left") return DockEdge::left;
    if (raw == "right") return DockEdge::right;
    return std::nullopt;
}

std::string_view rawValue(DockEdge edge) {
    switch (edge) {
    case DockEdge::bottom:
        return "bottom";
    case DockEdge::left:
        return "left";
    case DockEdge::right:
        return "right";
    }
    return "bottom";
}

std::vector<DockEdge> DockStrip::edges(const ScreenArea &screen) const {
    double bottom = screen.frame.maxY() - screen.visible.maxY();
    double left = screen.visible.minX() - screen.frame.minX();
    double right = screen.frame.maxX() - screen.visible.maxX();
    double largest = std::max({bottom, left, right});
    // The largest inset marks the Dock's edge, and less than 1 pt counts as none. On equal insets
    // bottom wins over either side, and left over right. A frame ending at y = 900 with a visible
    // area ending at 830 has a bottom inset of 70.
    if (largest >= 1) {
        if (right > bottom && right > left) return {DockEdge::right};
        if (left > bottom) return {DockEdge::left};
        return {DockEdge::bottom};
    }
    // The Dock hides or sits on another screen: trust the preference, else any edge.
    if (orientation) return {*orientation};
    return {DockEdge::bottom, DockEdge::left, DockEdge::right};
}

bool DockStrip::contains(Point p, const ScreenArea &screen) const {
    const Rect &f = screen.frame;
    // Each edge is tested on its inner side only, so the caller must pass the screen that holds
    // the point. With maxY() = 900 and a width of 80, y = 820 is inside and 819 is not.
    for (DockEdge e : edges(screen)) {
        switch (e) {
        case DockEdge::bottom:
            if (p.y >= f.maxY() - width) return true;
            break;
        case DockEdge::left:
            if (p.x < f.minX() + width) return true;
            break;
        case DockEdge::right:
            if (p.x >= f.maxX() - width) return true;
            break;
        }
    }
    return false;
}

std::optional<double> ScreenPoint::coordinate(const std::optional<double> &v) {
    if (!v || !std::isfinite(*v)) return std::nullopt;
    // A finite value beyond the range is pulled to its end rather than refused.
    return std::clamp(*v, -limit, limit);
}

std::optional<Point> ScreenPoint::make(const std::optional<double> &x,
                                       const std::optional<double> &y) {
    auto cx = coordinate(x);
    auto cy = coordinate(y);
    if (!cx || !cy) return std::nullopt;
    return Point{*cx, *cy};
}

std::string ScreenPoint::label(Point p) {
    auto whole = [](double v) -> long long {
        if (!std::isfinite(v)) return 0;
        // Clamped before the cast, because converting a double outside the range of long long is
        // undefined. Within the limit, trunc cuts toward zero: 12.9 gives 12 and -3.7 gives -3.
        return static_cast<long long>(std::trunc(std::clamp(v, -limit, limit)));
    };
    return std::to_string(whole(p.x)) + ", " + std::to_string(whole(p.y));
}

bool ScreenEdges::blocked(Point p, const std::vector<Rect> &screens, double margin) {
    // A point that cannot be placed, not finite or on no screen, counts as blocked. On a screen
    // from x = 0 to 1000 with margin 5, and y well inside, x = 5 and 994 are free while 4 and 995
    // are blocked.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return true;
    for (const Rect &s : screens) {
        if (!s.contains(p)) continue;
        // Only the first screen that holds the point counts, so a seam is an edge too.
        return p.x < s.minX() + margin || p.x >= s.maxX() - margin || p.y < s.minY() + margin ||
               p.y >= s.maxY() - margin;
    }
    return true;
}

std::string ScreenEdges::refusal(Point p) {
    return "Bei " + ScreenPoint::label(p) +
           " ist der Rand des Bildschirms (aktive Ecken, Dock, Menüleiste) — dorthin bewegt Tarnd "
           "die Maus nie. Nichts ausgeführt.";
}

std::optional<Point> SessionPointer::target(Point pointer, const std::optional<Rect> &window) {
    if (!window || !(window->absWidth() > 0) || !(window->absHeight() > 0)) return std::nullopt;
    // Empty here means no move is needed, which callers cannot tell from a missing window.
    // Otherwise the target is the window's centre, with no check that it lies on a screen.
    if (window->contains(pointer)) return std::nullopt;
    return Point{window->midX(), window->midY()};
}

} // namespace tarn::core
