// The helper's own overlay windows: click-through windows of the helper's pid in the window
// list, with alpha fades on the desktop's clock and an RGBA picture as content.

#include "platform/sim/Services.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace tarn::platform::sim {

namespace {
// Works out the alpha at a given moment from the stored fade by linear interpolation and changes
// nothing in the window. A fade from 0 to 1 over 2 seconds, asked half a second after its start,
// gives 0.25.
double alphaNow(const Window &w, double now) {
    if (!w.fade) return w.alpha;
    // A fade without duration counts as finished, which also keeps the division away from zero.
    // The clamp below holds the end value when the time is up but the timer has not yet cleared
    // the fade.
    double t = w.fade->duration > 0 ? (now - w.fade->start) / w.fade->duration : 1;
    t = std::clamp(t, 0.0, 1.0);
    return w.fade->from + (w.fade->to - w.fade->from) * t;
}
} // namespace

// Takes no lock itself: copyWindowInfoInto calls it with the reading lock already held.
double overlayAlpha(const Model &m, const Window &w) {
    return alphaNow(w, m.sched.now());
}

core::Expected<std::uint32_t, int> SimOverlays::create(const OverlayConfig &c) {
    const Rect &f = c.frame;
    // NaN passes both size tests, since its comparisons are false, so finiteness is tested as
    // well. A refused frame uses up no window number and leaves no log entry.
    if (!std::isfinite(f.x) || !std::isfinite(f.y) || !std::isfinite(f.width) ||
        !std::isfinite(f.height) || f.width <= 0 || f.height <= 0)
        return core::unexpected(axerr::IllegalArgument);
    std::lock_guard lock(m_.mu);
    Window w;
    w.id = m_.nextWindowId++;
    w.pid = m_.helper.pid;
    w.frame = f;
    w.layer = c.level;
    w.space = m_.currentSpace;
    w.overlay = true;
    w.allSpaces = c.allSpaces;
    w.ignoresMouse = c.ignoresMouse;
    w.open = false; // made ordered out
    m_.windows[w.id] = w;
    // zorder runs from front to back, so a new overlay starts at the bottom until it is ordered.
    m_.zorder.push_back(w.id);
    m_.logEntry({{"kind", "overlay"}, {"op", "create"}, {"id", w.id}});
    return w.id;
}

// Call with the lock held and use the pointer only under it, as it points into the model. An app's
// window gives null just like an unknown number, so a caller cannot change one by mistake.
Window *SimOverlays::find(std::uint32_t id) {
    auto it = m_.windows.find(id);
    if (it == m_.windows.end() || !it->second.overlay) return nullptr;
    // Hit tests pass through an overlay that lets the mouse through: what is done to it alone
    // leaves them as they were.
    if (it->second.ignoresMouse) m_.mu.leftHitsAlone();
    return &it->second;
}

void SimOverlays::setFrame(std::uint32_t id, const Rect &frame) {
    std::lock_guard lock(m_.mu);
    if (Window *w = find(id)) w->frame = frame;
}

bool SimOverlays::orderAbove(std::uint32_t id, std::uint32_t window) {
    std::lock_guard lock(m_.mu);
    Window *w = find(id);
    auto target = m_.windows.find(window);
    if (!w || target == m_.windows.end() || window == id) return false;
    // The cursor is ordered above its window on every frame and mostly stands there already:
    // one pass finds that out, where taking it out and putting it back takes two.
    auto at = std::find(m_.zorder.begin(), m_.zorder.end(), window);
    // With the order 5, 9, 7, placing 9 above 7 changes nothing, while placing 5 above 7 gives 9,
    // 5, 7.
    if (at == m_.zorder.begin() || *std::prev(at) != id) {
        std::erase(m_.zorder, id);
        // The target is searched for again because the erase may have shifted it.
        m_.zorder.insert(std::find(m_.zorder.begin(), m_.zorder.end(), window), id);
    }
    w->open = true;
    // A normal-level overlay lives on the Space of the window it stands above.
    w->space = target->second.space;
    return true;
}

void SimOverlays::orderFront(std::uint32_t id) {
    std::lock_guard lock(m_.mu);
    Window *w = find(id);
    if (!w) return;
    std::erase(m_.zorder, id);
    // Stops at the first window of the same or a lower layer: with layers 25, 3, 0, an overlay of
    // layer 3 lands between 25 and 3. The overlay is out of the list by now, so the search cannot
    // stop at the overlay itself.
    auto pos = std::find_if(m_.zorder.begin(), m_.zorder.end(),
                            [&](auto o) { return m_.windows[o].layer <= w->layer; });
    m_.zorder.insert(pos, id);
    w->open = true;
    w->space = m_.currentSpace;
}

void SimOverlays::orderOut(std::uint32_t id) {
    std::lock_guard lock(m_.mu);
    if (Window *w = find(id)) w->open = false;
}

void SimOverlays::setAlpha(std::uint32_t id, double alpha) {
    std::lock_guard lock(m_.mu);
    if (Window *w = find(id)) {
        w->alpha = std::clamp(alpha, 0.0, 1.0);
        w->fade.reset();
        // A timer still waiting from an earlier fade finds a different serial and does nothing, so
        // the callback of that fade is not run.
        ++w->fadeSerial;
    }
}

void SimOverlays::fadeAlpha(std::uint32_t id, double to, double seconds,
                            std::function<void()> done) {
    std::lock_guard lock(m_.mu);
    Window *w = find(id);
    if (!w) return;
    to = std::clamp(to, 0.0, 1.0);
    double now = m_.sched.now();
    // Starts from the alpha shown now, so a fade that interrupts another does not jump: a fade
    // from 1 to 0 over one second, interrupted after a quarter, continues from 0.75. This has to
    // come before alpha is set to the end value.
    w->fade = Window::Fade{alphaNow(*w, now), to, now, std::max(0.0, seconds)};
    w->alpha = to;
    auto serial = ++w->fadeSerial;
    Model *m = &m_;
    // Captures the window's number and looks it up again, because the window may be closed before
    // the time is up. In that case done is not called.
    m_.later(std::max(0.0, seconds), [m, id, serial, done](Deferred &d) {
        auto it = m->windows.find(id);
        if (it == m->windows.end() || it->second.fadeSerial != serial) return;
        it->second.fade.reset();
        if (done) d.push_back(done);
    });
}

void SimOverlays::setContent(std::uint32_t id, const Image &content) {
    std::lock_guard lock(m_.mu);
    if (Window *w = find(id)) w->content = content;
}

void SimOverlays::close(std::uint32_t id) {
    std::lock_guard lock(m_.mu);
    if (!find(id)) return;
    m_.eraseWindow(id);
}

std::optional<OverlayInfo> SimOverlays::info(std::uint32_t id) {
    std::lock_guard lock(m_.mu);
    Window *w = find(id);
    if (!w) return std::nullopt;
    return OverlayInfo{w->id, w->frame, w->layer, alphaNow(*w, m_.sched.now()),
                       m_.windowOnScreen(*w)};
}

// Returns nothing on success and a message on failure.
std::optional<std::string> writePng(const Image &img, const std::string &path) {
    if (img.empty() || img.rgba.size() != static_cast<std::size_t>(img.width) * img.height * 4)
        return std::string("no picture");
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!f) return path + ": cannot be written";
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return std::string("no PNG writer");
    }
    // libpng reports an error by jumping back here with a non-zero value, whichever png call below
    // failed. The file handle was made before this point and is not changed after it, so returning
    // still closes it.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return path + ": PNG could not be written";
    }
    png_init_io(png, f.get());
    png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < img.height; ++y)
        png_write_row(png, const_cast<png_bytep>(img.pixel(0, y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Bytes may still sit in the stream's buffer, so a full disk can show up as late as this
    // flush.
    if (std::fflush(f.get()) != 0) return path + ": cannot be written";
    return std::nullopt;
}

} // namespace tarn::platform::sim
