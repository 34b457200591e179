// Real pixels of the simulated screen: windows back to front with their titles and texts.
// Password fields show bullets, never their value.

#include "platform/sim/Services.h"

#include <cairo.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <bit>
#include <cstring>
#include <latch>
#include <thread>

#include <sys/mman.h>

namespace tarn::platform::sim {

namespace {
std::string text(const Node &n, const char *attr) {
    auto it = n.attrs.find(attr);
    if (it == n.attrs.end()) return {};
    if (auto *s = it->second.string()) return *s;
    return {};
}

// The two faces every text is drawn in, resolved once: selecting a face by name on every text
// looks it up again each time.
cairo_font_face_t *face(bool bold) {
    static cairo_font_face_t *const normal =
        cairo_toy_font_face_create("sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    static cairo_font_face_t *const heavy =
        cairo_toy_font_face_create("sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    return bold ? heavy : normal;
}

// The rows of the picture one thread draws, in screen points, with a margin for edges that
// antialiasing spreads: what lies wholly outside cannot change a pixel of the band.
struct Band {
    double top, bottom;
    bool misses(double y, double height) const { return y > bottom || y + height < top; }
};

void drawTree(Model &m, cairo_t *cr, std::uint64_t id, int depth, std::set<std::uint64_t> &seen,
              const Band &band) {
    Node *n = m.node(id);
    if (!n || !n->alive || !n->open || depth > 200 || !seen.insert(id).second) return;
    auto f = n->attrs.find("AXFrame");
    if (f != n->attrs.end() && f->second.rect() && !n->windowId &&
        !band.misses(f->second.rect()->y, f->second.rect()->height)) {
        Rect r = *f->second.rect();
        std::string role = text(*n, "AXRole"), sub = text(*n, "AXSubrole");
        bool secure = role == "AXSecureTextField" || sub == "AXSecureTextField";
        bool field =
            secure || role == "AXTextField" || role == "AXTextArea" || role == "AXSearchField";
        if (field || role == "AXButton") {
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_rectangle(cr, r.x, r.y, r.width, r.height);
            cairo_fill_preserve(cr);
            cairo_set_source_rgb(cr, 0.55, 0.55, 0.6);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
        }
        std::string shown = field ? text(*n, "AXValue") : text(*n, "AXTitle");
        if (shown.empty() && role == "AXStaticText") shown = text(*n, "AXValue");
        if (secure) {
            auto len = Model::utf16(text(*n, "AXValue")).size();
            shown.clear();
            for (std::size_t i = 0; i < len; ++i)
                shown += "\u2022";
        }
        if (!shown.empty()) {
            cairo_save(cr);
            cairo_rectangle(cr, r.x, r.y, r.width, r.height);
            cairo_clip(cr);
            cairo_set_source_rgb(cr, 0.05, 0.05, 0.1);
            cairo_set_font_face(cr, face(false));
            cairo_set_font_size(cr, 13);
            cairo_move_to(cr, r.x + 4, r.y + std::min(r.height - 4, 16.0));
            cairo_show_text(cr, shown.c_str());
            cairo_restore(cr);
        }
    }
    for (auto c : n->children)
        if (Node *k = m.node(c); k && k->parent == id) drawTree(m, cr, c, depth + 1, seen, band);
}

// An overlay shows its picture, stretched over its frame, at its current alpha.
void drawOverlay(cairo_t *cr, const Window &w, double alpha) {
    const Image &img = w.content;
    if (img.empty() || w.frame.width <= 0 || w.frame.height <= 0) return;
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, img.width, img.height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return;
    }
    cairo_surface_flush(s);
    unsigned char *dst = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const std::uint8_t *p = img.pixel(x, y);
            std::uint32_t a = p[3];
            std::uint32_t px =
                (a << 24) | ((p[0] * a / 255) << 16) | ((p[1] * a / 255) << 8) | (p[2] * a / 255);
            std::memcpy(dst + y * stride + x * 4, &px, 4);
        }
    cairo_surface_mark_dirty(s);
    cairo_save(cr);
    cairo_translate(cr, w.frame.x, w.frame.y);
    cairo_scale(cr, w.frame.width / img.width, w.frame.height / img.height);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
    cairo_surface_destroy(s);
}

// One window of a picture, with what depends on the clock read once for all bands.
struct Layer {
    const Window *window;
    const App *app;
    bool tree;    // its app's accessibility tree shows
    double alpha; // an overlay's alpha at the capture
};

void drawWindow(Model &m, cairo_t *cr, const Layer &layer, const Band &band) {
    const Window &w = *layer.window;
    if (w.overlay) return drawOverlay(cr, w, layer.alpha);
    Rect r = w.frame;
    cairo_save(cr);
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_clip(cr);
    bool dock = w.layer == 20;
    cairo_set_source_rgba(cr, dock ? 0.85 : 0.95, dock ? 0.87 : 0.95, dock ? 0.9 : 0.96, w.alpha);
    cairo_paint(cr);
    if (w.layer == 0) {
        cairo_set_source_rgb(cr, 0.82, 0.82, 0.85);
        cairo_rectangle(cr, r.x, r.y, r.width, 28);
        cairo_fill(cr);
        std::string title = w.title.value_or("");
        if (Node *root = m.node(w.root); root && title.empty()) title = text(*root, "AXTitle");
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        cairo_set_font_face(cr, face(true));
        cairo_set_font_size(cr, 13);
        cairo_move_to(cr, r.x + 80, r.y + 19);
        cairo_show_text(cr, title.c_str());
    }
    std::set<std::uint64_t> seen;
    if (layer.tree) drawTree(m, cr, w.root, 0, seen, band);
    cairo_restore(cr);
}

// Everything one picture shows, read from the model before the bands are drawn.
struct Picture {
    Rect area;
    int width, height;
    std::vector<Layer> layers; // back to front
    std::optional<Point> pointer;
};

// Draws the picture's rows y0…y1 into its buffer. The surface covers only those rows, shifted by
// whole pixels, so every pixel comes out as it would in one surface over the whole picture.
bool drawBand(Model &m, const Picture &p, std::uint8_t *pixels, int y0, int y1) {
    const int stride = p.width * 4;
    cairo_surface_t *surface =
        cairo_image_surface_create_for_data(pixels + static_cast<std::size_t>(y0) * stride,
                                            CAIRO_FORMAT_ARGB32, p.width, y1 - y0, stride);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return false;
    }
    cairo_surface_set_device_offset(surface, 0, -y0);
    const double sx = p.width / p.area.width, sy = p.height / p.area.height;
    // Two pixels and a point beyond the rows: a stroke's half width and antialiased edges.
    const Band band{p.area.y + (y0 - 2) / sy - 1, p.area.y + (y1 + 2) / sy + 1};
    cairo_t *cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.25, 0.35, 0.5); // the desktop picture
    cairo_paint(cr);
    cairo_scale(cr, sx, sy);
    cairo_translate(cr, -p.area.x, -p.area.y);
    for (const auto &layer : p.layers)
        if (!band.misses(layer.window->frame.y, layer.window->frame.height))
            drawWindow(m, cr, layer, band);
    if (p.pointer && !band.misses(p.pointer->y, 16)) {
        const Point pt = *p.pointer;
        cairo_move_to(cr, pt.x, pt.y);
        cairo_line_to(cr, pt.x, pt.y + 16);
        cairo_line_to(cr, pt.x + 11, pt.y + 11);
        cairo_close_path(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return true;
}

// Pixels a band should have at least: below that, waking another thread costs about as much as
// drawing the rows, more on a busy machine.
constexpr std::size_t bandPixels = 1'000'000;
constexpr unsigned maxBands = 4;

// Cairo's ARGB32 words in memory: an opaque picture's bytes as the encoder can take them.
constexpr PixelOrder cairoOrder =
    std::endian::native == std::endian::little ? PixelOrder::bgrx : PixelOrder::xrgb;

// A fresh buffer of several megabytes costs one page fault per 4 KiB page; asking for huge
// pages before it is touched cuts that to a handful.
void preferHugePages(std::vector<std::uint8_t> &buffer, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t huge = 2u << 20;
    if (bytes >= 2 * huge) {
        const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
        const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1);
        const std::uintptr_t last = (begin + bytes) & ~(huge - 1);
        if (last > first) madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
    }
#else
    (void)buffer;
    (void)bytes;
#endif
}

// Pictures kept for reuse: a full display and a window or two.
constexpr std::size_t keptBuffers = 2;
} // namespace

core::Expected<ShareableContent, std::string> SimCapture::shareableContent(bool,
                                                                           bool onScreenOnly) {
    std::lock_guard lock(m_.mu);
    if (!m_.helper.screenRecording)
        return core::unexpected(std::string("Die Bildschirmaufnahme ist nicht erlaubt."));
    ShareableContent c;
    if (!m_.helper.locked)
        for (auto &s : m_.screens)
            c.displays.push_back(
                {s.id, s.frame, static_cast<int>(s.frame.width), static_cast<int>(s.frame.height)});
    for (auto &a : m_.apps)
        if (!a.terminated) c.applications.push_back({a.pid, a.bundleId, a.name});
    const auto live = m_.liveApps();
    for (auto id : m_.zorder) {
        const Window &w = m_.windows[id];
        if (!w.open) continue;
        auto found = live.find(w.pid);
        const App *a = found == live.end() ? nullptr : found->second;
        bool on = m_.windowOnScreen(w, a);
        if (onScreenOnly && !on) continue;
        if (!a) continue;
        ShareableWindow sw{w.id,    w.frame, w.title,
                           w.layer, on,      ShareableApp{a->pid, a->bundleId, a->name}};
        c.windows.push_back(sw);
    }
    return c;
}

core::Expected<Image, std::string> SimCapture::capture(const ContentFilter &filter, int width,
                                                       int height, bool showsCursor) {
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return core::unexpected(std::string("Ungültige Bildgröße."));
    std::lock_guard lock(m_.mu);
    if (!m_.helper.screenRecording)
        return core::unexpected(std::string("Die Bildschirmaufnahme ist nicht erlaubt."));
    Picture picture{{}, width, height, {}, std::nullopt};
    std::vector<std::pair<const Window *, const App *>> draw; // back to front, with the app
    if (filter.window) {
        auto it = m_.windows.find(*filter.window);
        if (it == m_.windows.end() || !it->second.open)
            return core::unexpected(std::string("Das Fenster gibt es nicht."));
        picture.area = it->second.frame;
        draw.emplace_back(&it->second, m_.app(it->second.pid));
    } else {
        auto s = std::find_if(m_.screens.begin(), m_.screens.end(), [&](auto &sd) {
            return !filter.display || sd.id == *filter.display;
        });
        if (s == m_.screens.end())
            return core::unexpected(std::string("Den Bildschirm gibt es nicht."));
        picture.area = s->frame;
        const auto live = m_.liveApps();
        for (auto it = m_.zorder.rbegin(); it != m_.zorder.rend(); ++it) {
            const Window &w = m_.windows[*it];
            auto found = live.find(w.pid);
            const App *a = found == live.end() ? nullptr : found->second;
            if (!m_.windowOnScreen(w, a) || !w.frame.intersects(picture.area)) continue;
            if (std::find(filter.excludedPids.begin(), filter.excludedPids.end(), w.pid) !=
                filter.excludedPids.end())
                continue;
            draw.emplace_back(&w, a);
        }
    }
    picture.layers.reserve(draw.size());
    for (auto [w, a] : draw)
        picture.layers.push_back(
            {w, a, a && m_.treeVisible(*a), w->overlay ? overlayAlpha(m_, *w) : 1.0});
    if (showsCursor && picture.area.contains(m_.pointer)) picture.pointer = m_.pointer;

    // Cairo draws straight into the picture's own buffer, reused when one was handed back: the
    // desktop is painted over all of it first, so what it held does not matter.
    Image img;
    img.width = width;
    img.height = height;
    img.order = cairoOrder;
    const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
    {
        std::lock_guard spareLock(spareLock_);
        auto fits = std::find_if(spare_.begin(), spare_.end(),
                                 [&](const auto &b) { return b.capacity() >= bytes; });
        if (fits != spare_.end()) {
            img.rgba = std::move(*fits);
            spare_.erase(fits);
        }
    }
    if (img.rgba.capacity() < bytes) {
        img.rgba.reserve(bytes);
        preferHugePages(img.rgba, bytes);
    }
    img.rgba.resize(bytes);
    if (cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width) != width * 4)
        return core::unexpected(std::string("Das Bild konnte nicht angelegt werden."));

    // A large picture is drawn in bands of rows at once, one per thread; this thread draws the
    // first and waits for the rest. The model's lock stays held until all are done.
    const unsigned bands = static_cast<unsigned>(std::clamp<std::size_t>(
        bytes / 4 / bandPixels, 1,
        std::min<std::size_t>({maxBands, std::max(1u, std::thread::hardware_concurrency()),
                               static_cast<std::size_t>(height)})));
    std::vector<int> rows(bands + 1);
    for (unsigned k = 0; k <= bands; ++k)
        rows[k] = static_cast<int>(static_cast<long long>(height) * k / bands);
    std::vector<char> drawn(bands, 0);
    auto drawOne = [&](unsigned k) {
        try {
            drawn[k] = drawBand(m_, picture, img.rgba.data(), rows[k], rows[k + 1]);
        } catch (...) {
            drawn[k] = 0;
        }
    };
    if (bands > 1) {
        std::latch done(bands - 1);
        {
            std::lock_guard poolLock(poolLock_);
            if (!bandPool_) bandPool_ = std::make_unique<boost::asio::thread_pool>(maxBands - 1);
        }
        for (unsigned k = 1; k < bands; ++k)
            boost::asio::post(*bandPool_, [&, k] {
                drawOne(k);
                done.count_down();
            });
        drawOne(0);
        done.wait();
    } else {
        drawOne(0);
    }
    if (std::find(drawn.begin(), drawn.end(), 0) != drawn.end())
        return core::unexpected(std::string("Das Bild konnte nicht angelegt werden."));
    return img;
}

void SimCapture::recycle(Image &&image) {
    if (image.rgba.capacity() == 0) return;
    std::lock_guard spareLock(spareLock_);
    if (spare_.size() >= keptBuffers) spare_.erase(spare_.begin());
    spare_.push_back(std::move(image.rgba));
}

} // namespace tarn::platform::sim
