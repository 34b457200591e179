#pragma once

#include <algorithm>
#include <cmath>

namespace tarn::core {

// A coordinate as a whole number, cut toward zero. Frames come from other apps: NaN counts as 0
// and values beyond the 64-bit range are held at its ends instead of overflowing.
inline long long wholeNumber(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return 9200000000000000000LL;
    if (v <= -9.2e18) return -9200000000000000000LL;
    return static_cast<long long>(v);
}

// A point in one coordinate space chosen by the caller (usually global display coordinates,
// origin top-left, y downwards).
struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point &, const Point &) = default;
};

// A rectangle as the platform reports it: origin and size; the size may be negative until
// standardized(). Containment follows the platform: minimum edges inside, maximum edges outside.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const Rect &, const Rect &) = default;

    double minX() const { return std::min(x, x + width); }
    double minY() const { return std::min(y, y + height); }
    double maxX() const { return std::max(x, x + width); }
    double maxY() const { return std::max(y, y + height); }
    double midX() const { return (minX() + maxX()) / 2; }
    double midY() const { return (minY() + maxY()) / 2; }
    // Absolute extents.
    double absWidth() const { return std::fabs(width); }
    double absHeight() const { return std::fabs(height); }

    // The same rectangle with a non-negative size.
    Rect standardized() const { return Rect{minX(), minY(), absWidth(), absHeight()}; }
    bool isEmpty() const {
        return width == 0 || height == 0 || std::isnan(width) || std::isnan(height);
    }
    bool contains(Point p) const {
        return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
    }
};

} // namespace tarn::core
