#pragma once

#include "core/Geometry.h"
#include "core/SessionKeys.h"

#include <optional>
#include <string>
#include <variant>

namespace tarn::helper {

// One step carried out with the real mouse and keyboard. Points are global top-left screen
// coordinates. A value; its texts are pure and usable from any thread.
struct VisibleAction {
    struct Click {
        core::Point point;
        bool right = false;
        bool twice = false;
        friend bool operator==(const Click &, const Click &) = default;
    };
    // Positive dy scrolls down, positive dx right.
    struct Scroll {
        core::Point point;
        int dx = 0;
        int dy = 0;
        friend bool operator==(const Scroll &, const Scroll &) = default;
    };
    // In a session the pointer first goes to `at`, else into the window.
    struct Type {
        std::string text;
        std::optional<core::Point> at;
        friend bool operator==(const Type &, const Type &) = default;
    };
    struct Key {
        std::string combo; // as the agent wrote it
        std::optional<core::Point> at;
        friend bool operator==(const Key &, const Key &) = default;
    };
    struct Drag {
        core::Point from;
        core::Point to;
        core::DragGesture::Button button = core::DragGesture::Button::left;
        core::DragGesture::Modifiers modifiers;
        friend bool operator==(const Drag &, const Drag &) = default;
    };

    std::variant<Click, Scroll, Type, Key, Drag> step;
    friend bool operator==(const VisibleAction &, const VisibleAction &) = default;

    static VisibleAction click(core::Point p, bool right, bool twice) {
        return {Click{p, right, twice}};
    }
    static VisibleAction scroll(core::Point p, int dx, int dy) { return {Scroll{p, dx, dy}}; }
    static VisibleAction type(std::string text, std::optional<core::Point> at) {
        return {Type{std::move(text), at}};
    }
    static VisibleAction key(std::string combo, std::optional<core::Point> at) {
        return {Key{std::move(combo), at}};
    }
    static VisibleAction drag(core::Point from, core::Point to, core::DragGesture::Button button,
                              core::DragGesture::Modifiers modifiers) {
        return {Drag{from, to, button, modifiers}};
    }

    template <class T> const T *as() const { return std::get_if<T>(&step); }

    // The step's identity inside card signatures: the typed text whole, the combo lower-cased.
    std::string signature() const;
    // How cards and results describe the step, in German.
    std::string detail() const;
};

} // namespace tarn::helper
