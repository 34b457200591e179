/*
 * Parses key combinations into flags and a key name, compares them with the shortcuts menu items
 * report, and tells Finder navigation from everything else. Parsing looks nothing up in a layout,
 * so the menu match gets the combination's key code as a separate argument. The Finder key check
 * works on the parsed form, while menu titles are judged by patterns alone. The key lists hold
 * lower-case names, which is the form parsing produces.
 */
#include "core/Keys.h"

#include "core/IcuRegex.h"
#include "core/KeyNames.h"
#include "core/UnicodeText.h"

#include <vector>

namespace tarn::core {

const StringSet &KeyCombo::namedKeys() {
    static const StringSet set = [] {
        StringSet names;
        for (const auto &key : KeyNames::table)
            names.emplace(key.name);
        return names;
    }();
    return set;
}

// Empty and blank pieces both drop out here, and the key is not checked: "cmd+foo" parses with the
// key "foo". Success therefore does not mean that some key types it.
std::optional<KeyCombo> KeyCombo::parse(std::string_view text) {
    const std::string lower = lowercased(text);
    KeyCombo combo;
    bool haveKey = false;
    std::string_view rest = lower;
    while (true) {
        std::size_t cut = rest.find('+');
        std::string_view piece = trimBlanks(rest.substr(0, cut));
        if (!piece.empty()) {
            if (const std::uint64_t flag = KeyNames::modifierFlag(piece)) {
                combo.cmd |= flag == KeyNames::command;
                combo.shift |= flag == KeyNames::shift;
                combo.opt |= flag == KeyNames::option;
                combo.ctrl |= flag == KeyNames::control;
            } else {
                if (haveKey) return std::nullopt;
                combo.key = std::string(piece);
                haveKey = true;
            }
        }
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    if (haveKey) return combo;
    // Reached only when no piece was a key. "cmd++" splits into "cmd" and two empty pieces, so the
    // plus sign itself is the key; a lone "+" or "cmd+" stays absent.
    if (std::string_view(lower).ends_with("++")) {
        // Not `= "+"`: gcc 12 at -O2 takes that assignment for an overlapping copy (-Wrestrict).
        combo.key.assign(1, '+');
        return combo;
    }
    return std::nullopt;
}

// Space is the one named key let through. Names such as "tab" or "f1" fail the one-character test,
// and ⌘ or ⌃ rules out any key.
bool KeyCombo::isBareTyping() const {
    if (cmd || ctrl) return false;
    if (key == "space") return true;
    return graphemeCount(key) == 1 && !namedKeys().contains(key);
}

// ⌘ alone gives 0, ⌘⇧ gives 1, and ⌃⌥ without ⌘ gives 2 + 4 + 8 = 14.
int KeyCombo::menuModifiers() const {
    int mods = 0;
    if (shift) mods += 1;
    if (opt) mods += 2;
    if (ctrl) mods += 4;
    if (!cmd) mods += 8;
    return mods;
}

const std::array<std::pair<std::string_view, std::string_view>, 13> MenuShortcut::namedChars{{
    {"delete", "\x08"},
    {"backspace", "\x08"},
    {"forwarddelete", "\x7f"},
    {"return", "\r"},
    {"enter", "\r"},
    {"tab", "\t"},
    {"escape", "\x1b"},
    {"esc", "\x1b"},
    {"space", " "},
    {"up", "\xEF\x9C\x80"},    // U+F700
    {"down", "\xEF\x9C\x81"},  // U+F701
    {"left", "\xEF\x9C\x82"},  // U+F702
    {"right", "\xEF\x9C\x83"}, // U+F703
}};

std::optional<std::string_view> MenuShortcut::namedChar(std::string_view key) {
    for (const auto &[name, ch] : namedChars)
        if (name == key) return ch;
    return std::nullopt;
}

bool MenuShortcut::matches(const std::optional<std::string> &cmdChar,
                           std::optional<int> cmdModifiers, std::optional<int> cmdVirtualKey,
                           const KeyCombo &combo, std::optional<int> virtualKey) {
    // ⇧ alone or no modifier never reaches a menu command.
    if (!combo.cmd && !combo.opt && !combo.ctrl) return false;
    // Modifiers must agree exactly: ⌘⇧S encodes as 1 and misses an item that reports 0. An item
    // that reports no modifiers is taken to mean ⌘ alone.
    if (cmdModifiers) {
        if (*cmdModifiers != combo.menuModifiers()) return false;
    } else if (!(combo.cmd && !combo.shift && !combo.opt && !combo.ctrl)) {
        return false;
    }
    // Named keys are best compared by key code: their characters vary between items.
    if (cmdVirtualKey && virtualKey && KeyCombo::namedKeys().contains(combo.key))
        return *cmdVirtualKey == *virtualKey;
    // Named keys get here too when either key code is absent, and are then compared through the
    // character table.
    if (!cmdChar || cmdChar->empty()) return false;
    if (auto mapped = namedChar(combo.key)) return *cmdChar == *mapped;
    // Both sides are lower-cased, so an item reporting "S" matches the parsed key "s"; ⇧ has
    // already been settled by the modifier check.
    return lowercased(*cmdChar) == lowercased(combo.key);
}

namespace {

bool oneOf(std::string_view key, std::initializer_list<std::string_view> set) {
    for (std::string_view k : set)
        if (k == key) return true;
    return false;
}

bool isMovingKey(std::string_view k) {
    return oneOf(k, {"up", "down", "left", "right", "home", "end", "pageup", "pagedown"});
}
bool isLeavingKey(std::string_view k) {
    return oneOf(k, {"escape", "esc", "tab"});
}
bool isViewNumberKey(std::string_view k) {
    return oneOf(k, {"1", "2", "3", "4"});
}
bool isBracketKey(std::string_view k) {
    return oneOf(k, {"[", "]"});
}
bool isWindowKey(std::string_view k) {
    return oneOf(k, {"n", "t", "w", "f", "j", "a"});
}
bool isPlaceKey(std::string_view k) {
    return oneOf(k, {"h", "d", "o", "l", "a", "u", "i", "r", "k", "c", "f", "g"});
}
bool isViewKey(std::string_view k) {
    return oneOf(k, {"s", "t", "p"});
}

} // namespace

// Works as a list of what is allowed: a combination that no line accepts counts as not navigating.
// A new shortcut stays refused until it is added here.
bool FinderRules::isNavigationKey(const KeyCombo &combo) {
    const std::string_view k = combo.key;
    if (!combo.cmd) {
        // ⇧ is not tested in this branch, so ⇧↓ passes like ↓ alone.
        if (combo.ctrl || combo.opt) return false;
        return isMovingKey(k) || isLeavingKey(k);
    }
    if (combo.ctrl) return false;
    // Of the moving keys only plain ⌘↑ passes with ⌘. The return also settles the rest, so ⌘↓,
    // which opens the selected item in Finder, is refused.
    if (isMovingKey(k)) return k == "up" && !combo.shift && !combo.opt;
    if (isViewNumberKey(k) && !combo.shift) return true;
    if (isBracketKey(k) && !combo.shift) return true;
    // From here on ⇧ is settled. ⌘⇧D passes as a place, while ⌘D, which duplicates in Finder,
    // matches no later line and is refused.
    if (combo.shift) return !combo.opt && isPlaceKey(k);
    if (isWindowKey(k) && !combo.opt) return true;
    if (combo.opt) return isViewKey(k);
    return false;
}

// The two title checks are independent and can both hold: "Sort by Tags" starts like a view title
// and contains "tags". A caller that uses both has to decide which one wins.
bool FinderRules::isModifyingTitle(std::string_view title) {
    static const IcuRegex expression(modifyingPattern, IcuRegex::CaseInsensitive);
    return expression.search(title);
}

bool FinderRules::isViewTitle(std::string_view title) {
    static const IcuRegex expression(viewPattern, IcuRegex::CaseInsensitive);
    return expression.search(title);
}

} // namespace tarn::core
