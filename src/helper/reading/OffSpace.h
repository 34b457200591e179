#pragma once

#include "core/Clock.h"
#include "helper/spine/AX.h"
#include "platform/Geometry.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarn::helper {

class Context;
struct OffSpaceCache;

// Windows on other Spaces: whether an app's windows lie only there, their accessibility
// elements (which "AXWindows" leaves out) and their pictures, without switching the user's
// Space. The private look-ups behind it may be missing; then the lookup that needs one finds
// nothing and everything else works on. Static, synchronous, never throwing, any thread.
struct OffSpace {
    // One normal window of a process on any Space.
    struct CGWin {
        std::uint32_t id = 0;
        bool onScreen = false;
        platform::Rect frame; // global top-left
        friend bool operator==(const CGWin &, const CGWin &) = default;
    };
    struct Captured {
        platform::Image image;
        // The capture path that delivered it, for the caller's log line.
        std::string via;
    };

    // What every caller of hiddenWindows passes.
    static constexpr double searchBudget = 0.15;

    // The window number of an accessibility window; absent on failure or 0. Any thread.
    static std::optional<std::uint32_t> windowID(platform::WindowServer *ws, const Element &window);

    // Layer-0 windows wider and taller than 40 points, on every Space, in window-server order.
    static std::vector<CGWin> cgWindows(const platform::Platform &d, std::int32_t pid);
    // Whether the point lies on one of the app's windows on another Space.
    static bool elsewhere(const platform::Platform &d, std::int32_t pid, platform::Point p);
    // Absent without such windows; true when none is on screen.
    static std::optional<bool> onlyElsewhere(const platform::Platform &d, std::int32_t pid);
    // Only elsewhere, and neither hidden nor all minimized (those are off screen too). Main
    // thread: the window list is read there; the app's windows, asked only when the answer hangs
    // on them, on the app-message workers, so a hung app never holds the main loop. The caller
    // reads the pause latch again before it acts on the answer.
    static boost::asio::awaitable<bool> onlyOnOtherSpaceOffMain(Context &ctx,
                                                                platform::RunningApp app);
    // What a search on another thread uses, taken from the context on the main thread: it
    // reaches nothing else of the context. The context's cache is made here if need be.
    struct Searcher {
        platform::WindowServer *windows = nullptr;
        platform::Accessibility *ax = nullptr;
        const core::Clock *clock = nullptr;
        OffSpaceCache *cache = nullptr;
    };
    static Searcher searcher(Context &ctx);
    // The accessibility windows of the app's off-screen windows that `known` lacks. Cached per
    // process for 30 s while the missing set stays the same.
    static std::vector<Element> hiddenWindows(const Searcher &s, std::int32_t pid,
                                              const std::vector<Element> &known, double budget);
    // A picture of one window, also on another Space, checked against the window's frame.
    // Any thread, with the service its starter took on the main thread.
    static std::optional<Captured> captureImage(platform::WindowServer *ws, std::uint32_t window,
                                                const platform::Rect &frame);

    // Tests only: forget the context's cached searches.
    static void resetCache(Context &ctx);
};

} // namespace tarn::helper
