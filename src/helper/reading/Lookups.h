#pragma once

#include "core/Keys.h"
#include "helper/spine/AX.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarn::helper {

class Context;

struct ReadServices;

// What lies under a screen point, for a background click.
struct HitTarget {
    enum class Kind { field, press, select, menuBar, disabled, nothing };
    Kind kind = Kind::nothing;
    Element el; // field, press and select only

    static HitTarget field(Element e) { return {Kind::field, e}; }
    static HitTarget press(Element e) { return {Kind::press, e}; }
    static HitTarget select(Element e) { return {Kind::select, e}; }
    static HitTarget menuBar() { return {Kind::menuBar, {}}; }
    static HitTarget disabled() { return {Kind::disabled, {}}; }
    static HitTarget nothing() { return {Kind::nothing, {}}; }
    friend bool operator==(const HitTarget &, const HitTarget &) = default;
};

// One menu item with a keyboard equivalent.
struct MenuShortcutItem {
    Element el;
    std::optional<std::string> charCode; // "AXMenuItemCmdChar"
    std::optional<int> mods;             // "AXMenuItemCmdModifiers"
    std::optional<int> vk;               // "AXMenuItemCmdVirtualKey"
    std::string title;
};

// Classifies what lies under a point (global top-left). Synchronous; reads no pause latch.
HitTarget hitTarget(const AXWith &read, const platform::RunningApp &app, platform::Point at);

// The menu item a key combination would trigger, with its title. The menus of a process are
// read at most once per 30 s. Main thread.
boost::asio::awaitable<std::optional<std::pair<Element, std::string>>>
menuItem(Context &ctx, core::KeyCombo combo, std::optional<int> code, platform::RunningApp app);

// The menu items with keyboard equivalents, breadth-first; what was found before a pause,
// 3,000 entries or 1 s. Any thread.
std::vector<MenuShortcutItem> axShortcutItems(const ReadServices &use, std::int32_t pid);

// The first element, breadth-first over sheets, windows and menus, whose lower-cased title or
// description equals `text` (callers pass it lower-cased) and, when given, whose role is exactly
// `role`. Runs off the main thread.
boost::asio::awaitable<std::optional<Element>> findByTitle(Context &ctx, platform::RunningApp app,
                                                           std::string text,
                                                           std::optional<std::string> role);
std::optional<Element> axFindByTitle(const ReadServices &use, std::int32_t pid, const std::string &text,
                                     const std::optional<std::string> &role, bool offSpace);

// Tests only: forget the menu shortcut lists.
void resetLookupCaches(Context &ctx);

} // namespace tarn::helper
