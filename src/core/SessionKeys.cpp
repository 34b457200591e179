/*
 * Decides which key presses may go out during a visible session and turns the JSON arguments of a
 * drag into typed values. A press enters through SessionKeys::allowed, which checks that the key
 * is known or the character printable and then asks blocked; that one starts with the narrower
 * SystemShortcut::isSystem and adds further refusals. For a drag, button and modifiers parse the
 * input, with nullopt meaning unusable, and path computes the points to move through.
 */
#include "core/SessionKeys.h"

#include "core/UnicodeText.h"
#include "core/VisibleRules.h"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace tarn::core {

// The order counts: Tab, Space and Escape are settled by key code alone and return at once, so the
// character never matters for them. Only keys that pass the code checks are judged by what the
// layout types.
bool SystemShortcut::isSystem(int code, bool cmd, bool shift, bool opt, bool ctrl,
                              const std::optional<std::string> &character) {
    if (code == tab) return cmd;
    if (code == space) return cmd || ctrl;
    if (code == escape) return cmd && opt;
    // Returns only on a match. Otherwise this key goes on to the character test below, since a
    // layout may put a letter on it.
    if (code == stopKey && cmd && opt && ctrl) return true;
    // With ⌘ held as well this yields false; SessionKeys::blocked still refuses that press because
    // it counts two modifiers.
    if (isArrow(code)) return ctrl && !cmd;
    if (!character) return false;
    // Lowercasing lets ⇧⌘Q match whether the caller passes "q" or "Q".
    const std::string c = lowercased(*character);
    return (c == "q" && cmd && (shift || ctrl)) || (c == "d" && cmd && opt);
}

const std::set<int> &SessionKeys::namedCodes() {
    // Built on the first call and shared afterwards, so the returned reference stays valid for
    // later callers.
    static const std::set<int> codes = [] {
        std::set<int> s = VisibleKeys::namedCodes();
        s.insert(functionCodes.begin(), functionCodes.end());
        s.insert(keypadCodes.begin(), keypadCodes.end());
        return s;
    }();
    return codes;
}

bool SessionKeys::blocked(int code, bool cmd, bool shift, bool opt, bool ctrl,
                          const std::optional<std::string> &character) {
    if (SystemShortcut::isSystem(code, cmd, shift, opt, ctrl, character)) return true;
    // ⇧ is left out of the count: ⌘⇧ plus a letter can pass, while ⌘⌥ plus the same letter is
    // refused.
    if (int(cmd) + int(ctrl) + int(opt) >= 2) return true;
    if (code == SystemShortcut::space && opt) return true;
    if (ctrl && SystemShortcut::isArrow(code)) return true;
    // The remaining rules concern ⌘ only, so plain typing and a lone ⌃ or ⌥ leave here as not
    // blocked.
    if (!cmd) return false;
    // Must come before the character test, as a function key may arrive without a character.
    if (code == SystemShortcut::f5) return true;
    if (!character) return false;
    const std::string c = lowercasedOrEmpty(character);
    if (shift && (c == "3" || c == "4" || c == "5")) return true;
    return c == "q" || c == "h" || c == "m";
}

bool SessionKeys::allowed(int code, bool cmd, bool shift, bool opt, bool ctrl,
                          const std::optional<std::string> &character) {
    // Without a character the key code must be a listed one; an unknown code is refused even with
    // no modifier held.
    if (!character)
        return namedCodes().contains(code) && !blocked(code, cmd, shift, opt, ctrl, character);
    // Exactly one grapheme is required, so an empty string or a longer text is refused before the
    // shortcut rules are asked.
    if (graphemeCount(*character) == 1 && VisibleKeys::printable(*character))
        return !blocked(code, cmd, shift, opt, ctrl, character);
    return false;
}

std::string SessionKeys::refusal(std::string_view combo) {
    return std::string(combo) +
           " drückt Tarnd auch beim sichtbaren Bedienen nicht — gesperrt sind System- und "
           "Schutzkürzel: ⌘Q, ⌘H, ⌘M, ⌘Tab, ⌘Leertaste, ⌥Leertaste (Zuruf), ⌘⇧3/4/5, ⌘F5, ⌃ + "
           "Pfeile und alles mit zwei von ⌘⌥⌃ (z. B. Not-Aus, Sperren, Sofort beenden).";
}

std::optional<DragGesture::Button> DragGesture::buttonFromRaw(std::string_view raw) {
    if (raw == "left") return Button::left;
    if (raw == "right") return Button::right;
    if (raw == "middle") return Button::middle;
    return std::nullopt;
}

std::string_view DragGesture::rawValue(Button b) {
    switch (b) {
    case Button::left:
        return "left";
    case Button::right:
        return "right";
    case Button::middle:
        return "middle";
    }
    // Reached only for a value outside the enumerators; it gives every path a return value.
    return "left";
}

std::string DragGesture::Modifiers::label() const {
    std::string s;
    auto add = [&s](bool on, const char *name) {
        if (!on) return;
        // The separator goes in front of every name but the first: cmd and opt give "cmd+opt", no
        // flag gives an empty string.
        if (!s.empty()) s += '+';
        s += name;
    };
    add(cmd, "cmd");
    add(shift, "shift");
    add(opt, "opt");
    add(ctrl, "ctrl");
    return s;
}

namespace {

// Horizontal white space only (spaces and tabs); line breaks stay.
bool isHorizontalSpace(UChar32 c) {
    // Tab is tested separately because Unicode classes it as a control character, not as a space
    // separator.
    return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

std::string trimHorizontal(std::string_view s) {
    return std::string(
        trimWhere(s, [](char32_t c) { return isHorizontalSpace(static_cast<UChar32>(c)); }));
}

} // namespace

std::optional<DragGesture::Button> DragGesture::button(const nlohmann::json *value) {
    // Only a null pointer means the argument is missing. A JSON null is a value that is no string
    // and yields nullopt.
    if (!value) return Button::left;
    if (!value->is_string()) return std::nullopt;
    return buttonFromRaw(lowercased(trimHorizontal(value->get_ref<const std::string &>())));
}

std::optional<DragGesture::Modifiers> DragGesture::modifiers(const nlohmann::json *value) {
    Modifiers m;
    if (!value) return m;
    if (!value->is_array()) return std::nullopt;
    // One bad entry rejects the whole list instead of being skipped, so a drag never runs with
    // fewer modifiers than asked. Repeated words just set the same flag again, and an empty list
    // means no modifiers.
    for (const auto &entry : *value) {
        if (!entry.is_string()) return std::nullopt;
        const std::string w = lowercased(trimHorizontal(entry.get_ref<const std::string &>()));
        if (w == "cmd" || w == "command" || w == "⌘")
            m.cmd = true;
        else if (w == "shift" || w == "⇧")
            m.shift = true;
        else if (w == "opt" || w == "option" || w == "alt" || w == "⌥")
            m.opt = true;
        else if (w == "ctrl" || w == "control" || w == "⌃")
            m.ctrl = true;
        else
            return std::nullopt;
    }
    return m;
}

bool DragGesture::modifiersAllowed(const Modifiers &m) {
    return int(m.cmd) + int(m.ctrl) + int(m.opt) < 2;
}

std::vector<Point> DragGesture::path(Point from, Point to, int steps) {
    const int n = std::max(steps, 1);
    std::vector<Point> points;
    points.reserve(static_cast<std::size_t>(n));
    // Starting at 1 leaves out the start point. From (0, 0) to (10, 20) in 4 steps gives (2.5, 5),
    // (5, 10), (7.5, 15) and (10, 20); zero or negative steps give the end point alone.
    for (int k = 1; k <= n; ++k) {
        const double f = static_cast<double>(k) / n;
        points.push_back({from.x + f * (to.x - from.x), from.y + f * (to.y - from.y)});
    }
    return points;
}

} // namespace tarn::core
