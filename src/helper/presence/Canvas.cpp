/*
 * Draws with cairo onto a stack of ARGB32 surfaces and turns the result into sprites or plain
 * images. The root surface is at the bottom of the stack; beginLayer pushes a smaller one and
 * endLayer pops it, painting first its blurred shadow and then its content onto the level below.
 * Sprites are cut from the root and painted back onto it only while no layer is open. Cairo holds
 * premultiplied pixels and platform::Image straight ones, so the two conversions at the end
 * multiply or divide by alpha. Code that touches pixels directly flushes the surface first and
 * marks it dirty after writing.
 */
#include "helper/presence/Canvas.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

namespace tarn::helper::presence {

namespace {

// One pass of a box of 2r + 1 samples along a line of n values `step` apart; outside is 0.
void boxLine(const float *in, float *out, int n, int step, int r) {
    const float norm = 1.0f / static_cast<float>(2 * r + 1);
    float sum = 0;
    // The window around sample 0 reaches only r samples to the right, cut short when the line
    // itself is shorter.
    for (int i = 0; i <= std::min(r, n - 1); ++i)
        sum += in[i * step];
    for (int i = 0; i < n; ++i) {
        out[i * step] = sum * norm;
        // Slides the window from i to i + 1, so the cost does not depend on r. With r = 1 and the
        // input 3, 6, 9 the sums are 9, 18, 15 and the output 3, 6, 5. The dropped sample is read
        // after its output was written, so `in` and `out` must be different buffers.
        const int add = i + r + 1, drop = i - r;
        if (add < n) sum += in[add * step];
        if (drop >= 0) sum -= in[drop * step];
    }
}

// One pass of a sampled Gaussian along a line.
void kernelLine(const float *in, float *out, int n, int step, const std::vector<float> &k) {
    const int r = static_cast<int>(k.size()) / 2;
    for (int i = 0; i < n; ++i) {
        float sum = 0;
        // Cut to the line, so samples outside count as 0. The weights are not scaled up to make up
        // for them, and an opaque shape touching the edge fades there.
        const int lo = std::max(0, i - r), hi = std::min(n - 1, i + r);
        for (int j = lo; j <= hi; ++j)
            sum += in[j * step] * k[j - i + r];
        out[i * step] = sum;
    }
}

// Radii of three boxes whose succession approximates a Gaussian of deviation sigma.
std::array<int, 3> boxRadii(double sigma) {
    // The ideal common width of the three boxes is rarely an odd integer, so the odd widths on
    // either side of it are mixed. For sigma = 3 it is about 6.08, giving lower = 5 and upper = 7;
    // m is 1.5, count rounds to 2, and the widths 5, 5, 7 become the radii 2, 2, 3.
    const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const double m =
        (12 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9) / (-4.0 * lower - 4);
    const int count = static_cast<int>(std::lround(m));
    std::array<int, 3> radii{};
    for (int i = 0; i < 3; ++i)
        radii[i] = ((i < count ? lower : upper) - 1) / 2;
    return radii;
}

} // namespace

void blurAlpha(std::uint8_t *alpha, int width, int height, int stride, double sigma,
               std::vector<float> &scratch) {
    // Below this deviation the mask stays exactly as it was.
    if (sigma < 0.2 || width <= 0 || height <= 0) return;
    const std::size_t n = static_cast<std::size_t>(width) * height;
    // Two float planes: `a` holds the picture, `b` the result of the row pass. Floats keep
    // rounding errors from adding up between passes, and the caller's vector lets later blurs
    // reuse the allocation.
    scratch.resize(2 * n);
    float *a = scratch.data(), *b = scratch.data() + n;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            a[static_cast<std::size_t>(y) * width + x] = alpha[y * stride + x];
    if (sigma <= 2.5) {
        // Small blurs (outlines, hairline shadows) need the true curve; boxes would be coarse.
        const int r = static_cast<int>(std::ceil(3 * sigma));
        // For sigma = 1 the radius is 3 and the kernel has 7 weights. Dividing by their total
        // makes them add up to 1, so the inside of a large opaque area keeps its value.
        std::vector<float> k(2 * r + 1);
        float total = 0;
        for (int i = -r; i <= r; ++i)
            total += k[i + r] = static_cast<float>(std::exp(-(i * i) / (2 * sigma * sigma)));
        for (auto &v : k)
            v /= total;
        // Rows go from `a` to `b`, columns from `b` back to `a`, so each round ends in `a`, where
        // the next round or the copy below picks it up. In the column pass neighbouring samples
        // lie `width` apart.
        for (int y = 0; y < height; ++y)
            kernelLine(a + static_cast<std::size_t>(y) * width,
                       b + static_cast<std::size_t>(y) * width, width, 1, k);
        for (int x = 0; x < width; ++x)
            kernelLine(b + x, a + x, height, width, k);
    } else {
        // Three boxes each way: constant work per pixel whatever the radius.
        for (int r : boxRadii(sigma)) {
            if (r <= 0) continue;
            for (int y = 0; y < height; ++y)
                boxLine(a + static_cast<std::size_t>(y) * width,
                        b + static_cast<std::size_t>(y) * width, width, 1, r);
            for (int x = 0; x < width; ++x)
                boxLine(b + x, a + x, height, width, r);
        }
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float v = a[static_cast<std::size_t>(y) * width + x];
            // Adding a half before the cut rounds to nearest. The clamp catches small float errors
            // of the running sums, which could otherwise leave the byte range.
            alpha[y * stride + x] = static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
        }
}

Canvas::Canvas(double width, double height, double scale) : scale_(scale) {
    // Rounded up so that a partly covered pixel still exists: 10.1 units at scale 2 need 21
    // pixels.
    width_ = static_cast<int>(std::ceil(width * scale));
    height_ = static_cast<int>(std::ceil(height * scale));
    Level root;
    // An empty canvas still gets a surface of at least one pixel, so the context is real, but ok_
    // stays false and sprite() and paint() then do nothing.
    root.surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, width_), std::max(1, height_));
    root.cr = cairo_create(root.surface);
    ok_ = cairo_surface_status(root.surface) == CAIRO_STATUS_SUCCESS &&
          cairo_status(root.cr) == CAIRO_STATUS_SUCCESS && width_ > 0 && height_ > 0;
    cairo_scale(root.cr, scale, scale);
    levels_.push_back(root);
}

Canvas::~Canvas() {
    // Layers still open are released without being painted onto their parents.
    for (auto &level : levels_) {
        cairo_destroy(level.cr);
        cairo_surface_destroy(level.surface);
    }
}

void Canvas::clear() {
    // Open layers are ended the normal way, which frees them; what they paint onto the root is
    // wiped just after.
    while (levels_.size() > 1)
        endLayer();
    cairo_t *c = levels_.front().cr;
    // The operator is changed inside save and restore, so later drawing does not go on erasing.
    cairo_save(c);
    cairo_set_operator(c, CAIRO_OPERATOR_CLEAR);
    cairo_paint(c);
    cairo_restore(c);
}

void Canvas::beginLayer(const Shadow &shadow, const platform::Rect &box) {
    const Level &parent = levels_.back();
    Level layer;
    layer.shadow = shadow;
    // The box is taken in canvas units and mapped by scale_ alone, not by the parent's current
    // transform. Rounding goes outward: at scale 2 a box from 3.3 to 8.2 covers the pixels 6 to
    // 17. A box wholly outside the canvas ends as a surface of one pixel.
    layer.x = std::clamp(static_cast<int>(std::floor(box.x * scale_)), 0, width_);
    layer.y = std::clamp(static_cast<int>(std::floor(box.y * scale_)), 0, height_);
    const int right = std::clamp(static_cast<int>(std::ceil(box.maxX() * scale_)), 0, width_);
    const int bottom = std::clamp(static_cast<int>(std::ceil(box.maxY() * scale_)), 0, height_);
    layer.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, right - layer.x),
                                               std::max(1, bottom - layer.y));
    layer.cr = cairo_create(layer.surface);
    // The parent's transform, moved by the distance between the two surfaces' corners.
    cairo_matrix_t m;
    cairo_get_matrix(parent.cr, &m);
    // Both corners are in root pixels. With the parent at 10 and the layer at 30 the translation
    // falls by 20, so the same user coordinates land on the same canvas pixel. The new context
    // takes over only the transform, not the parent's clip or source.
    m.x0 += parent.x - layer.x;
    m.y0 += parent.y - layer.y;
    cairo_set_matrix(layer.cr, &m);
    levels_.push_back(layer);
}

void Canvas::endLayer() {
    // The root is never popped, so a call without an open layer has no effect.
    if (levels_.size() < 2) return;
    Level layer = levels_.back();
    levels_.pop_back();
    const Level &parent = levels_.back();
    cairo_surface_flush(layer.surface);
    const int lw = cairo_image_surface_get_width(layer.surface);
    const int lh = cairo_image_surface_get_height(layer.surface);
    const Shadow &s = layer.shadow;
    cairo_save(parent.cr);
    // Layer and mask are already in device pixels; the parent's transform would scale them a
    // second time.
    cairo_identity_matrix(parent.cr);
    if (s.color.alpha > 0) {
        // The deviation is half the blur, in pixels. The margin of three deviations gives the blur
        // room to run out: a blur of 8 at scale 2 gives sigma 8 and a margin of 25 pixels on each
        // side.
        const double sigma = s.blur / 2 * scale_;
        const int margin = static_cast<int>(std::ceil(3 * sigma)) + 1;
        cairo_surface_t *mask =
            cairo_image_surface_create(CAIRO_FORMAT_A8, lw + 2 * margin, lh + 2 * margin);
        // If the mask cannot be made, only the shadow is lost; the layer itself is still painted.
        if (cairo_surface_status(mask) == CAIRO_STATUS_SUCCESS) {
            cairo_surface_flush(mask);
            std::uint8_t *dst = cairo_image_surface_get_data(mask);
            const int dstStride = cairo_image_surface_get_stride(mask);
            const std::uint8_t *src = cairo_image_surface_get_data(layer.surface);
            const int srcStride = cairo_image_surface_get_stride(layer.surface);
            for (int y = 0; y < lh; ++y) {
                const auto *row = reinterpret_cast<const std::uint32_t *>(src + y * srcStride);
                std::uint8_t *out = dst + (y + margin) * dstStride + margin;
                // Alpha is the top byte of an ARGB32 pixel. Only the shape goes into the mask; the
                // colour comes from the shadow. New cairo surfaces start out zeroed, so the margin
                // around the copy is transparent.
                for (int x = 0; x < lw; ++x)
                    out[x] = static_cast<std::uint8_t>(row[x] >> 24);
            }
            blurAlpha(dst, lw + 2 * margin, lh + 2 * margin, dstStride, sigma, scratch_);
            cairo_surface_mark_dirty(mask);
            cairo_set_source_rgba(parent.cr, s.color.red, s.color.green, s.color.blue,
                                  s.color.alpha);
            // Stepping back by the margin puts the unblurred shape exactly under the layer before
            // the shadow's own offset, given in canvas units, is added.
            cairo_mask_surface(parent.cr, mask, layer.x - parent.x - margin + s.dx * scale_,
                               layer.y - parent.y - margin + s.dy * scale_);
        }
        cairo_surface_destroy(mask);
    }
    cairo_set_source_surface(parent.cr, layer.surface, layer.x - parent.x, layer.y - parent.y);
    cairo_paint(parent.cr);
    cairo_restore(parent.cr);
    cairo_destroy(layer.cr);
    cairo_surface_destroy(layer.surface);
}

Sprite::~Sprite() {
    if (surface_) cairo_surface_destroy(surface_);
}

// The source is left without a surface, so its destructor does not release the one that moved.
Sprite::Sprite(Sprite &&other) noexcept
    : surface_(std::exchange(other.surface_, nullptr)), x_(other.x_), y_(other.y_) {}

Sprite &Sprite::operator=(Sprite &&other) noexcept {
    // Without this check a self-move would destroy the surface and then keep the pointer to it.
    if (this != &other) {
        if (surface_) cairo_surface_destroy(surface_);
        surface_ = std::exchange(other.surface_, nullptr);
        x_ = other.x_;
        y_ = other.y_;
    }
    return *this;
}

std::size_t Sprite::bytes() const {
    if (!surface_) return 0;
    // Counts the stride, so any padding at the row ends is included.
    return static_cast<std::size_t>(cairo_image_surface_get_stride(surface_)) *
           cairo_image_surface_get_height(surface_);
}

Sprite Canvas::sprite() const {
    Sprite out;
    if (!ok_ || levels_.size() != 1) return out;
    cairo_surface_t *root = levels_.front().surface;
    cairo_surface_flush(root);
    const std::uint8_t *data = cairo_image_surface_get_data(root);
    const int stride = cairo_image_surface_get_stride(root);
    // Starts as an inverted box that the first drawn pixel turns into a real one; `right` still at
    // -1 means no pixel was found. Pixels at (5, 2) and (9, 4) give left 5, top 2 and a cut of 5
    // by 3.
    int left = width_, top = height_, right = -1, bottom = -1;
    for (int y = 0; y < height_; ++y) {
        const auto *row = reinterpret_cast<const std::uint32_t *>(data + y * stride);
        for (int x = 0; x < width_; ++x)
            if (row[x]) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                // Rows are visited in rising order, so the latest one with a drawn pixel is the
                // bottom.
                bottom = y;
            }
    }
    if (right < 0) return out; // nothing drawn
    const int w = right - left + 1, h = bottom - top + 1;
    cairo_surface_t *cut = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(cut) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(cut);
        return out;
    }
    cairo_surface_flush(cut);
    std::uint8_t *dst = cairo_image_surface_get_data(cut);
    const int dstStride = cairo_image_surface_get_stride(cut);
    for (int y = 0; y < h; ++y)
        std::memcpy(dst + y * dstStride, data + (top + y) * stride + left * 4,
                    static_cast<std::size_t>(w) * 4);
    cairo_surface_mark_dirty(cut);
    // The sprite owns its copy, and later drawing on the canvas does not change it. The offset is
    // in root pixels, which is where paint() puts it back.
    out.surface_ = cut;
    out.x_ = left;
    out.y_ = top;
    return out;
}

void Canvas::paint(const Sprite &sprite) {
    if (!ok_ || sprite.empty() || levels_.size() != 1) return;
    cairo_t *c = levels_.front().cr;
    cairo_save(c);
    // The offset is in whole pixels, so without the canvas scale the sprite is copied pixel for
    // pixel, not resampled.
    cairo_identity_matrix(c);
    cairo_set_source_surface(c, sprite.surface_, sprite.x_, sprite.y_);
    cairo_paint(c);
    cairo_restore(c);
}

platform::Image Canvas::image() const {
    // Reads the root alone: an open layer shows up only after endLayer.
    return imageFromSurface(levels_.front().surface);
}

cairo_surface_t *surfaceFromImage(const platform::Image &image) {
    // The caller owns the returned surface and must destroy it; an empty image or a failed
    // allocation gives null.
    if (image.empty()) return nullptr;
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    cairo_surface_flush(s);
    std::uint8_t *dst = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < image.height; ++y) {
        auto *row = reinterpret_cast<std::uint32_t *>(dst + y * stride);
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t *p = image.pixel(x, y);
            const std::uint32_t a = p[3];
            // Cairo wants colour premultiplied by alpha. The 127 rounds to nearest: 255 at alpha
            // 128 becomes 32767 / 255 = 128.
            auto pre = [a](std::uint32_t c) { return (c * a + 127) / 255; };
            row[x] = (a << 24) | (pre(p[0]) << 16) | (pre(p[1]) << 8) | pre(p[2]);
        }
    }
    cairo_surface_mark_dirty(s);
    return s;
}

platform::Image imageFromSurface(cairo_surface_t *surface) {
    platform::Image out;
    imageFromSurface(surface, out);
    return out;
}

void imageFromSurface(cairo_surface_t *surface, platform::Image &out) {
    out.width = out.height = 0;
    out.order = platform::PixelOrder::rgba;
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        // Clearing keeps the vector's capacity for the next call with the same `out`.
        out.rgba.clear();
        return;
    }
    cairo_surface_flush(surface);
    out.width = cairo_image_surface_get_width(surface);
    out.height = cairo_image_surface_get_height(surface);
    // Every byte is written below: a kept buffer of the same size is neither cleared nor
    // allocated again.
    out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    const std::uint8_t *src = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::uint8_t *dst = out.rgba.data();
    for (int y = 0; y < out.height; ++y) {
        const auto *row = reinterpret_cast<const std::uint32_t *>(src + y * stride);
        for (int x = 0; x < out.width; ++x, dst += 4) {
            const std::uint32_t px = row[x], a = px >> 24;
            // A fully transparent pixel has no colour to recover, and dividing by its alpha would
            // be a division by zero.
            if (a == 0) {
                dst[0] = dst[1] = dst[2] = dst[3] = 0;
                continue;
            }
            // Undoes the premultiplication, rounded to nearest; a colour above its alpha is held
            // at 255. The way there and back can lose a step: 200 at alpha 128 is stored as 100
            // and returns as 199.
            auto un = [a](std::uint32_t c) {
                return static_cast<std::uint8_t>(
                    std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
            };
            dst[0] = un((px >> 16) & 0xFF);
            dst[1] = un((px >> 8) & 0xFF);
            dst[2] = un(px & 0xFF);
            dst[3] = static_cast<std::uint8_t>(a);
        }
    }
}

} // namespace tarn::helper::presence
