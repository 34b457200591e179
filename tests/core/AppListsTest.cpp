/*
 * Checks the fixed app lists and the questions answered from them: whether an app must be listed
 * by itself, whether it is the agent's own, whether a window title names it and whether a name is
 * a terminal's. The list tests pin sizes and spelling, which the lookups build on. The others run
 * literal inputs through one function each, mostly in pairs of a hit and a near miss that mark
 * where a rule ends. The tests share no state and can run in any order.
 */
#include "core/AppLists.h"
#include "core/UnicodeText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tarn::core;

// Adding or removing a list entry changes a size, so the number here has to change along with it.
TEST(AppLists, SizesAreExact) {
    EXPECT_EQ(BLOCKED_BUNDLES.size(), 14u);
    EXPECT_EQ(BLOCKED_NAMES.size(), 30u);
    EXPECT_EQ(EXPLICIT_ONLY_BUNDLES.size(), 47u);
    EXPECT_EQ(EXPLICIT_ONLY_NAMES.size(), 70u);
    EXPECT_EQ(TERMINAL_BUNDLES.size(), 8u);
    EXPECT_EQ(TERMINAL_NAMES.size(), 9u);
    EXPECT_EQ(BROWSER_BUNDLES.size(), 27u);
    EXPECT_EQ(TARND_DEV_BUNDLES.size(), 1u);
    EXPECT_EQ(TARND_APP_NAMES.size(), 4u);
}

// App names match in any capitals, as "Firefox" does further down, so a list entry with a capital
// could not equal a lower-cased name.
TEST(AppLists, NamesAreLowerCaseAndTerminalsAreExplicitOnly) {
    // The loop runs over pointers to the sets, so no set is copied.
    for (const auto *set :
         {&*BLOCKED_NAMES, &*EXPLICIT_ONLY_NAMES, &*TERMINAL_NAMES, &*TARND_APP_NAMES})
        for (const std::string &name : *set)
            EXPECT_EQ(name, lowercased(name)) << name;
    // A terminal missing from the explicit-only lists would break the rule that terminals have to
    // be listed one by one.
    for (const std::string &b : *TERMINAL_BUNDLES)
        EXPECT_TRUE(EXPLICIT_ONLY_BUNDLES.contains(b));
    for (const std::string &n : *TERMINAL_NAMES)
        EXPECT_TRUE(EXPLICIT_ONLY_NAMES.contains(n));
    EXPECT_TRUE(BLOCKED_NAMES.contains("schlüsselbundverwaltung"));
    EXPECT_TRUE(BLOCKED_BUNDLES.contains("io.brightfen.tarn"));
}

TEST(AppLists, ExplicitOnlyBundle) {
    struct Case {
        std::optional<std::string> id;
        bool expected;
    };
    // Three rules take turns: exact entry, case-sensitive prefix, then words in the lower-cased
    // components. "COM.JETBRAINS.vim" fails the first two and passes by its last component. Digits
    // may follow "idle", as in "idle3", but "idle3a" ends in a letter and fails.
    const Case cases[] = {
        {std::nullopt, false},
        {"", false},
        {"com.apple.Terminal", true},
        {"com.apple.terminal", false}, // sets compare exactly
        {"com.jetbrains.", true},
        {"com.jetbrains.intellij.ce", true},
        {"COM.JETBRAINS.goland", false}, // prefix is case-sensitive
        {"COM.JETBRAINS.vim", true},     // ... but the word rule still applies
        {"org.mozilla.thunderbird", true},
        {"org.example.macvim", true},      // component ends with vim
        {"org.example.MacVim-beta", true}, // lower-cased, split at -
        {"org.example.idle3", true},
        {"org.example.idle٣", true}, // Arabic-Indic digit is numeric
        {"org.example.idle3a", false},
        {"org.example.vimr", false}, // vim followed by a letter
        {"org.example.emacs_plus", true},
        {"org.example..vim..", true}, // empty components dropped
        {"com.example.editor", false},
        {"\xff\xfe.vim", true}, // invalid UTF-8 never crashes
    };
    for (const auto &c : cases)
        EXPECT_EQ(isExplicitOnlyBundle(c.id), c.expected) << (c.id ? *c.id : "<none>");
}

// The second argument is compared without regard to capitals, umlauts included, and one hit at any
// position is enough. The third and fourth are compared exactly: "XUL" counts, "xul" doesn't. An
// empty name matches nothing.
TEST(AppLists, ExplicitOnlyApp) {
    using V = std::vector<std::string>;
    EXPECT_TRUE(isExplicitOnlyApp(std::nullopt, {}, {}, {"XUL"}));
    EXPECT_TRUE(isExplicitOnlyApp(std::nullopt, {}, {"XUL.framework"}, {}));
    EXPECT_FALSE(isExplicitOnlyApp(std::nullopt, {}, {"xul.framework"}, {"xul"}));
    EXPECT_TRUE(isExplicitOnlyApp(std::nullopt, V{"Firefox"}, {}, {}));
    EXPECT_TRUE(isExplicitOnlyApp(std::nullopt, V{"Mail", "AKTIVITÄTSANZEIGE"}, {}, {}));
    EXPECT_TRUE(isExplicitOnlyApp("com.apple.finder", {}, {}, {}));
    EXPECT_FALSE(isExplicitOnlyApp("com.apple.mail", V{"Mail", ""}, V{"Foo.framework"}, V{"Mail"}));
}

// A longer identifier such as the one ending in ".helper" still counts, but capitals matter in
// identifiers. "Tarnish" shows that a name merely beginning like the app's is not enough.
TEST(AppLists, TarndApp) {
    using V = std::vector<std::string>;
    EXPECT_TRUE(isTarndApp("io.brightfen.tarn", {}));
    EXPECT_TRUE(isTarndApp("io.brightfen.tarn.helper", {}));
    EXPECT_TRUE(isTarndApp("com.github.Electron", {}));
    EXPECT_TRUE(isTarndApp(std::nullopt, V{"Tarnd Dev"}));
    EXPECT_FALSE(isTarndApp(std::nullopt, {}));
    EXPECT_FALSE(isTarndApp("IO.BRIGHTFEN.TARN", V{"Tarnish"}));
}

TEST(AppLists, TarnWindowTitle) {
    struct Case {
        const char *title;
        bool expected;
    };
    // The word needs its capital T and must not run on into further letters, so "Tarnung" and
    // "Tarnds" fail, while a blank or a hyphen may stand on either side.
    const Case cases[] = {
        {"Tarnd", true},
        {"Tarn", true},
        {"Tarn Einstellungen", true},
        {"Chat | Tarnd", true},
        {"Chat – Tarn", true},
        {"Tarnd·Verlauf", true},
        {"x-Tarn-y", true},
        {"tarnd", false},
        {"Tarnung", false},
        {"Tarnds", false},
        {"Chat ·Tarnd", false}, // the middle dot counts only after the word
        {"Chat·Tarnd", false},
        {"", false},
        {"\xc3\x28 Tarn", true}, // invalid UTF-8 read as U+FFFD, then a blank
    };
    for (const auto &c : cases)
        EXPECT_EQ(isTarnWindowTitle(c.title), c.expected) << c.title;
}

// "iTerm2" matches although the list is lower-case, so the name is folded before the lookup. It is
// compared whole: the suffix in "Terminal.app" makes it a different name.
TEST(AppLists, TerminalName) {
    EXPECT_TRUE(isTerminalName("iTerm2"));
    EXPECT_TRUE(isTerminalName("WezTerm"));
    EXPECT_FALSE(isTerminalName("Terminal.app"));
    EXPECT_FALSE(isTerminalName(""));
}
