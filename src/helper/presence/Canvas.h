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

} // namespace tarn::helper::presence
