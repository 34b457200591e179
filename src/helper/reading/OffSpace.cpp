/*
 * Decides from the window server's list whether a process's windows lie off screen, finds the
 * accessibility elements of those windows and takes their pictures. cgWindows filters the list,
 * and onlyElsewhere and elsewhere judge its result. hiddenWindows applies the same filter,
 * subtracts the windows already known and tries element numbers one by one until the rest are
 * matched. Its results go into a cache kept in the context and shared between threads under a
 * lock; a caller first gets the pointers to it and to the services from searcher.
 */
#include "helper/reading/OffSpace.h"

#include "core/Clock.h"
#include "core/Execution.h"
#include "core/Log.h"
#include "core/SpaceCard.h"
#include "helper/spine/AppMessagePool.h"
#include "helper/spine/Context.h"
#include "platform/Runtime.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace tarn::helper {

namespace {
// One finished search for a process. It answers a later call only if that call misses exactly the
// same window numbers, so a window that appears or goes leads to a new search.
struct Entry {
    std::set<std::uint32_t> missing;
    std::vector<Element> found;
    double at = 0;
};
} // namespace

// The other-Space cache: its lock is held only for one lookup or one store, never during a
// search.
struct OffSpaceCache {
    std::mutex lock;
    std::map<std::int32_t, Entry> entries;
};

namespace {



constexpr double cacheLife = 30.0;
// Bounds the search when a window is never found: the numbers 0 to 1999 are tried, then it ends
// with what it has.
constexpr std::uint64_t maxElementIds = 2000;
constexpr double probeTimeout = 0.1;

// Cuts the fraction off rather than rounding: 152.9 becomes "152".
std::string wholeText(double v) {
    return std::to_string(static_cast<long long>(v));
}

} // namespace

std::optional<std::uint32_t> OffSpace::windowID(platform::WindowServer *ws, const Element &window) {
    if (!ws || !ws->hasWindowNumberLookup()) return std::nullopt;
    auto number = ws->windowNumber(window);
    if (!number || *number == 0) return std::nullopt;
    return *number;
}

std::vector<OffSpace::CGWin> OffSpace::cgWindows(const platform::Platform &d, std::int32_t pid) {
    std::vector<CGWin> out;
    auto *ws = d.windows;
    if (!ws) return out;
    // Without the on-screen-only option the list also holds windows on other Spaces, which is what
    // the callers are after.
    auto entries = ws->copyWindowInfo(platform::winlist::ExcludeDesktopElements, 0);
    if (!entries) return out;
    for (const auto &e : *entries) {
        if (e.ownerPid != pid || e.layer != 0 || !e.number || !e.bounds) continue;
        // Both sides must exceed 40, so a window exactly 40 high is dropped. Written as a negated
        // test, it also drops a size that is not a number.
        if (!(e.bounds->width > 40 && e.bounds->height > 40)) continue;
        out.push_back(CGWin{*e.number, e.onScreen.value_or(false), *e.bounds});
    }
    return out;
}

std::optional<bool> OffSpace::onlyElsewhere(const platform::Platform &d, std::int32_t pid) {
    auto windows = cgWindows(d, pid);
    // Must come before the test below: none_of is true for an empty list, and an app without
    // windows would count as being elsewhere.
    if (windows.empty()) return std::nullopt;
    return std::none_of(windows.begin(), windows.end(), [](const CGWin &w) { return w.onScreen; });
}

namespace {
// Whether all the app's windows are minimised, on the app-message workers. Kept out of the
// coroutine: GCC 12 mishandles capturing lambdas inside co_await.
boost::asio::awaitable<bool> offSpaceMinimizedRead(Context &ctx, std::int32_t pid) {
    // The job gets copies of the accessibility pointer and the pid, so it does not reach into the
    // context from the worker.
    return platform::offMain(ctx.scheduler(), appMessagePool(ctx), ctx.jobs(),
                             [ax = ctx.desktop().ax, pid] { return AXWith{ax}.allMinimized(pid); });
}
} // namespace

boost::asio::awaitable<bool> OffSpace::onlyOnOtherSpaceOffMain(Context &ctx,
                                                               platform::RunningApp app) {
    const auto elsewhere = onlyElsewhere(ctx.desktop(), app.pid);
    // The windows are read only when the answer hangs on them.
    bool minimized = false;
    if (elsewhere == std::optional<bool>(true) && !app.hidden)
        minimized = co_await offSpaceMinimizedRead(ctx, app.pid);
    co_return core::SpaceCard::isElsewhere(elsewhere, app.hidden, minimized);
}

OffSpace::Searcher OffSpace::searcher(Context &ctx) {
    return Searcher{ctx.desktop().windows, ctx.desktop().ax, &ctx.scheduler(),
                    &ctx.store<OffSpaceCache>()};
}

std::vector<Element> OffSpace::hiddenWindows(const Searcher &s, std::int32_t pid,
                                             const std::vector<Element> &known, double budget) {
    auto *ws = s.windows;
    auto *ax = s.ax;
    // All of these are needed before the first probe; if one is missing, the answer is an empty
    // list and nothing is cached.
    if (!ws || !ax || !s.clock || !s.cache || !ws->hasRemoteTokenLookup() ||
        !ws->hasWindowNumberLookup())
        return {};
    auto number = [&](const Element &el) -> std::optional<std::uint32_t> {
        auto n = ws->windowNumber(el);
        if (!n || *n == 0) return std::nullopt;
        return *n;
    };

    std::set<std::uint32_t> knownNumbers;
    for (const auto &el : known)
        if (auto n = number(el)) knownNumbers.insert(*n);
    std::set<std::uint32_t> missing;
    if (auto entries = ws->copyWindowInfo(platform::winlist::ExcludeDesktopElements, 0))
        for (const auto &e : *entries) {
            if (e.ownerPid != pid || e.layer != 0 || !e.number || !e.bounds) continue;
            if (!(e.bounds->width > 40 && e.bounds->height > 40)) continue;
            if (!e.onScreen.value_or(false) && !knownNumbers.count(*e.number))
                missing.insert(*e.number);
        }
    if (missing.empty()) return {};

    const core::Clock &c = *s.clock;
    auto &cache = *s.cache;
    {
        // The lock ends with this block. Two threads may therefore search for the same process at
        // once; the later store replaces the earlier one.
        std::lock_guard lock(cache.lock);
        auto it = cache.entries.find(pid);
        if (it != cache.entries.end() && it->second.missing == missing &&
            c.now() - it->second.at < cacheLife)
            return it->second.found;
    }

    const double start = c.now();
    const std::size_t wanted = missing.size();
    std::set<std::uint32_t> left = missing;
    std::vector<Element> found;
    std::uint64_t tried = 0;
    auto token = platform::makeRemoteToken(pid, 0);
    for (std::uint64_t id = 0; id < maxElementIds; ++id) {
        // The budget is checked between probes, so a probe already under way can run past it.
        if (left.empty() || c.now() - start > budget) break;
        ++tried;
        for (int i = 0; i < 8; ++i)
            token[12 + i] = static_cast<std::uint8_t>(id >> (8 * i));
        auto el = ws->elementFromRemoteToken(token);
        if (!el) continue;
        // Set before the first read from the element, so that an app that does not answer cannot
        // use up the budget on one probe.
        ax->setMessagingTimeout(*el, probeTimeout);
        auto role = ax->copyAttribute(*el, platform::axattr::Role);
        if (!role.string() || *role.string() != "AXWindow") continue;
        auto n = number(*el);
        // Passes over windows that are not missing and, because a match is erased from the set, a
        // second element for the same window.
        if (!n || !left.count(*n)) continue;
        // Takes the short probe timeout off the element before the caller gets it.
        ax->setMessagingTimeout(*el, 0);
        left.erase(*n);
        found.push_back(*el);
    }
    core::helperLog(
        "schreibtisch",
        "pid " + std::to_string(pid) + ": " + std::to_string(found.size()) + " von " +
            std::to_string(wanted) + " Fenster(n) auf anderen Schreibtischen gefunden (" +
            std::to_string(tried) + " Nummern, " + wholeText((c.now() - start) * 1000) + " ms)");
    {
        std::lock_guard lock(cache.lock);
        // The age counts from the end of the search. An incomplete result is stored too and is
        // reused while the missing set stays the same.
        cache.entries[pid] = Entry{std::move(missing), found, c.now()};
    }
    return found;
}

// Tries the two capture paths in turn. A picture that does not fit the frame is logged and
// dropped, and the next path gets its chance; absent means that neither delivered a fitting one.
std::optional<OffSpace::Captured> OffSpace::captureImage(platform::WindowServer *ws,
                                                         std::uint32_t window,
                                                         const platform::Rect &frame) {
    if (!ws) return std::nullopt;
    auto refusal = [&](const platform::Image &img, const char *path) {
        core::helperLog("bild", "Fenster " + std::to_string(window) + ": Bild " +
                                    std::to_string(img.width) + "×" + std::to_string(img.height) +
                                    path + " passt nicht zum Rahmen " + wholeText(frame.width) +
                                    "×" + wholeText(frame.height));
    };
    if (ws->hasListImage()) {
        if (auto img = ws->listImage(window)) {
            if (core::OffScreenImage::plausible(img->width, img->height, frame.width, frame.height))
                return Captured{std::move(*img), "CGWindowListCreateImage"};
            refusal(*img, "");
        }
    }
    if (ws->hasHardwareCapture()) {
        if (auto img = ws->hardwareCapture(window)) {
            if (core::OffScreenImage::plausible(img->width, img->height, frame.width, frame.height))
                return Captured{std::move(*img), "CGSHWCaptureWindowList"};
            refusal(*img, " (CGS)");
        }
    }
    return std::nullopt;
}

void OffSpace::resetCache(Context &ctx) {
    auto &cache = ctx.store<OffSpaceCache>();
    std::lock_guard lock(cache.lock);
    cache.entries.clear();
}

bool OffSpace::elsewhere(const platform::Platform &d, std::int32_t pid, platform::Point p) {
    for (const auto &w : cgWindows(d, pid))
        if (!w.onScreen && w.frame.contains(p)) return true;
    return false;
}

} // namespace tarn::helper
