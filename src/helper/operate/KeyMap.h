#pragma once

// The key combinations of the key tools on the keyboard layout that is active now. The maps of
// the last layout asked for are kept in the context and recomputed when the layout changes.
// Main thread.

#include "core/KeyNames.h"
#include "platform/KeyboardLayout.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarn::helper {

class Context;

// The key codes of Return and of the keypad's Enter.
inline constexpr int kReturn = 36, kKeypadEnter = 76;

// What the key types on the layout without modifiers; none for a key that types nothing.
std::optional<std::string> characterOnLayout(const core::LayoutMaps &layout, int code);

struct KeyMap {
    // The key code and flags of a combination; absent when it names no key this map knows.
    static std::optional<core::KeyPress> parse(Context &ctx, std::string_view text);
    // The maps of the active layout; empty without a layout.
    static const core::LayoutMaps &current(Context &ctx);
    // The maps of one layout: what each key types without modifiers.
    static core::LayoutMaps compute(platform::KeyboardLayout &layout);
};

} // namespace tarn::helper
