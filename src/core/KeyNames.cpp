/*
 * Turns a written key combination into a virtual key code with modifier flags, and classes a key
 * press by its effect. Parsing collects the modifier words and looks the one remaining part up in
 * the fixed table first, then in the maps of the given layout. The effect check needs the press
 * and the text it came from, since it uses both key codes and the text's ending.
 */
#include "core/KeyNames.h"

#include "core/ApprovalRules.h"
#include "core/UnicodeText.h"

namespace tarn::core {

LayoutMaps LayoutMaps::build(const std::function<std::optional<std::string>(int)> &typed) {
    LayoutMaps maps;
    for (int code = 0; code < 128; ++code) {
        auto text = typed(code);
        if (!text || text->empty()) continue;
        std::string lower = lowercased(*text);
        // Ascending codes: the main row's digits and signs win over the keypad's.
        maps.codes.emplace(lower, code);
        // The move empties `lower`, so it has to follow the insertion above, which copies it. A
        // code that lost its character to a lower one there still gets its entry here.
        maps.chars[code] = std::move(lower);
    }
    return maps;
}

const std::unordered_map<std::string_view, int> &KeyNames::named() {
    static const std::unordered_map<std::string_view, int> byName = [] {
        std::unordered_map<std::string_view, int> m;
        for (const auto &key : table)
            m.emplace(key.name, key.code);
        return m;
    }();
    return byName;
}

std::uint64_t KeyNames::modifierFlag(std::string_view word) {
    if (word == "cmd" || word == "command" || word == "⌘" || word == "meta" || word == "win")
        return command;
    if (word == "shift" || word == "⇧") return shift;
    if (word == "opt" || word == "option" || word == "alt" || word == "⌥") return option;
    if (word == "ctrl" || word == "control" || word == "⌃") return control;
    return 0;
}

std::optional<KeyPress> KeyNames::parse(std::string_view text, const LayoutMaps &layout) {
    const std::string lower = lowercased(text);
    std::uint64_t flags = 0;
    std::optional<std::string_view> key;
    std::string_view rest = lower;
    while (true) {
        const std::size_t cut = rest.find('+');
        const std::string_view raw = rest.substr(0, cut);
        // Empty parts drop out ("cmd++" is "cmd" alone); a part of blanks stays, as no key.
        if (!raw.empty()) {
            const std::string_view part = trimBlanks(raw);
            if (const std::uint64_t flag = modifierFlag(part)) {
                flags |= flag;
            } else {
                if (key) return std::nullopt; // two keys
                // A part of blanks becomes an empty key, so "cmd+ +c" counts as two keys, and
                // "cmd+ " fails the one-character test below.
                key = part;
            }
        }
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    if (!key) return std::nullopt;
    // Table names come first. With "cmd+shift+t" the flags are 0x100000 | 0x20000 = 0x120000, and
    // "t" is not in the table, so the layout supplies its code.
    if (auto it = named().find(*key); it != named().end()) return KeyPress{it->second, flags};
    if (graphemeCount(*key) != 1) return std::nullopt;
    auto it = layout.codes.find(std::string(*key));
    if (it == layout.codes.end()) return std::nullopt;
    return KeyPress{it->second, flags};
}

std::optional<std::string_view> KeyEffect::of(const KeyPress &press, std::string_view keys,
                                              bool messaging, bool terminal) {
    constexpr int returnKey = 36, keypadEnter = 76, deleteKey = 51, forwardDelete = 117;
    const bool cmd = press.flags & KeyNames::command;
    const bool shift = press.flags & KeyNames::shift;
    if (press.code == returnKey || press.code == keypadEnter) {
        // Tested before `terminal`, so ⌘Return counts as communicating even in a terminal.
        if (cmd) return Effect::communicate;
        if (messaging) return Effect::communicate;
        if (terminal) return Effect::modifyExternal;
        return std::nullopt;
    }
    if (cmd && (press.code == deleteKey || press.code == forwardDelete)) return Effect::deletion;
    if (cmd && shift && lowercased(keys).ends_with("+d")) return Effect::communicate;
    return std::nullopt;
}

} // namespace tarn::core
