// Real pixels of the simulated screen: windows back to front with their titles and texts.
// Password fields show bullets, never their value.

#include "platform/sim/Services.h"

#include <cairo.h>

#include <algorithm>
#include <bit>
#include <cstring>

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

void drawTree(Model &m, cairo_t *cr, std::uint64_t id, int depth, std::set<std::uint64_t> &seen) {
    Node *n = m.node(id);
    if (!n || !n->alive || !n->open || depth > 200 || !seen.insert(id).second) return;
    auto f = n->attrs.find("AXFrame");
    if (f != n->attrs.end() && f->second.rect() && !n->windowId) {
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
        if (Node *k = m.node(c); k && k->parent == id) drawTree(m, cr, c, depth + 1, seen);
}

// An overlay shows its picture, stretched over its frame, at its current alpha.
void drawOverlay(Model &m, cairo_t *cr, const Window &w) {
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
    cairo_paint_with_alpha(cr, overlayAlpha(m, w));
    cairo_restore(cr);
    cairo_surface_destroy(s);
}

void drawWindow(Model &m, cairo_t *cr, const Window &w, const App *a) {
    if (w.overlay) return drawOverlay(m, cr, w);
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
    if (a && m.treeVisible(*a)) drawTree(m, cr, w.root, 0, seen);
    cairo_restore(cr);
}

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
    Rect area;
    std::vector<std::pair<const Window *, const App *>> draw; // back to front, with the app
    if (filter.window) {
        auto it = m_.windows.find(*filter.window);
        if (it == m_.windows.end() || !it->second.open)
            return core::unexpected(std::string("Das Fenster gibt es nicht."));
        area = it->second.frame;
        draw.emplace_back(&it->second, m_.app(it->second.pid));
    } else {
        auto s = std::find_if(m_.screens.begin(), m_.screens.end(), [&](auto &sd) {
            return !filter.display || sd.id == *filter.display;
        });
        if (s == m_.screens.end())
            return core::unexpected(std::string("Den Bildschirm gibt es nicht."));
        area = s->frame;
        const auto live = m_.liveApps();
        for (auto it = m_.zorder.rbegin(); it != m_.zorder.rend(); ++it) {
            const Window &w = m_.windows[*it];
            auto found = live.find(w.pid);
            const App *a = found == live.end() ? nullptr : found->second;
            if (!m_.windowOnScreen(w, a) || !w.frame.intersects(area)) continue;
            if (std::find(filter.excludedPids.begin(), filter.excludedPids.end(), w.pid) !=
                filter.excludedPids.end())
                continue;
            draw.emplace_back(&w, a);
        }
    }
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
    cairo_surface_t *surface = cairo_image_surface_create_for_data(
        img.rgba.data(), CAIRO_FORMAT_ARGB32, width, height, width * 4);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return core::unexpected(std::string("Das Bild konnte nicht angelegt werden."));
    }
    cairo_t *cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.25, 0.35, 0.5); // the desktop picture
    cairo_paint(cr);
    cairo_scale(cr, width / area.width, height / area.height);
    cairo_translate(cr, -area.x, -area.y);
    for (auto [w, a] : draw)
        drawWindow(m_, cr, *w, a);
    if (showsCursor && area.contains(m_.pointer)) {
        Point p = m_.pointer;
        cairo_move_to(cr, p.x, p.y);
        cairo_line_to(cr, p.x, p.y + 16);
        cairo_line_to(cr, p.x + 11, p.y + 11);
        cairo_close_path(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return img;
}

void SimCapture::recycle(Image &&image) {
    if (image.rgba.capacity() == 0) return;
    std::lock_guard spareLock(spareLock_);
    if (spare_.size() >= keptBuffers) spare_.erase(spare_.begin());
    spare_.push_back(std::move(image.rgba));
}

} // namespace tarn::platform::sim
