#pragma once

#include <cstdint>
#include <vector>

namespace tarn::platform {

// Plain geometry in points. Unless a function says otherwise, coordinates are global with the
// origin at the top left of the primary screen and y growing downwards.
struct Point {
    double x = 0, y = 0;
    friend bool operator==(const Point &, const Point &) = default;
};

struct Size {
    double width = 0, height = 0;
    friend bool operator==(const Size &, const Size &) = default;
};

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Rect &, const Rect &) = default;

    Point origin() const { return {x, y}; }
    Size size() const { return {width, height}; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    // Minimum edges belong to the rectangle, maximum edges do not.
    bool contains(Point p) const { return p.x >= x && p.y >= y && p.x < maxX() && p.y < maxY(); }
    bool intersects(const Rect &o) const {
        return x < o.maxX() && o.x < maxX() && y < o.maxY() && o.y < maxY();
    }
};

// A text range in UTF-16 code units.
struct Range {
    std::int64_t location = 0, length = 0;
    friend bool operator==(const Range &, const Range &) = default;
};

// Straight RGBA pixels, 8 bits per channel, rows top to bottom without padding.
// The byte order of a pixel: straight red, green, blue, alpha; or, as a screen capture comes,
// an opaque picture's blue, green, red and an unused byte (the other way round on big-endian
// machines), which an encoder takes as it is.
enum class PixelOrder : std::uint8_t { rgba, bgrx, xrgb };

struct Image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba; // four bytes a pixel, in `order`
    PixelOrder order = PixelOrder::rgba;

    bool empty() const { return width <= 0 || height <= 0; }
    const std::uint8_t *pixel(int px, int py) const {
        return rgba.data() + (static_cast<std::size_t>(py) * width + px) * 4;
    }
};

} // namespace tarn::platform
