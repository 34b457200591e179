#pragma once

// A Cairo drawing surface in points with the platform's layered shadows: a layer is drawn on its
// own, and when it ends its alpha, blurred and tinted, is laid under it. Cairo has no shadows of
// its own.

#include "helper/presence/AgentLook.h"
#include "platform/Geometry.h"

#include <cairo.h>

#include <cstdint>
#include <vector>

namespace tarn::helper::presence {

struct Shadow {
    // Offset in points, y downwards on screen.
    double dx = 0, dy = 0;
    // The platform's blur radius in points (a Gaussian of half that deviation).
    double blur = 0;
    Color color;
};

// The shadow colour of the cursor's shapes.
inline Color shadowColor(double alpha) {
    return Color::rgb255(20, 12, 40, alpha);
}

// A part of a picture drawn once on a transparent canvas and cut to the pixels it covers; laid
// onto later canvases of the same size and scale at the same place, it saves drawing it again.
class Sprite {
public:
    Sprite() = default;
    ~Sprite();
    Sprite(Sprite &&other) noexcept;
    Sprite &operator=(Sprite &&other) noexcept;
    Sprite(const Sprite &) = delete;
    Sprite &operator=(const Sprite &) = delete;

    bool empty() const { return surface_ == nullptr; }
    std::size_t bytes() const;

private:
    friend class Canvas;
    cairo_surface_t *surface_ = nullptr;
    int x_ = 0, y_ = 0; // top-left in canvas pixels
};

class Canvas {
public:
    // A transparent surface of width × height points at `scale` pixels per point.
    Canvas(double width, double height, double scale);
    ~Canvas();
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;

    bool ok() const { return ok_; }
    double scale() const { return scale_; }
    int pixelWidth() const { return width_; }
    int pixelHeight() const { return height_; }
    // The context to draw into: the innermost open layer's, in the canvas's points.
    cairo_t *cr() const { return levels_.back().cr; }
    cairo_surface_t *surface() const { return levels_.front().surface; }

    // Clears everything; no layer may be open.
    void clear();
    // Opens a layer whose drawing stays inside `box` (points, before any transform of the
    // caller). The layer starts with the current transform of the level it opens on.
    void beginLayer(const Shadow &shadow, const platform::Rect &box);
    // Lays the layer's shadow and then the layer onto the level below.
    void endLayer();

    // The pixels drawn so far, cut to what they cover; no layer may be open.
    Sprite sprite() const;
    // Lays a sprite made on a canvas of this size and scale over what is drawn (no layer open).
    void paint(const Sprite &sprite);

    // The picture as straight (not premultiplied) RGBA.
    platform::Image image() const;

private:
    struct Level {
        cairo_surface_t *surface = nullptr;
        cairo_t *cr = nullptr;
        int x = 0, y = 0; // top-left in canvas pixels
        Shadow shadow;
    };
    int width_ = 0, height_ = 0;
    double scale_ = 1;
    bool ok_ = false;
    std::vector<Level> levels_;
    std::vector<float> scratch_;
};

// Blurs an 8-bit alpha plane in place with a Gaussian of deviation `sigma` (pixels).
void blurAlpha(std::uint8_t *alpha, int width, int height, int stride, double sigma,
               std::vector<float> &scratch);

// Straight RGBA into a premultiplied Cairo image surface (owned by the caller).
cairo_surface_t *surfaceFromImage(const platform::Image &image);
// A premultiplied Cairo image surface into straight RGBA.
platform::Image imageFromSurface(cairo_surface_t *surface);
// The same into `out`, whose buffer is reused when it is large enough.
void imageFromSurface(cairo_surface_t *surface, platform::Image &out);

} // namespace tarn::helper::presence
