#pragma once

#include "core/Geometry.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

// Key presses that would reach the system (app switcher, Spotlight, Force Quit, Spaces, log out,
// lock, the Dock, the emergency stop) instead of the app. Virtual key codes of the Mac keyboard.
struct SystemShortcut {
    static constexpr int space = 49;
    static constexpr int tab = 48;
    static constexpr int escape = 53;
    static constexpr int left = 123;
    static constexpr int right = 124;
    static constexpr int down = 125;
    static constexpr int up = 126;
    static constexpr int f5 = 96;
    // With ⌃⌥⌘ the user's emergency stop, whatever the layout puts on the key.
    static constexpr int stopKey = 47;
    static constexpr std::array<int, 4> arrows{123, 124, 125, 126};

    static bool isArrow(int code) { return code >= left && code <= up; }
    static bool isSystem(int code, bool cmd, bool shift, bool opt, bool ctrl,
                         const std::optional<std::string> &character);
};

// The wider rule for presses inside a visible session.
struct SessionKeys {
    static constexpr std::array<int, 12> functionCodes{122, 120, 99,  118, 96,  97,
                                                       98,  100, 101, 109, 103, 111};
    static constexpr std::array<int, 18> keypadCodes{65, 67, 69, 71, 75, 76, 78, 81, 82,
                                                     83, 84, 85, 86, 87, 88, 89, 91, 92};
    // The visible named keys, F1 to F12 and the keypad.
    static const std::set<int> &namedCodes();

    static bool blocked(int code, bool cmd, bool shift, bool opt, bool ctrl,
                        const std::optional<std::string> &character);
    static bool allowed(int code, bool cmd, bool shift, bool opt, bool ctrl,
                        const std::optional<std::string> &character);
    static std::string refusal(std::string_view combo);
};

// The "button" and "modifiers" arguments of a drag, and the points of its path.
struct DragGesture {
    enum class Button { left, right, middle };
    static std::optional<Button> buttonFromRaw(std::string_view raw);
    static std::string_view rawValue(Button b);

    struct Modifiers {
        bool cmd = false;
        bool shift = false;
        bool opt = false;
        bool ctrl = false;
        friend bool operator==(const Modifiers &, const Modifiers &) = default;

        bool isEmpty() const { return !cmd && !shift && !opt && !ctrl; }
        // "cmd", "shift", "opt", "ctrl" of the set flags joined by "+".
        std::string label() const;
    };

    // The call's argument, nullptr when missing: missing is the left button; otherwise only
    // the texts "left", "right", "middle" (trimmed, any case).
    static std::optional<Button> button(const nlohmann::json *value);
    // Missing is no modifiers; otherwise a list of modifier words, none of them unknown.
    static std::optional<Modifiers> modifiers(const nlohmann::json *value);
    // Fewer than two of ⌘, ⌃, ⌥ (⇧ does not count).
    static bool modifiersAllowed(const Modifiers &m);
    static bool sameWindow(std::optional<std::uint32_t> from, std::optional<std::uint32_t> to) {
        return from && to && *from == *to;
    }
    // max(steps, 1) points after the start, the last one the end point.
    static std::vector<Point> path(Point from, Point to, int steps);
};

// The last point of a drag path that was allowed.
struct DragWalk {
    Point last;
    explicit DragWalk(Point start) : last(start) {}
    friend bool operator==(const DragWalk &, const DragWalk &) = default;

    bool step(Point to, bool allowed) {
        if (allowed) last = to;
        return allowed;
    }
};

} // namespace tarn::core
