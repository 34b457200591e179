// Real pixels of the simulated screen: windows back to front as Painting draws them.

#include "platform/sim/Painting.h"
#include "platform/sim/Services.h"

#include <cairo.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include <sys/mman.h>

namespace tarn::platform::sim {

namespace {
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
// A buffer that held a picture this many times smaller than it could is let go when handed
// back: after an unusually large picture the ordinary ones do not keep its memory alive.
constexpr std::size_t oversize = 2;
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
        // The smallest that fits, of those the last handed back: its pages are likeliest still
        // in the caches, and a larger one stays for a larger picture.
        auto fits = spare_.end();
        for (auto it = spare_.end(); it != spare_.begin();) {
            --it;
            if (it->capacity() >= bytes &&
                (fits == spare_.end() || it->capacity() < fits->capacity()))
                fits = it;
        }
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
        paintWindow(m_, cr, *w, a);
    if (showsCursor && area.contains(m_.pointer)) paintPointer(cr, m_.pointer);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return img;
}

void SimCapture::recycle(Image &&image) {
    if (image.rgba.capacity() == 0) return;
    if (image.rgba.capacity() > oversize * image.rgba.size()) {
        std::vector<std::uint8_t>().swap(image.rgba);
        return;
    }
    std::lock_guard spareLock(spareLock_);
    if (spare_.size() >= keptBuffers) spare_.erase(spare_.begin());
    spare_.push_back(std::move(image.rgba));
}

std::size_t SimCapture::keptBytes() {
    std::lock_guard spareLock(spareLock_);
    std::size_t bytes = 0;
    for (const auto &b : spare_)
        bytes += b.capacity();
    return bytes;
}

} // namespace tarn::platform::sim
