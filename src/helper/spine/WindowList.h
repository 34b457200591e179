#pragma once

#include "core/Screens.h"
#include "core/VisibleRules.h"
#include "helper/spine/AX.h"
#include "platform/Platform.h"
#include "platform/WindowServer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace tarn::helper {

class Context;

// One reading of the window server's whole list (every open window front to back, with whether
// it is on screen). A step takes one and hands it to every reader it calls, instead of each of
// them listing again: at a thousand windows the listing is most of a step's cost. It is as old
// as the moment it was taken, so a step takes a fresh one after it waited or acted.
class WindowListing {
public:
    WindowListing() = default;
    static WindowListing take(platform::WindowServer *server);

    // Whether the list could be read.
    bool read() const { return data_ != nullptr; }
    const std::vector<platform::WindowInfo> &entries() const;
    // Calls `use` with each entry a listing with these options (platform::winlist) relative to
    // `relativeTo` would give, in its order.
    void each(std::uint32_t options, std::uint32_t relativeTo,
              const std::function<void(const platform::WindowInfo &)> &use) const;
    // Calls `use` with each entry of `pid`'s windows (on screen only, or all), in the list's
    // order.
    void eachOf(std::int32_t pid, bool onScreenOnly,
                const std::function<void(const platform::WindowInfo &)> &use) const;
    // The entry of a window; null when it is not listed.
    const platform::WindowInfo *find(std::uint32_t window) const;

private:
    // What the readers filter on, side by side for every entry: they pass over these instead of
    // the entries themselves, and read an entry only when it is one they want.
    struct Key {
        std::uint32_t number = 0;
        std::int32_t pid = 0;
        bool hasNumber = false, hasPid = false, onScreen = false, desktopElement = false;
    };
    // Each entry's place found by its window number, and an app's entries one after the other,
    // without a pass over every key: a step looks up its target window and its app's windows
    // several times, and at a thousand windows those passes add up. Open addressing: a slot
    // holds a place + 1, 0 is empty; the table has at least twice the entries' room.
    struct Data {
        std::vector<platform::WindowInfo> entries;
        std::vector<Key> keys;
        std::vector<std::uint32_t> byNumber; // the first entry of each number
        std::vector<std::uint32_t> byPid;    // the first entry of each pid
        std::vector<std::uint32_t> nextOfPid; // the next entry of the same pid; none: the count
    };
    // A listing with these options, written over the storage of one let go earlier.
    static WindowListing take(platform::WindowServer *server, std::uint32_t options,
                              std::uint32_t relativeTo);
    static void index(Data &data);
    // The index of a window's entry, or the number of entries when it is not listed.
    std::size_t position(std::uint32_t window) const;
    // The first entry of a pid's, or the number of entries when it has none.
    std::size_t firstOf(std::int32_t pid) const;
    std::shared_ptr<const Data> data_;
    friend struct WindowList;
};

// Readers of the window server's list through the desktop services they are given: synchronous,
// never throwing, failures become empty lists or absent values. Order is the window server's
// (front to back for on-screen lists). Each reader given a listing reads it instead of the
// window server. Any thread, except where said.
struct WindowList {
    using Desk = platform::Platform;
    static std::vector<TargetWindow> windows(const Desk &desk, std::int32_t pid, bool onScreenOnly,
                                             const WindowListing *listing = nullptr);
    static std::vector<platform::Rect> openMenus(const Desk &desk, std::int32_t pid,
                                                 const WindowListing *listing = nullptr);
    static std::vector<platform::Rect> covering(const Desk &desk, std::uint32_t window,
                                                std::int32_t pid);
    // A window's frame and whether it is on screen, with the on-screen windows above it (front
    // to back), from one listing; absent when the window is not listed. `above` points into
    // the listing the stack keeps.
    struct Stack {
        platform::Rect frame;
        bool onScreen = false;
        std::vector<const platform::WindowInfo *> above;
        WindowListing listing;
    };
    static std::optional<Stack> stack(const Desk &desk, std::uint32_t window,
                                      const WindowListing *listing = nullptr);
    // `covering` of the windows of a stack.
    static std::vector<platform::Rect>
    covering(const Desk &desk, const std::vector<const platform::WindowInfo *> &above,
             std::int32_t pid);
    static std::vector<std::uint32_t> above(const Desk &desk, std::uint32_t window);
    static std::optional<std::pair<platform::Rect, bool>>
    info(const Desk &desk, std::uint32_t window, const WindowListing *listing = nullptr);
    static std::optional<TargetWindow> target(const Desk &desk, std::int32_t pid,
                                              const std::optional<Element> &axWindow,
                                              const WindowListing *listing = nullptr);
    static std::vector<core::ScreenWindow> screenWindows(const Desk &desk,
                                                         const WindowListing *listing = nullptr);
    // Whose window the user meets at a point (global top-left), with the context's Dock-bar
    // cache and clock. Main thread.
    static std::optional<std::int32_t> owner(Context &ctx, platform::Point at);
};

std::set<std::int32_t> dockPids(const platform::Platform &desk);
std::vector<core::ScreenArea> currentScreenAreas(const platform::Platform &desk);
std::optional<core::DockEdge> dockOrientation(const platform::Platform &desk);
std::optional<std::vector<platform::Rect>> dockBarFrames(const platform::Platform &desk,
                                                         const std::set<std::int32_t> &dock);
core::ScreenLayout currentLayout(const platform::Platform &desk);

inline core::Rect toCore(const platform::Rect &r) {
    return {r.x, r.y, r.width, r.height};
}
inline platform::Rect toPlatform(const core::Rect &r) {
    return {r.x, r.y, r.width, r.height};
}
inline core::Point toCore(platform::Point p) {
    return {p.x, p.y};
}
inline platform::Point toPlatform(core::Point p) {
    return {p.x, p.y};
}

} // namespace tarn::helper
