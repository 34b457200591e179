#pragma once

#include "core/InputRules.h"
#include "platform/Accessibility.h"
#include "platform/Workspace.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::helper {

using platform::Element;

// The window an agent works in: window-server number, owner, frame in global top-left
// coordinates. Equal only when all fields are exactly equal.
struct TargetWindow {
    std::uint32_t id = 0;
    std::int32_t pid = 0;
    platform::Rect frame;
    friend bool operator==(const TargetWindow &, const TargetWindow &) = default;
};

class Context;

// Readers of accessibility attributes through the accessibility service they are given. Every
// failed, empty or mistyped read becomes an absent value or an empty collection; only the two
// field-state readers keep error codes apart because they carry meaning there. Any thread.
struct AXWith {
    platform::Accessibility *ax = nullptr;
    // The readers over the context's accessibility service.
    static AXWith of(Context &ctx);

    std::optional<std::string> string(const Element &el, std::string_view attr) const;
    std::optional<bool> boolean(const Element &el, std::string_view attr) const;
    std::optional<Element> element(const Element &el, std::string_view attr) const;
    std::vector<Element> elements(const Element &el, std::string_view attr) const;
    // One request for several attributes; attributes that failed are left out.
    std::map<std::string, platform::AttrValue> many(const Element &el,
                                                    const std::vector<std::string> &names) const;
    // "AXChildren" without the element itself.
    std::vector<Element> children(const Element &el) const;
    std::vector<std::string> actions(const Element &el) const;
    // The element of that process under a point; absent when another app's element is on top.
    std::optional<Element> hit(std::int32_t pid, platform::Point at) const;
    std::optional<Element> window(const Element &el) const;
    // The app's focused window, else its main window.
    std::optional<Element> appWindow(std::int32_t pid) const;
    std::optional<core::FieldState> fieldState(const Element &el) const;
    core::FieldState focusState(std::int32_t pid) const;
    bool allMinimized(std::int32_t pid) const;
    std::optional<platform::Rect> frame(const Element &el) const;
};

// The input route of an app and the switch that opens its tree, with the caches the context
// keeps per app instance (main thread, except switchTree).
struct AX {
    static core::InputRoute route(Context &ctx, const platform::RunningApp &app);
    // Whether the app still needs the tree switch, and that the app took it (both main thread);
    // the switch itself is sent from another thread.
    static bool needsTree(Context &ctx, const platform::RunningApp &app);
    static void treeEnabled(Context &ctx, const platform::RunningApp &app);
    // The switch itself (AXManualAccessibility on the app, 0.25 s); true when the app took it.
    // Any thread.
    static bool switchTree(platform::Accessibility &ax, std::int32_t pid);

    // The app-instance key: pid and launch time.
    static std::string key(const platform::RunningApp &app);
    // Drops the cached routes and tree switches, as a restart of the helper would.
    static void forget(Context &ctx);
};

std::optional<platform::Rect> frame(platform::Accessibility &ax, const Element &el);

} // namespace tarn::helper
