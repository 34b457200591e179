#pragma once

#include "core/StringSet.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarn::core {

// A key combination as an agent writes it ("cmd+shift+s"): four modifier flags and one key.
struct KeyCombo {
    std::string key;
    bool cmd = false;
    bool shift = false;
    bool opt = false;
    bool ctrl = false;

    KeyCombo() = default;
    explicit KeyCombo(std::string key, bool cmd = false, bool shift = false, bool opt = false,
                      bool ctrl = false)
        : key(std::move(key)), cmd(cmd), shift(shift), opt(opt), ctrl(ctrl) {}

    friend bool operator==(const KeyCombo &, const KeyCombo &) = default;

    // The 47 named keys (return, tab, arrows, f1–f12, keypad, …).
    static const StringSet &namedKeys();

    // Modifier words and one key joined by "+", in any order, case-insensitive; absent when the
    // text holds no key or two keys. A text ending in "++" has the key "+".
    static std::optional<KeyCombo> parse(std::string_view text);

    // Types a character rather than triggering a command (⇧ and ⌥ only change the character).
    bool isBareTyping() const;
    bool isEnter() const { return key == "return" || key == "enter"; }
    bool isDelete() const {
        return key == "delete" || key == "backspace" || key == "forwarddelete";
    }
    // The modifiers as a menu item's command-modifier attribute encodes them: ⇧ 1, ⌥ 2, ⌃ 4,
    // and 8 when ⌘ is NOT held.
    int menuModifiers() const;
};

// Whether a menu item's keyboard equivalent is the one a combination triggers.
struct MenuShortcut {
    // Named keys and the character a menu item reports for them (13 entries).
    static const std::array<std::pair<std::string_view, std::string_view>, 13> namedChars;
    static std::optional<std::string_view> namedChar(std::string_view key);

    static bool matches(const std::optional<std::string> &cmdChar, std::optional<int> cmdModifiers,
                        std::optional<int> cmdVirtualKey, const KeyCombo &combo,
                        std::optional<int> virtualKey);
};

// Which Finder keys and menu titles only navigate or change the view, and which change files.
struct FinderRules {
    static constexpr std::string_view bundleId = "com.apple.finder";

    static constexpr std::string_view modifyingPattern =
        "papierkorb|trash|lösch|delete|entfern|remove|umbenenn|rename|duplizier|duplicate|"
        "verschieb|move|einsetzen|paste|einfügen|ausschneiden|\\bcut\\b|neuer ordner|new folder|"
        "komprimier|compress|alias|auswerfen|eject|brennen|burn|leeren|empty|zurücklegen|put "
        "back|tags|etikett|ersetz|replace|öffnen|\\bopen|teilen|share|freigabe|bereinig|clean "
        "up|aufräum|anwenden|apply|installier|install|verbinden|connect|abmelden|sichern|save";
    static constexpr std::string_view viewPattern =
        "^(sortier|anordn|darstellung|als (symbole|liste|spalten|galerie)|gruppier|sort "
        "by|view|as (icons|list|columns|gallery)|group)";

    static bool isNavigationKey(const KeyCombo &combo);
    static bool isModifyingTitle(std::string_view title);
    static bool isViewTitle(std::string_view title);
};

} // namespace tarn::core
