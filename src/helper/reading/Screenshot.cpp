#include "helper/reading/Screenshot.h"

#include "core/AppLists.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/UnicodeText.h"
#include "helper/reading/ListWindows.h"
#include "helper/reading/Locate.h"
#include "helper/reading/OffSpace.h"
#include "helper/reading/SecureFields.h"
#include "helper/spine/Context.h"
#include "helper/spine/JsonText.h"
#include "helper/spine/ScreenLock.h"
#include "helper/spine/Sessions.h"
#include "helper/spine/Texts.h"
#include "helper/spine/Tools.h"
#include "helper/spine/WindowList.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <variant>

namespace tarn::helper {

using platform::Image;
using platform::Point;
using platform::Rect;

namespace {

constexpr int defaultMaxWidth = 1280;
constexpr int jpegQuality = 70;

const char *const noPermission =
    "Bildschirmaufnahme ist für Tarn Helfer nicht freigegeben (Systemeinstellungen → Datenschutz "
    "& Sicherheit → Bildschirm- & Systemaudioaufnahme).";
const char *const noMask =
    "Kein Bild: Die Suche nach Passwortfeldern wurde nicht rechtzeitig fertig — Tarnd zeigt kein "
    "Bild, in dem eines ungeschwärzt sein könnte. Nimm read_ui oder locate, oder versuch es gleich "
    "noch einmal.";
const char *const noOffSpacePicture =
    "Vom Fenster auf dem anderen Schreibtisch liefert macOS kein Bild — nimm read_ui oder locate.";

std::string wholeMs(double seconds) {
    return std::to_string(static_cast<long long>(seconds * 1000));
}

using Content = core::Expected<platform::ShareableContent, std::string>;

// What the other-Space branch learns off the main thread: the window numbers of the app's
// accessibility windows, those on other Spaces included, and the number of its front window.
struct OffSpaceNumbers {
    std::set<std::uint32_t> numbers;
    std::optional<std::uint32_t> front;
};

OffSpaceNumbers offSpaceNumbers(const OffSpace::Searcher &use, std::int32_t pid) {
    OffSpaceNumbers out;
    auto *ax = use.ax;
    if (!ax) return out;
    const AXWith read{ax};
    Element app = ax->application(pid);
    auto windows = read.elements(app, platform::axattr::Windows);
    auto hidden = OffSpace::hiddenWindows(use, pid, windows, OffSpace::searchBudget);
    windows.insert(windows.end(), hidden.begin(), hidden.end());
    for (const auto &w : windows)
        if (auto n = OffSpace::windowID(use.windows, w)) out.numbers.insert(*n);
    auto front = read.element(app, platform::axattr::FocusedWindow);
    if (!front) front = read.element(app, platform::axattr::MainWindow);
    if (front) out.front = OffSpace::windowID(use.windows, *front);
    return out;
}

struct Encoded {
    std::optional<std::string> data;
};

// The off-main steps, started from plain functions: GCC 12 mishandles capturing lambdas inside
// co_await.
boost::asio::awaitable<Content> contentOffMain(Context &ctx, bool onScreenOnly) {
    return platform::offMain(ctx.jobs(), [capture = ctx.desktop().capture, onScreenOnly] {
        return capture->shareableContent(false, onScreenOnly);
    });
}
// The capture apps whose windows a whole-display picture leaves out.
std::vector<std::int32_t> blockedCapturePids(const platform::ShareableContent &content) {
    std::vector<std::int32_t> pids;
    for (const auto &a : content.applications)
        if (core::BLOCKED_BUNDLES.contains(a.bundleId) ||
            core::BLOCKED_NAMES.contains(core::lowercased(a.name)))
            pids.push_back(a.pid);
    return pids;
}

// The whole display: its content and, when there is a display, the filter and size of its
// picture.
struct DisplayShot {
    Content content;
    std::optional<platform::ShareableDisplay> display; // the main one, else the first
    double scale = 1;
    int width = 0, height = 0;
    platform::ContentFilter filter;
};

DisplayShot displayShot(platform::Capture *capture, std::uint32_t mainId, int maxWidth) {
    DisplayShot out{capture->shareableContent(false, true), std::nullopt, 1, 0, 0, {}};
    if (!out.content) return out;
    const auto &displays = out.content->displays;
    auto display = std::find_if(displays.begin(), displays.end(),
                                [&](const auto &s) { return s.displayId == mainId; });
    if (display == displays.end()) display = displays.begin();
    if (display == displays.end()) return out;
    out.display = *display;
    out.filter.display = display->displayId;
    out.filter.excludedPids = blockedCapturePids(*out.content);
    out.scale = screenshotScale(display->frame, maxWidth);
    out.width = static_cast<int>(display->frame.width * out.scale);
    out.height = static_cast<int>(display->frame.height * out.scale);
    return out;
}
// The one thread that takes, blacks out, encodes and recycles every picture: the kept picture,
// the compressor and its output stay in that core's caches from one shot to the next instead of
// moving to whichever pool thread is free, and a shot's buffer is never another's while it runs.
boost::asio::thread_pool &pictureThread(Context &ctx) {
    return ctx.scheduler().privatePool("tarn.helper.pictures", 1);
}

// A picture's first job, on the picture thread: the capture, and for the whole display first its
// content and size.
struct Taking {
    platform::ContentFilter filter;
    int width = 0, height = 0;
    bool wholeDisplay = false; // then the display and the size come from the content
    std::uint32_t mainId = 0;
    int maxWidth = 0;
};
struct Taken {
    std::optional<DisplayShot> display; // the whole display's content and size
    std::optional<Image> picture;
    std::optional<std::string> captureError;
};

Taken take(platform::Capture *capture, Taking t) {
    Taken out;
    if (t.wholeDisplay) {
        out.display = displayShot(capture, t.mainId, t.maxWidth);
        if (!out.display->content || !out.display->display) return out;
        t.filter = out.display->filter;
        t.width = out.display->width;
        t.height = out.display->height;
    }
    auto shot = capture->capture(t.filter, t.width, t.height, true);
    if (shot)
        out.picture = std::move(shot).value();
    else
        out.captureError = shot.error();
    return out;
}
boost::asio::awaitable<OffSpaceNumbers> numbersOffMain(Context &ctx, std::int32_t pid) {
    return platform::offMain(
        ctx.jobs(), [use = OffSpace::searcher(ctx), pid] { return offSpaceNumbers(use, pid); });
}
boost::asio::awaitable<std::optional<OffSpace::Captured>>
windowImageOffMain(Context &ctx, std::uint32_t id, Rect frame) {
    return platform::offMain(ctx.jobs(), [ws = ctx.desktop().windows, id, frame] {
        return OffSpace::captureImage(ws, id, frame);
    });
}
boost::asio::awaitable<std::optional<Image>> scaleOffMain(Image image, int width, int height) {
    return platform::offMain([image = std::move(image), width, height]() mutable {
        return scaleImage(std::move(image), width, height);
    });
}
// A compressor with its output buffer, kept between pictures so that each does not set them up
// afresh; a second picture encoded at the same time makes its own.
struct JpegCompressor {
    std::mutex lock;
    tjhandle handle = nullptr;
    // Worst-case size for the picture, so the encoder never grows it by copying; only the pages
    // a picture's bytes reach are ever touched. Kept while the pictures fit it, and made anew
    // for a smaller picture once it is more than twice that picture's worst case, so a large
    // picture's buffer does not outlive it.
    unsigned char *buffer = nullptr;
    unsigned long capacity = 0;
    ~JpegCompressor() {
        if (buffer) tjFree(buffer);
        if (handle) tjDestroy(handle);
    }
};

// Encodes with the given compressor and hands the JPEG bytes to `use` while they are valid.
template <class Use> bool compress(JpegCompressor &c, const Image &image, int quality, Use &&use) {
    if (!c.handle) c.handle = tjInitCompress();
    if (!c.handle || image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        return false;
    const unsigned long needed = tjBufSize(image.width, image.height, TJSAMP_420);
    if (needed == static_cast<unsigned long>(-1) ||
        needed > static_cast<unsigned long>(std::numeric_limits<int>::max()))
        return false;
    if (c.capacity < needed || c.capacity / 2 > needed) {
        if (c.buffer) tjFree(c.buffer);
        c.buffer = tjAlloc(static_cast<int>(needed));
        c.capacity = c.buffer ? needed : 0;
        if (!c.buffer) return false;
    }
    unsigned long size = c.capacity;
    const int format = image.order == platform::PixelOrder::bgrx   ? TJPF_BGRX
                       : image.order == platform::PixelOrder::xrgb ? TJPF_XRGB
                                                                   : TJPF_RGBA;
    const int rc = tjCompress2(c.handle, image.rgba.data(), image.width, 0, image.height, format,
                               &c.buffer, &size, TJSAMP_420, quality, TJFLAG_NOREALLOC);
    const bool ok = rc == 0 && size > 0;
    if (ok) use(std::span<const std::uint8_t>(c.buffer, size));
    return ok;
}

// The picture's JPEG as Base64, written straight from the encoder's buffer.
Encoded encodeBase64(JpegCompressor &kept, const Image &image) {
    Encoded out;
    auto use = [&](std::span<const std::uint8_t> jpeg) { out.data = base64(jpeg); };
    std::unique_lock lock(kept.lock, std::try_to_lock);
    if (lock.owns_lock()) {
        compress(kept, image, jpegQuality, use);
        return out;
    }
    JpegCompressor own;
    compress(own, image, jpegQuality, use);
    return out;
}

boost::asio::awaitable<Taken> takeOffMain(Context &ctx, Taking t) {
    return platform::offMain(ctx.scheduler(), pictureThread(ctx), ctx.jobs(),
                             [capture = ctx.desktop().capture, t = std::move(t)]() mutable {
                                 return take(capture, std::move(t));
                             });
}

// The rest of a picture's way, on the thread that took it: the black boxes, the encode and the
// recycling, while its pixels are still in that core's caches.
struct Finished {
    bool masked = true; // false: the boxes could not be drawn, and no picture may leave
    Encoded encoded;
};
struct Finishing {
    Image picture;
    std::vector<Rect> boxes;
    Point origin;
    double scale = 1;
};

Finished finish(platform::Capture *capture, JpegCompressor &kept, Finishing f) {
    Finished out;
    if (!f.boxes.empty() && !blackOut(f.picture, f.boxes, f.origin, f.scale))
        out.masked = false;
    else
        out.encoded = encodeBase64(kept, f.picture);
    capture->recycle(std::move(f.picture));
    return out;
}

boost::asio::awaitable<Finished> finishOffMain(Context &ctx, JpegCompressor *kept, Finishing f) {
    return platform::offMain(
        ctx.scheduler(), pictureThread(ctx), ctx.jobs(),
        [capture = ctx.desktop().capture, kept, f = std::move(f)]() mutable -> Finished {
            return finish(capture, *kept, std::move(f));
        });
}

} // namespace

int screenshotMaxWidth(const Args &args) {
    if (!args.is_object()) return defaultMaxWidth;
    auto it = args.find("max_width");
    if (it == args.end() || !it->is_number_integer()) return defaultMaxWidth;
    if (it->is_number_unsigned())
        return static_cast<int>(std::clamp<std::uint64_t>(it->get<std::uint64_t>(), 320, 2560));
    return static_cast<int>(std::clamp<std::int64_t>(it->get<std::int64_t>(), 320, 2560));
}

double screenshotScale(const Rect &area, int maxWidth) {
    double longer = std::max(area.width, area.height);
    if (!(longer > 0)) return 1.0;
    return std::min(1.0, maxWidth / longer);
}

bool blackOut(Image &image, const std::vector<Rect> &rects, Point origin, double scale) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        return false;
    for (const auto &r : rects) {
        const double left = (r.x - origin.x) * scale - 2, top = (r.y - origin.y) * scale - 2;
        const double right = left + r.width * scale + 4, bottom = top + r.height * scale + 4;
        // A box that cannot be placed may hide nothing: no picture. Infinite edges just reach
        // the picture's border.
        if (std::isnan(left) || std::isnan(top) || std::isnan(right) || std::isnan(bottom))
            return false;
        // Every pixel the box touches goes black: a partly covered pixel could still show a dot.
        const int x0 = static_cast<int>(std::clamp(std::floor(left), 0.0, double(image.width)));
        const int x1 = static_cast<int>(std::clamp(std::ceil(right), 0.0, double(image.width)));
        const int y0 = static_cast<int>(std::clamp(std::floor(top), 0.0, double(image.height)));
        const int y1 = static_cast<int>(std::clamp(std::ceil(bottom), 0.0, double(image.height)));
        for (int y = y0; y < y1; ++y) {
            std::uint8_t *p =
                image.rgba.data() + (static_cast<std::size_t>(y) * image.width + x0) * 4;
            for (int x = x0; x < x1; ++x, p += 4)
                p[0] = p[1] = p[2] = 0, p[3] = 255;
        }
    }
    return true;
}

namespace {

// For each target pixel along one axis, the source pixels it takes and their weights, flat.
struct Taps {
    std::vector<int> first,
        begin; // begin has one entry more: the weights of i are begin[i]…begin[i+1]
    std::vector<float> weights;
    int widest = 0;
};

Taps taps(int from, int to) {
    Taps out;
    out.first.resize(to);
    out.begin.reserve(static_cast<std::size_t>(to) + 1);
    const double step = double(from) / to;
    for (int i = 0; i < to; ++i) {
        out.begin.push_back(static_cast<int>(out.weights.size()));
        if (step < 1) { // enlarging: nearest pair, linear
            double c = std::clamp((i + 0.5) * step - 0.5, 0.0, double(from - 1));
            int f = static_cast<int>(c);
            double t = c - f;
            out.first[i] = f;
            out.weights.push_back(float(1 - t));
            if (f + 1 < from) out.weights.push_back(float(t));
        } else {
            const double a = i * step, b = std::min<double>(from, (i + 1) * step);
            const int f = static_cast<int>(a);
            out.first[i] = f;
            const std::size_t at = out.weights.size();
            double total = 0;
            for (int k = f; k < from && k < b; ++k) {
                double w = std::min<double>(k + 1, b) - std::max<double>(k, a);
                out.weights.push_back(float(w));
                total += w;
            }
            for (std::size_t k = at; k < out.weights.size(); ++k)
                out.weights[k] = float(out.weights[k] / total);
        }
        out.widest = std::max(out.widest, static_cast<int>(out.weights.size()) - out.begin.back());
    }
    out.begin.push_back(static_cast<int>(out.weights.size()));
    return out;
}

// Rounds half away from zero into 0…255, as clamp(lround(v), 0, 255) does, without a library call
// per channel.
inline std::uint8_t toByte(float v) {
    const double d = v;
    if (!(d > 0)) return 0;
    if (d >= 255) return 255;
    return static_cast<std::uint8_t>(d + 0.5);
}

} // namespace

std::optional<Image> scaleImage(Image &&src, int width, int height) {
    if (width == src.width && height == src.height && width > 0 && height > 0 &&
        src.rgba.size() == static_cast<std::size_t>(width) * height * 4)
        return std::move(src);
    return scaleImage(static_cast<const Image &>(src), width, height);
}

std::optional<Image> scaleImage(const Image &src, int width, int height) {
    if (width <= 0 || height <= 0 || src.width <= 0 || src.height <= 0 ||
        src.rgba.size() != static_cast<std::size_t>(src.width) * src.height * 4)
        return std::nullopt;
    if (width == src.width && height == src.height) return src;
    // Separable area averaging: each target pixel takes the source pixels it covers, the edge
    // pixels by the part they cover. Source rows are filtered across once each and kept only while
    // target rows still need them, so the extra memory is a few rows, not a whole picture.
    const Taps tx = taps(src.width, width), ty = taps(src.height, height);
    const std::size_t rowFloats = static_cast<std::size_t>(width) * 4;
    const int slots = std::max(1, ty.widest);
    std::vector<float> ring(rowFloats * slots);
    std::vector<int> slotRow(slots, -1);
    auto across = [&](int sy) -> const float * {
        float *row = &ring[rowFloats * (sy % slots)];
        if (slotRow[sy % slots] == sy) return row;
        slotRow[sy % slots] = sy;
        for (int x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            const std::uint8_t *p = src.pixel(tx.first[x], sy);
            for (int k = tx.begin[x]; k < tx.begin[x + 1]; ++k, p += 4) {
                const float w = tx.weights[k];
                for (int c = 0; c < 4; ++c)
                    acc[c] += w * p[c];
            }
            std::copy(acc, acc + 4, row + static_cast<std::size_t>(x) * 4);
        }
        return row;
    };
    Image out{width, height, std::vector<std::uint8_t>(rowFloats * height), src.order};
    std::vector<float> acc(rowFloats);
    for (int y = 0; y < height; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        int sy = ty.first[y];
        for (int k = ty.begin[y]; k < ty.begin[y + 1]; ++k, ++sy) {
            const float w = ty.weights[k];
            const float *row = across(sy);
            for (std::size_t i = 0; i < rowFloats; ++i)
                acc[i] += w * row[i];
        }
        std::uint8_t *o = &out.rgba[rowFloats * y];
        for (std::size_t i = 0; i < rowFloats; ++i)
            o[i] = toByte(acc[i]);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> encodeJPEG(const Image &image, int quality) {
    JpegCompressor c;
    std::optional<std::vector<std::uint8_t>> out;
    compress(c, image, quality,
             [&](std::span<const std::uint8_t> jpeg) { out.emplace(jpeg.begin(), jpeg.end()); });
    return out;
}

std::string base64(std::span<const std::uint8_t> bytes) {
    static constexpr char table[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.resize((bytes.size() + 2) / 3 * 4);
    char *o = out.data();
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        *o++ = table[v >> 18];
        *o++ = table[(v >> 12) & 63];
        *o++ = table[(v >> 6) & 63];
        *o++ = table[v & 63];
    }
    if (i < bytes.size()) {
        std::uint32_t v = bytes[i] << 16;
        if (i + 1 < bytes.size()) v |= bytes[i + 1] << 8;
        *o++ = table[v >> 18];
        *o++ = table[(v >> 12) & 63];
        *o++ = i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    return out;
}

std::string screenshotGeometry(int width, int height, Point origin, double scale) {
    nlohmann::json g;
    g["width"] = width;
    g["height"] = height;
    // A scale of exactly 1 reads as the integer it is.
    if (scale == 1.0)
        g["scale"] = 1;
    else
        g["scale"] = scale;
    g["origin"] = {{"x", static_cast<long long>(origin.x)},
                   {"y", static_cast<long long>(origin.y)}};
    return jsonText(g);
}

boost::asio::awaitable<std::optional<std::vector<Rect>>>
secureFieldBoxes(Context &ctx, std::optional<platform::RunningApp> only,
                 std::optional<std::uint32_t> window) {
    auto &d = ctx.desktop();
    if (!d.ax || !d.ax->isTrusted(false)) co_return std::vector<Rect>{};

    std::vector<platform::RunningApp> apps;
    if (only) {
        apps.push_back(*only);
    } else {
        std::set<std::int32_t> shown;
        if (d.windows)
            if (auto list = d.windows->copyWindowInfo(
                    platform::winlist::OnScreenOnly | platform::winlist::ExcludeDesktopElements, 0))
                for (const auto &e : *list)
                    if (e.ownerPid) shown.insert(*e.ownerPid);
        if (d.workspace)
            for (auto &a : d.workspace->runningApplications())
                if (a.policy == platform::ActivationPolicy::Regular && !a.hidden &&
                    shown.count(a.pid))
                    apps.push_back(std::move(a));
    }

    // One app after another; the first that cannot be searched in time stops the picture. The
    // searches run in turn in one job on their queue: one wait for all, not one per app.
    const core::Clock &clock = ctx.scheduler();
    const double start = clock.now();
    const double timeout = only ? 1.5 : 1.0;
    std::vector<std::int32_t> pids;
    pids.reserve(apps.size());
    for (const auto &app : apps)
        pids.push_back(app.pid);
    auto answers = co_await SecureFieldSearch::rectsInTurn(ctx, std::move(pids), timeout, window);
    std::vector<Rect> rects;
    for (std::size_t i = 0; i < apps.size(); ++i) {
        if (i >= answers.size() || !answers[i]) {
            core::helperLog("bild", "Maskieren in " + apps[i].localizedName.value_or("?") +
                                        " nicht rechtzeitig fertig — kein Bild (" +
                                        wholeMs(clock.now() - start) + " ms)");
            co_return std::nullopt;
        }
        rects.insert(rects.end(), answers[i]->begin(), answers[i]->end());
    }
    core::helperLog("bild", "Maskieren: " + std::to_string(apps.size()) + " App(s), " +
                                std::to_string(rects.size()) + " Passwortfeld(er), " +
                                wholeMs(clock.now() - start) + " ms");
    co_return rects;
}

boost::asio::awaitable<std::optional<Image>>
maskSecureFields(Context &ctx, Image image, Point origin, double scale,
                 std::optional<platform::RunningApp> only, std::optional<std::uint32_t> window) {
    auto rects = co_await secureFieldBoxes(ctx, std::move(only), window);
    if (!rects) co_return std::nullopt;
    if (rects->empty()) co_return std::move(image);
    // No picture rather than one whose password fields could not be covered.
    if (!blackOut(image, *rects, origin, scale)) co_return std::nullopt;
    co_return std::move(image);
}

namespace {

// What one picture takes: where it comes from, the area it shows and its size, and whose password
// fields are blacked out in it.
struct ShotPlan {
    platform::ContentFilter filter;
    Rect area;
    std::optional<Image> picture; // taken already (another Space's window), at its size
    double scale = 1;
    int width = 0, height = 0;
    std::optional<platform::RunningApp> only; // none: every app's fields
    std::optional<std::uint32_t> maskWindow;
};
using Planned = core::Expected<ShotPlan, std::string>;

std::string captureFailed(const std::string &why) {
    return "Bildschirmfoto fehlgeschlagen: " + why;
}

// The picture's size at the scale that brings its longer side within the bound.
void sizeTo(ShotPlan &plan, Rect area, int maxWidth) {
    plan.area = area;
    plan.scale = screenshotScale(area, maxWidth);
    plan.width = static_cast<int>(area.width * plan.scale);
    plan.height = static_cast<int>(area.height * plan.scale);
}

// The window the app names its front one (focused, else main), matched to the window list. On a
// worker: an app that keeps the reads waiting holds it, never the main loop. Not a coroutine: the
// job is handed over as it is made.
boost::asio::awaitable<std::optional<TargetWindow>> frontWindowOffMain(Context &ctx,
                                                                       std::int32_t pid) {
    return platform::offMain(ctx.jobs(), [desk = ctx.desktop(), pid] {
        std::optional<Element> axWindow;
        if (desk.ax) {
            const Element axApp = desk.ax->application(pid);
            const AXWith read{desk.ax};
            axWindow = read.element(axApp, platform::axattr::FocusedWindow);
            if (!axWindow) axWindow = read.element(axApp, platform::axattr::MainWindow);
        }
        return WindowList::target(desk, pid, axWindow);
    });
}

// The app's on-screen window that the window list names its target, else its first.
ShotPlan planOnScreenWindow(const std::optional<TargetWindow> &target,
                            const platform::RunningApp &app,
                            const std::vector<const platform::ShareableWindow *> &candidates,
                            int maxWidth) {
    const platform::ShareableWindow *chosen = candidates.front();
    if (target)
        for (auto *c : candidates)
            if (c->windowId == target->id) {
                chosen = c;
                break;
            }
    ShotPlan plan;
    plan.filter.window = chosen->windowId;
    sizeTo(plan, chosen->frame, maxWidth);
    plan.only = app;
    return plan;
}

// The app's window on another Space: its front one among those the window server lists, taken
// at its own size and drawn smaller.
boost::asio::awaitable<Planned> planOtherSpaceWindow(Context &ctx, const platform::RunningApp &app,
                                                     const std::string &name,
                                                     const std::string &noWindow, int maxWidth) {
    const std::int32_t pid = app.pid;
    OffSpaceNumbers numbers = co_await numbersOffMain(ctx, pid);
    Content second = co_await contentOffMain(ctx, false);
    if (!second) co_return core::unexpected(captureFailed(second.error()));
    std::vector<const platform::ShareableWindow *> elsewhere;
    for (const auto &w : second->windows)
        if (w.owningApp && w.owningApp->pid == pid && w.layer == 0 && w.frame.width > 40 &&
            numbers.numbers.count(w.windowId))
            elsewhere.push_back(&w);
    if (elsewhere.empty()) co_return core::unexpected(noWindow);
    const platform::ShareableWindow *chosen = elsewhere.front();
    for (auto *c : elsewhere)
        if (numbers.front && c->windowId == *numbers.front) {
            chosen = c;
            break;
        }
    const std::uint32_t id = chosen->windowId;
    const Rect frame = chosen->frame;
    core::helperLog("bild",
                    name + ": Fenster " + std::to_string(id) + " auf einem anderen Schreibtisch");

    ShotPlan plan;
    sizeTo(plan, frame, maxWidth);
    auto captured = co_await windowImageOffMain(ctx, id, frame);
    if (!captured) co_return core::unexpected(noOffSpacePicture);
    const int capturedW = captured->image.width, capturedH = captured->image.height;
    auto scaled = co_await scaleOffMain(std::move(captured->image), plan.width, plan.height);
    if (!scaled) co_return core::unexpected(noOffSpacePicture);
    core::helperLog("bild", "Fenster " + std::to_string(id) + " auf anderem Schreibtisch über " +
                                captured->via + ": " + std::to_string(capturedW) + "×" +
                                std::to_string(capturedH));
    plan.picture = std::move(*scaled);
    plan.only = app;
    plan.maskWindow = id;
    co_return plan;
}

// One app's window: the app must run and be open to agents; the run remembers it even when the
// picture fails afterwards.
boost::asio::awaitable<Planned> planAppWindow(Context &ctx, const Args &args, const CallArgs &call,
                                              const std::string &appArg, int maxWidth) {
    Content first = co_await contentOffMain(ctx, true);
    if (!first) co_return core::unexpected(captureFailed(first.error()));
    auto app = Tools::findApp(ctx, appArg);
    if (!app) co_return core::unexpected(notRunningText(args));
    const std::string name = app->localizedName.value_or(appArg);
    if (isBlocked(ctx, *app)) co_return core::unexpected(name + " ist für Agenten gesperrt.");
    // An empty run id names no run.
    if (const std::string *run = call.runId()) ctx.sessions().run(*run)->lastApp = *app;

    std::vector<const platform::ShareableWindow *> candidates;
    for (const auto &w : first->windows)
        if (w.owningApp && w.owningApp->pid == app->pid && w.layer == 0 && w.onScreen &&
            w.frame.width > 20)
            candidates.push_back(&w);
    if (!candidates.empty()) {
        const auto target = co_await frontWindowOffMain(ctx, app->pid);
        co_return planOnScreenWindow(target, *app, candidates, maxWidth);
    }

    std::string noWindow = name + " hat kein Fenster, das Tarnd zeigen kann (minimiert, oder auf "
                                  "einem anderen Schreibtisch nicht erreichbar).";
    if (!offSpaceAllowed(ctx, *app, call.allowedApps()))
        co_return core::unexpected(std::move(noWindow));
    co_return co_await planOtherSpaceWindow(ctx, *app, name, noWindow, maxWidth);
}

// The password fields are searched while the picture thread captures (the whole display's content
// and size first, when asked), so the search's wait costs the shot nothing; the picture is blacked
// out and encoded on the thread that took it once both are done.
struct SearchedAndTaken {
    std::optional<std::vector<Rect>> boxes; // none: the search did not finish
    Taken taken;
};
boost::asio::awaitable<SearchedAndTaken> searchWhileTaking(Context &ctx, const ShotPlan &plan,
                                                           Taking taking) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto [boxes, taken] = co_await (secureFieldBoxes(ctx, plan.only, plan.maskWindow) &&
                                    takeOffMain(ctx, std::move(taking)));
    co_return SearchedAndTaken{std::move(boxes), std::move(taken)};
}

// The whole main display (else the first), without the blocked capture apps' windows: its plan
// comes from the capture's own job.
boost::asio::awaitable<core::Expected<SearchedAndTaken, std::string>>
searchWhileTakingDisplay(Context &ctx, ShotPlan &plan, int maxWidth) {
    platform::Platform &d = ctx.desktop();
    Taking taking;
    taking.wholeDisplay = true;
    taking.mainId = d.screens ? d.screens->mainDisplayId() : 0;
    taking.maxWidth = maxWidth;
    SearchedAndTaken got = co_await searchWhileTaking(ctx, plan, std::move(taking));
    const DisplayShot &shot = *got.taken.display;
    if (!shot.content) co_return core::unexpected(captureFailed(shot.content.error()));
    if (!shot.display)
        co_return core::unexpected(screenIsLocked(d.windows)
                                       ? "Der Rechner ist gesperrt oder schläft."
                                       : "Kein Bildschirm gefunden.");
    plan.area = shot.display->frame;
    plan.scale = shot.scale;
    plan.width = shot.width;
    plan.height = shot.height;
    co_return got;
}

// No picture leaves without its black boxes: a search that did not finish gives none.
boost::asio::awaitable<core::Expected<std::string, std::string>>
maskEncode(Context &ctx, JpegCompressor &kept, const ShotPlan &plan, SearchedAndTaken got) {
    platform::Capture *capture = ctx.desktop().capture;
    if (!got.boxes) {
        if (got.taken.picture) capture->recycle(std::move(*got.taken.picture));
        co_return core::unexpected(noMask);
    }
    if (!got.taken.picture)
        co_return core::unexpected(captureFailed(got.taken.captureError.value_or("")));
    Finishing finishing{std::move(*got.taken.picture), std::move(*got.boxes), plan.area.origin(),
                        plan.scale};
    Finished done = co_await finishOffMain(ctx, &kept, std::move(finishing));
    if (!done.masked) co_return core::unexpected(noMask);
    if (!done.encoded.data) co_return core::unexpected("Bild konnte nicht kodiert werden.");
    co_return std::move(*done.encoded.data);
}

// The image item, then the geometry that maps screen points onto the picture.
ToolResult pictureAnswer(std::string jpegBase64, const ShotPlan &plan) {
    ToolResult result;
    nlohmann::ordered_json image;
    image["type"] = "image";
    image["data"] = std::move(jpegBase64);
    image["mimeType"] = "image/jpeg";
    result.content.push_back(std::move(image));
    result.content.push_back(ToolResult::textItem(
        screenshotGeometry(plan.width, plan.height, plan.area.origin(), plan.scale)));
    return result;
}

} // namespace

boost::asio::awaitable<ToolResult> screenshot(Tools &tools, const Args &args) {
    auto &d = tools.context().desktop();
    if (!d.windows || !d.windows->captureAccessGranted() || !d.capture)
        co_return ToolResult::error(noPermission);
    const int maxWidth = screenshotMaxWidth(args);
    const CallArgs call = CallArgs::of(args);

    // What to capture: the whole display, or one app's window here or on another Space; the
    // password fields meanwhile.
    Context &ctx = tools.context();
    ShotPlan plan;
    SearchedAndTaken got;
    if (const auto appArg = argString(args, "app"); appArg && !appArg->empty()) {
        Planned planned = co_await planAppWindow(ctx, args, call, *appArg, maxWidth);
        if (!planned) co_return ToolResult::error(planned.error());
        plan = std::move(*planned);
        if (plan.picture) { // taken already, from another Space
            got.boxes = co_await secureFieldBoxes(ctx, plan.only, plan.maskWindow);
            got.taken.picture = std::move(plan.picture);
        } else {
            Taking taking{plan.filter, plan.width, plan.height};
            got = co_await searchWhileTaking(ctx, plan, std::move(taking));
        }
    } else {
        auto display = co_await searchWhileTakingDisplay(ctx, plan, maxWidth);
        if (!display) co_return ToolResult::error(display.error());
        got = std::move(*display);
    }

    auto jpeg = co_await maskEncode(ctx, ctx.store<JpegCompressor>(), plan, std::move(got));
    if (!jpeg) co_return ToolResult::error(jpeg.error());
    co_return pictureAnswer(std::move(*jpeg), plan); // the Base64 text is large: never copied
}

void registerScreenshotTool(Tools &tools) {
    tools.table().add({.name = "screenshot", .helloPlace = 1, .foreground = screenshot});
}

} // namespace tarn::helper
