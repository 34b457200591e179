#pragma once

// The key combinations agents write for the key tools ("cmd+shift+t", "⌘+ä", "numpad5"): the
// fixed table of named keys, the modifier words, and the maps of one keyboard layout that tell
// which key types which character. A key that is not named is the key that types its character
// on the current layout, so "z" means the same key to the user on every layout.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarn::core {

struct NamedKey {
    std::string_view name;
    int code; // virtual key code
};

// Which key types which character on one keyboard layout, without modifiers.
struct LayoutMaps {
    // Lower-cased character → the lowest key code that types it.
    std::unordered_map<std::string, int> codes;
    // Key code → the lower-cased text it types.
    std::map<int, std::string> chars;

    // From what each key code 0–127 types without modifiers (absent or empty: nothing, as for
    // a dead key).
    static LayoutMaps build(const std::function<std::optional<std::string>(int)> &typed);
};

// One key press as the key tools make it: a virtual key code and modifier flags.
struct KeyPress {
    int code = 0;
    std::uint64_t flags = 0;
    friend bool operator==(const KeyPress &, const KeyPress &) = default;
};

struct KeyNames {
    // The modifier flags as keyboard events carry them.
    static constexpr std::uint64_t command = 0x100000;
    static constexpr std::uint64_t shift = 0x20000;
    static constexpr std::uint64_t option = 0x80000;
    static constexpr std::uint64_t control = 0x40000;

    static constexpr std::array<NamedKey, 47> table{{
        {"return", 36},
        {"enter", 36},
        {"tab", 48},
        {"space", 49},
        {"escape", 53},
        {"esc", 53},
        {"delete", 51},
        {"backspace", 51},
        {"forwarddelete", 117},
        {"left", 123},
        {"right", 124},
        {"up", 126},
        {"down", 125},
        {"home", 115},
        {"end", 119},
        {"pageup", 116},
        {"pagedown", 121},
        {"f1", 122},
        {"f2", 120},
        {"f3", 99},
        {"f4", 118},
        {"f5", 96},
        {"f6", 97},
        {"f7", 98},
        {"f8", 100},
        {"f9", 101},
        {"f10", 109},
        {"f11", 103},
        {"f12", 111},
        {"numpad0", 82},
        {"numpad1", 83},
        {"numpad2", 84},
        {"numpad3", 85},
        {"numpad4", 86},
        {"numpad5", 87},
        {"numpad6", 88},
        {"numpad7", 89},
        {"numpad8", 91},
        {"numpad9", 92},
        {"numpadplus", 69},
        {"numpadminus", 78},
        {"numpadmultiply", 67},
        {"numpaddivide", 75},
        {"numpaddecimal", 65},
        {"numpadenter", 76},
        {"numpadequals", 81},
        {"numpadclear", 71},
    }};

    // The named keys by name.
    static const std::unordered_map<std::string_view, int> &named();
    // The flag a modifier word stands for; 0 for any other word. The word is compared as given
    // (callers lower-case and trim it).
    static std::uint64_t modifierFlag(std::string_view word);

    // The key code and flags of a combination: modifier words and one key joined by "+", in
    // any order, case-insensitive. The key is a named key or one character that a key of the
    // layout types. Absent for no key, two keys or a key this layout cannot type.
    static std::optional<KeyPress> parse(std::string_view text, const LayoutMaps &layout);
};

// The effect of pressing a key, which decides its approval card: Return sends, ⌘⌫ deletes.
struct KeyEffect {
    // `keys` is the combination as the agent wrote it.
    static std::optional<std::string_view> of(const KeyPress &press, std::string_view keys,
                                              bool messaging, bool terminal);
};

} // namespace tarn::core
