/*
 * Covers the way from a written key combination to a key code with modifiers, and on to the effect
 * such a press may have. LayoutMaps::build asks a callback what each code types and keeps both
 * directions, character to code and code to character. KeyNames::parse resolves names from a fixed
 * table and single characters through those maps. KeyEffect::of then judges the parsed press
 * together with the kind of application. Invented layouts stand in for the system's, so results do
 * not depend on the machine.
 */
#include "core/KeyNames.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>

using namespace tarn::core;

namespace key_names_test {
constexpr auto cmd = KeyNames::command;
constexpr auto shift = KeyNames::shift;
constexpr auto opt = KeyNames::option;
constexpr auto ctrl = KeyNames::control;

// What a few keys type without modifiers; the rest type nothing.
LayoutMaps layout(const std::map<int, std::string> &keys) {
    // The lambda borrows keys, which the callers below pass as a temporary, so build has to finish
    // calling it before layout returns.
    return LayoutMaps::build([&](int code) -> std::optional<std::string> {
        auto it = keys.find(code);
        if (it == keys.end()) return std::nullopt;
        return it->second;
    });
}

// The keys these tests need of an English layout, the keypad included.
LayoutMaps english() {
    // "1", "-" and "=" each appear on the main row and again on the keypad, which lets the tests
    // check which code is preferred.
    return layout({{0, "a"},  {1, "s"},  {6, "z"},  {11, "b"}, {16, "y"}, {17, "t"}, {18, "1"},
                   {24, "="}, {27, "-"}, {28, "8"}, {31, "o"}, {33, "["}, {34, "i"}, {65, "."},
                   {67, "*"}, {69, "+"}, {78, "-"}, {81, "="}, {83, "1"}, {87, "5"}});
}

// A German layout: y and z swapped, umlauts, dead keys that type nothing, "[" only with ⌥.
LayoutMaps german() {
    // Codes 10 and 24 return an empty string, as dead keys do, which differs from the absent
    // result for a code not listed. No entry types "[", so that key cannot be found here.
    return layout({{0, "a"},
                   {1, "s"},
                   {6, "y"},
                   {10, ""},
                   {16, "z"},
                   {17, "t"},
                   {18, "1"},
                   {24, ""},
                   {31, "o"},
                   {33, "ü"},
                   {34, "i"},
                   {39, "ä"},
                   {44, "-"},
                   {65, ","},
                   {78, "-"},
                   {83, "1"}});
}

TEST(KeyNames, TableHasEachNameOnceAndItsCodes) {
    std::set<std::string_view> names;
    for (const auto &key : KeyNames::table) {
        // insert() reports false for a name already seen. Codes may repeat, as "enter" and
        // "return" show, but a second entry with the same name would be ambiguous.
        EXPECT_TRUE(names.insert(key.name).second) << key.name;
        EXPECT_EQ(KeyNames::named().at(key.name), key.code);
    }
    EXPECT_EQ(KeyNames::named().at("enter"), KeyNames::named().at("return"));
}

TEST(KeyNames, Parse) {
    struct Case {
        const char *text;
        std::optional<KeyPress> english, german;
    };
    const std::optional<KeyPress> fails;
    // Modifiers may stand in any order and be repeated, and blanks around parts are dropped, but
    // exactly one key must remain. An upper-case letter does not imply shift: "A" is code 0
    // without modifiers.
    const Case cases[] = {
        {"cmd+shift+t", KeyPress{17, cmd | shift}, KeyPress{17, cmd | shift}},
        {"Cmd + T", KeyPress{17, cmd}, KeyPress{17, cmd}},
        {"\tcmd\t+\tt ", KeyPress{17, cmd}, KeyPress{17, cmd}},
        {"return", KeyPress{36, 0}, KeyPress{36, 0}},
        {"enter", KeyPress{36, 0}, KeyPress{36, 0}},
        {"numpadenter", KeyPress{76, 0}, KeyPress{76, 0}},
        {"numpad5", KeyPress{87, 0}, KeyPress{87, 0}},
        {"⌘+⌥+i", KeyPress{34, cmd | opt}, KeyPress{34, cmd | opt}},
        {"command+option+i", KeyPress{34, cmd | opt}, KeyPress{34, cmd | opt}},
        {"meta+alt+I", KeyPress{34, cmd | opt}, KeyPress{34, cmd | opt}},
        {"win+control+⇧+a", KeyPress{0, cmd | ctrl | shift}, KeyPress{0, cmd | ctrl | shift}},
        {"a+cmd", KeyPress{0, cmd}, KeyPress{0, cmd}},
        {"cmd+cmd+a", KeyPress{0, cmd}, KeyPress{0, cmd}},
        {"ctrl+home", KeyPress{115, ctrl}, KeyPress{115, ctrl}},
        {"A", KeyPress{0, 0}, KeyPress{0, 0}},
        // Characters come from the layout.
        {"z", KeyPress{6, 0}, KeyPress{16, 0}},
        {"y", KeyPress{16, 0}, KeyPress{6, 0}},
        {"cmd+ä", fails, KeyPress{39, cmd}},
        {"Ü", fails, KeyPress{33, 0}},
        {"[", KeyPress{33, 0}, fails},
        // The main row wins over the keypad; what only the keypad types unshifted is the keypad.
        {"1", KeyPress{18, 0}, KeyPress{18, 0}},
        {"-", KeyPress{27, 0}, KeyPress{44, 0}},
        {"*", KeyPress{67, 0}, fails},
        {",", fails, KeyPress{65, 0}},
        // Not a key.
        {"cmd+shift", fails, fails},
        {"", fails, fails},
        {"+", fails, fails},
        {"cmd++", fails, fails},
        {"cmd+a+b", fails, fails},
        {"cmd+ +a", fails, fails},
        {"cmd+ ", fails, fails},
        {"f13", fails, fails},
        {"ab", fails, fails},
        {"^", fails, fails}, // a dead key types nothing
        {"cmd+\n", fails, fails},
    };
    const LayoutMaps en = english(), de = german();
    // Named keys give the same code on both layouts, while characters follow the layout: "z" is 6
    // in English and 16 in German.
    for (const auto &c : cases) {
        EXPECT_EQ(KeyNames::parse(c.text, en), c.english) << c.text;
        EXPECT_EQ(KeyNames::parse(c.text, de), c.german) << c.text;
    }
}

TEST(KeyNames, OneCharacterMeansOneGraphemeCluster) {
    // "é" written with a combining accent is one character, as is a flag of two code points.
    const LayoutMaps maps = layout({{14, "e\u0301"}, {15, "🇩🇪"}, {16, "x"}});
    EXPECT_EQ(KeyNames::parse("e\u0301", maps), (KeyPress{14, 0}));
    EXPECT_EQ(KeyNames::parse("cmd+🇩🇪", maps), (KeyPress{15, cmd}));
    // Two characters are neither a known name nor a single key, so there is nothing to look up.
    EXPECT_EQ(KeyNames::parse("xx", maps), std::nullopt);
}

TEST(LayoutMaps, LowestCodeWinsAndCharsAreLowerCase) {
    const LayoutMaps maps = layout({{3, "F"}, {18, "1"}, {83, "1"}, {10, ""}, {120, "Ä"}});
    EXPECT_EQ(maps.codes.at("f"), 3);
    EXPECT_EQ(maps.codes.at("1"), 18);
    EXPECT_EQ(maps.codes.at("ä"), 120);
    EXPECT_FALSE(maps.codes.contains("F"));
    EXPECT_EQ(maps.chars.at(3), "f");
    EXPECT_EQ(maps.chars.at(83), "1");
    EXPECT_FALSE(maps.chars.contains(10)); // a dead key maps to nothing
    // The two maps differ in size on purpose. Codes 18 and 83 both type "1": the character leads
    // back to 18 alone, but each code keeps its own entry in chars.
    EXPECT_EQ(maps.codes.size(), 3u);
    EXPECT_EQ(maps.chars.size(), 4u);
}

TEST(KeyEffect, OfAKey) {
    struct Case {
        KeyPress press;
        const char *keys;
        bool messaging, terminal;
        std::optional<std::string_view> effect;
    };
    const std::optional<std::string_view> none;
    // Return and numpadenter with command communicate in whichever application. Bare, they do so
    // in a messaging application, and return counts as modify-external in a terminal. Backspace
    // and forwarddelete need command to count as delete. Code 2 needs both command and shift, and
    // an added option changes nothing.
    const Case cases[] = {
        {{36, cmd}, "cmd+return", false, false, "communicate"},
        {{36, 0}, "return", true, false, "communicate"},
        {{76, 0}, "numpadenter", true, false, "communicate"},
        {{36, 0}, "return", false, true, "modify-external"},
        {{36, 0}, "return", false, false, none},
        {{76, 0}, "numpadenter", false, false, none},
        {{76, cmd}, "cmd+numpadenter", false, false, "communicate"},
        {{36, shift}, "shift+return", false, false, none},
        {{51, cmd}, "cmd+backspace", false, false, "delete"},
        {{117, cmd | shift}, "cmd+shift+forwarddelete", false, false, "delete"},
        {{51, 0}, "backspace", true, false, none},
        {{2, cmd | shift}, "Cmd+Shift+D", false, false, "communicate"},
        {{2, cmd}, "cmd+d", false, false, none},
        {{125, cmd | shift}, "cmd+shift+down", false, false, none},
        {{2, cmd | shift | opt}, "cmd+shift+alt+d", false, false, "communicate"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(KeyEffect::of(c.press, c.keys, c.messaging, c.terminal), c.effect) << c.keys;
}

} // namespace key_names_test
