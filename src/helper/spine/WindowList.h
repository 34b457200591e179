#pragma once

#include "core/Screens.h"
#include "core/VisibleRules.h"
#include "helper/spine/AX.h"
#include "platform/WindowServer.h"

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace tarn::helper {

// Readers of the window server's list: synchronous, never throwing, failures become empty lists
// or absent values. Order is the window server's (front to back for on-screen lists).
struct WindowList {
    static std::vector<TargetWindow> windows(std::int32_t pid, bool onScreenOnly);
    static std::vector<platform::Rect> openMenus(std::int32_t pid);
    static std::vector<platform::Rect> covering(std::uint32_t window, std::int32_t pid);
    // A window's frame and whether it is on screen, with the on-screen windows above it (front
    // to back), from one listing; absent when the window is not listed.
    struct Stack {
        platform::Rect frame;
        bool onScreen = false;
        std::vector<platform::WindowInfo> above;
    };
    static std::optional<Stack> stack(std::uint32_t window);
    // `covering` of the windows of a stack.
    static std::vector<platform::Rect> covering(const std::vector<platform::WindowInfo> &above,
                                                std::int32_t pid);
    static std::vector<std::uint32_t> above(std::uint32_t window);
    static std::optional<std::pair<platform::Rect, bool>> info(std::uint32_t window);
    static std::optional<TargetWindow> target(std::int32_t pid,
                                              const std::optional<Element> &axWindow);
    static std::vector<core::ScreenWindow> screenWindows();
    // Whose window the user meets at a point (global top-left). Main thread.
    static std::optional<std::int32_t> owner(platform::Point at);
};

std::set<std::int32_t> dockPids();
std::vector<core::ScreenArea> currentScreenAreas();
std::optional<core::DockEdge> dockOrientation();
std::optional<std::vector<platform::Rect>> dockBarFrames(const std::set<std::int32_t> &dock);
core::ScreenLayout currentLayout();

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
