/*
 * Checks key combinations as text, without a keyboard layout. KeyCombo::parse splits a combination
 * into a lower-case key and four modifier flags, which classify it as typing, enter or delete and
 * can be packed into a menu modifier number. MenuShortcut::matches compares that form with the
 * shortcut of a menu item, and FinderRules uses it to pick out key presses that merely navigate.
 * The title rules work on words instead and take no combination.
 */
#include "core/Keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace tarn::core;

namespace keys_test {
// The flags are positional: command, shift, option, control. A row such as combo("up", true,
// false, false, true) therefore means command and control.
KeyCombo combo(std::string key, bool cmd = false, bool shift = false, bool opt = false,
               bool ctrl = false) {
    return KeyCombo(std::move(key), cmd, shift, opt, ctrl);
}

TEST(KeyCombo, NamedKeysCount) {
    // Adding or dropping a named key changes these sizes, so the numbers have to move together
    // with the tables.
    EXPECT_EQ(KeyCombo::namedKeys().size(), 47u);
    EXPECT_EQ(MenuShortcut::namedChars.size(), 13u);
}

TEST(KeyCombo, Parse) {
    struct Case {
        const char *text;
        std::optional<KeyCombo> expected;
    };
    // A plus is both separator and key: "cmd++" is command with "+", whereas a single "+" only
    // separates two empty parts. Blank parts are skipped, so "ctrl+ +x" still works, but two real
    // keys as in "a++b" fail. Unknown keys are kept as text, which is why "⌘⇧" without a separator
    // comes out as one odd key.
    const Case cases[] = {
        {"Cmd+Shift+S", combo("s", true, true)},
        {"cmd + s", combo("s", true)},
        {"s+cmd", combo("s", true)},
        {"cmd++", combo("+", true)},
        {"++", combo("+")},
        {"+", std::nullopt},
        {"cmd", std::nullopt},
        {"", std::nullopt},
        {"cmd+a+b", std::nullopt},
        {"⌘⇧", combo("⌘⇧")},
        {"win+l", combo("l", true)},
        {"alt+f4", combo("f4", false, false, true)},
        {"CONTROL+Option+⇧+ÄÖ", combo("äö", false, true, true, true)},
        {"cmd+cmd+\t return \t", combo("return", true)},
        {"ctrl+ +x", combo("x", false, false, false, true)},
        {" + + ", std::nullopt},
        {"a++b", std::nullopt},
        {"\xff+cmd", combo("\xef\xbf\xbd", true)}, // invalid byte read as U+FFFD, no crash
    };
    for (const auto &c : cases)
        EXPECT_EQ(KeyCombo::parse(c.text), c.expected) << c.text;
}

TEST(KeyCombo, Classification) {
    // Shift and option still produce characters, so they do not stop a press from being typing;
    // command and control do.
    EXPECT_TRUE(combo("a", false, true).isBareTyping());
    EXPECT_TRUE(combo("e", false, false, true).isBareTyping());
    EXPECT_TRUE(combo("space").isBareTyping());
    EXPECT_TRUE(combo("é").isBareTyping());
    EXPECT_TRUE(combo("👍🏽").isBareTyping()); // one grapheme cluster
    EXPECT_FALSE(combo("tab").isBareTyping());
    EXPECT_FALSE(combo("a", true).isBareTyping());
    EXPECT_FALSE(combo("a", false, false, false, true).isBareTyping());
    // Length is judged in visible characters: a thumb with a skin tone is one, "ab" is two.
    EXPECT_FALSE(combo("ab").isBareTyping());
    EXPECT_FALSE(combo("").isBareTyping());

    EXPECT_TRUE(combo("return").isEnter());
    EXPECT_TRUE(combo("enter").isEnter());
    EXPECT_FALSE(combo("numpadenter").isEnter());
    for (const char *k : {"delete", "backspace", "forwarddelete"})
        EXPECT_TRUE(combo(k).isDelete());
    EXPECT_FALSE(combo("d").isDelete());

    EXPECT_EQ(combo("s", true).menuModifiers(), 0);
    EXPECT_EQ(combo("s", true, true).menuModifiers(), 1);
    EXPECT_EQ(combo("s", true, false, true).menuModifiers(), 2);
    // Shift adds 1, option 2 and control 4, while 8 marks that command is missing: 1 + 2 + 4 + 8 =
    // 15. Command alone is therefore 0.
    EXPECT_EQ(combo("s", false, true, true, true).menuModifiers(), 15);
}

TEST(MenuShortcut, Matches) {
    struct Case {
        std::optional<std::string> cmdChar;
        std::optional<int> mods;
        std::optional<int> itemCode;
        KeyCombo combo;
        std::optional<int> code;
        bool expected;
    };
    // Absent modifiers count as 0, that is command alone. Option without command packs to 2 + 8 =
    // 10 and matches; shift without command is 1 + 8 = 9 and fails against 8. For a named key with
    // both codes present, the codes overrule the character: 51 against 117 fails although the
    // character fits. For a letter they are ignored, so 1 against 2 still matches.
    const Case cases[] = {
        {"S", std::nullopt, std::nullopt, combo("s", true), std::nullopt, true},
        {"S", std::nullopt, std::nullopt, combo("s", true, true), std::nullopt, false},
        {"s", 1, std::nullopt, combo("s", true, true), std::nullopt, true},
        {"s", 0, std::nullopt, combo("s", true, true), std::nullopt, false},
        {"s", 8, std::nullopt, combo("s", false, true), std::nullopt, false}, // ⇧ alone
        {"s", 10, std::nullopt, combo("s", false, false, true), std::nullopt, true},
        {"\x08", std::nullopt, std::nullopt, combo("delete", true), std::nullopt, true},
        {"\x08", std::nullopt, std::nullopt, combo("backspace", true), std::nullopt, true},
        {"\x7f", std::nullopt, std::nullopt, combo("delete", true), std::nullopt, false},
        {"\x08", std::nullopt, 51, combo("delete", true), 117, false}, // codes decide
        {"x", std::nullopt, 51, combo("delete", true), 51, true},
        {"s", std::nullopt, 1, combo("s", true), 2, true}, // codes only for named keys
        {"", std::nullopt, std::nullopt, combo("s", true), std::nullopt, false},
        {std::nullopt, std::nullopt, std::nullopt, combo("s", true), std::nullopt, false},
        {"\xEF\x9C\x80", std::nullopt, std::nullopt, combo("up", true), std::nullopt, true},
        {"Ä", std::nullopt, std::nullopt, combo("ä", true), std::nullopt, true},
    };
    int i = 0;
    for (const auto &c : cases)
        EXPECT_EQ(MenuShortcut::matches(c.cmdChar, c.mods, c.itemCode, c.combo, c.code), c.expected)
            << "case " << i++;
}

TEST(FinderRules, NavigationKeys) {
    struct Case {
        KeyCombo combo;
        bool expected;
    };
    // The same key can change sides with its modifiers: command with "n" passes, but adding shift
    // or option makes it fail. Shift with command likewise passes for "a" and fails for "2", so
    // the permitted keys have to be kept per modifier set. Control is refused in both rows that
    // use it.
    const Case cases[] = {
        {combo("down"), true},
        {combo("tab", false, true), true},
        {combo("esc"), true},
        {combo("down", false, false, true), false},
        {combo("a"), false},
        {combo("down", true), false},
        {combo("up", true), true},
        {combo("up", true, true), false},
        {combo("up", true, false, true), false},
        {combo("up", true, false, false, true), false},
        {combo("2", true), true},
        {combo("2", true, false, true), true},
        {combo("2", true, true), false},
        {combo("[", true), true},
        {combo("a", true, true), true},
        {combo("n", true, true), false},
        {combo("g", true, true, true), false},
        {combo("n", true), true},
        {combo("p", true, false, true), true},
        {combo("t", true, false, true), true},
        {combo("n", true, false, true), false},
        {combo("delete", true), false},
        {combo("x", true), false},
    };
    int i = 0;
    for (const auto &c : cases)
        EXPECT_EQ(FinderRules::isNavigationKey(c.combo), c.expected) << "case " << i++;
}

TEST(FinderRules, Titles) {
    EXPECT_EQ(FinderRules::bundleId, "com.apple.finder");
    // Case is ignored beyond ASCII as well, so "ÖFFNEN mit" is recognised like "Öffnen".
    for (const char *t : {"In den Papierkorb legen", "Move to Trash", "Öffnen", "Cut", "ÖFFNEN mit",
                          "Neuer Ordner", "Open With", "Sichern unter …"})
        EXPECT_TRUE(FinderRules::isModifyingTitle(t)) << t;
    // Titles are compared by whole words: "Cut" counts, but "Cutting Guide" does not, and "Reopen"
    // is not taken for "Open". Bytes that are not valid text simply match nothing.
    for (const char *t : {"Cutting Guide", "Reopen", "Fenster", "", "\xff\xfe"})
        EXPECT_FALSE(FinderRules::isModifyingTitle(t)) << t;
    for (const char *t : {"Sortieren nach", "as Icons", "Als Liste", "Group Stacks"})
        EXPECT_TRUE(FinderRules::isViewTitle(t)) << t;
    // The word "View" inside a title is not enough to make it a view title.
    for (const char *t : {"Show View Options", "", "Neuer Ordner"})
        EXPECT_FALSE(FinderRules::isViewTitle(t)) << t;
}

} // namespace keys_test
