#pragma once

#include <algorithm>
#include <cmath>
#include <optional>

namespace tarn::core {

// Points, sizes and rectangles in points, as the window server and accessibility report them.
// A rectangle may carry a negative width or height; the min/max accessors standardise it.
struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
    bool isFinite() const { return std::isfinite(x) && std::isfinite(y); }
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;

    double minX() const { return width >= 0 ? x : x + width; }
    double maxX() const { return width >= 0 ? x + width : x; }
    double minY() const { return height >= 0 ? y : y + height; }
    double maxY() const { return height >= 0 ? y + height : y; }
    double midX() const { return (minX() + maxX()) / 2; }
    double midY() const { return (minY() + maxY()) / 2; }
    double absWidth() const { return std::abs(width); }
    double absHeight() const { return std::abs(height); }
    Point center() const { return {midX(), midY()}; }

    // The same rectangle with a non-negative width and height.
    Rect standardized() const { return {minX(), minY(), absWidth(), absHeight()}; }

    // Half-open: a point on the minimum edges is inside, on the maximum edges outside.
    bool contains(Point p) const {
        return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
    }

    // Grown by dx and dy on each side (shrunk for negative values).
    Rect insetBy(double dx, double dy) const {
        Rect s = standardized();
        return {s.x + dx, s.y + dy, s.width - 2 * dx, s.height - 2 * dy};
    }

    // The common part; absent when the rectangles do not meet. Rectangles that only touch give a
    // piece of zero width or height.
    std::optional<Rect> intersection(const Rect& o) const {
        double x0 = std::max(minX(), o.minX());
        double y0 = std::max(minY(), o.minY());
        double x1 = std::min(maxX(), o.maxX());
        double y1 = std::min(maxY(), o.maxY());
        if (!(x0 <= x1) || !(y0 <= y1)) return std::nullopt;
        return Rect{x0, y0, x1 - x0, y1 - y0};
    }
};

} // namespace tarn::core
