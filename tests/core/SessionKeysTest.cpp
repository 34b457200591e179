/*
 * GoogleTest checks for the rules on which key presses and mouse drags may be carried out. Key
 * presses are judged from a key code, four modifier flags and an optional character, in three
 * layers: system shortcuts, the wider set of blocked combinations, and the set that is finally
 * allowed. The drag tests follow a drag from its JSON arguments for button and modifiers, through
 * the computed path and the window comparison, to the record of the last point reached.
 */
#include "core/SessionKeys.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tarn::core;
using json = nlohmann::json;

namespace session_keys_test {
// One table row for the key tests. The flags stand in the order cmd, shift, opt, ctrl, the same
// order in which the calls below pass them. Rows are filled by position and all four are bools, so
// reordering the fields would still compile and silently test other shortcuts.
struct Press {
    const char *name;
    int code;
    bool cmd, shift, opt, ctrl;
    // Empty when the press yields no character, as for tab or the arrows; the rules then have only
    // the key code to go by.
    std::optional<std::string> ch;
    bool expected;
};

// Extra modifiers can take a shortcut out of the system set: ctrl with the right arrow belongs to
// it, but cmd and ctrl with the same arrow does not. Letters match in either case. The combination
// on code 47 is recognised by its code, so it still matches when the layout produces ":" instead
// of ".".
TEST(SystemShortcut, IsSystem) {
    const Press cases[] = {
        {"cmd tab", 48, true, false, false, false, std::nullopt, true},
        {"ctrl space", 49, false, false, false, true, std::nullopt, true},
        {"cmd space", 49, true, false, false, false, " ", true},
        {"cmd opt esc", 53, true, false, true, false, std::nullopt, true},
        {"ctrl right", 124, false, false, false, true, std::nullopt, true},
        {"cmd shift Q", 12, true, true, false, false, "Q", true},
        {"cmd ctrl q", 12, true, false, false, true, "q", true},
        {"cmd opt d", 2, true, false, true, false, "d", true},
        {"cmd opt ctrl .", 47, true, false, true, true, ".", true},
        {"cmd opt ctrl shift . (any layout)", 47, true, true, true, true, ":", true},
        {"cmd opt .", 47, true, false, true, false, ".", false},
        {"cmd ctrl right", 124, true, false, false, true, std::nullopt, false},
        {"cmd q", 12, true, false, false, false, "q", false},
        {"opt d", 2, false, false, true, false, "d", false},
        {"ctrl tab", 48, false, false, false, true, std::nullopt, false},
        {"esc", 53, false, false, false, false, std::nullopt, false},
        {"unknown code, no character", 200, true, true, true, true, std::nullopt, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SystemShortcut::isSystem(c.code, c.cmd, c.shift, c.opt, c.ctrl, c.ch), c.expected)
            << c.name;
}

// The blocked set is wider than the system set: cmd with q is no system shortcut above, yet it is
// blocked here. Two of cmd, opt and ctrl together are blocked even with an ordinary letter such as
// x. Shift does not count towards those two, but it does turn the permitted cmd with 3 into a
// blocked press.
TEST(SessionKeys, Blocked) {
    const Press cases[] = {
        {"cmd q", 12, true, false, false, false, "q", true},
        {"cmd H", 4, true, false, false, false, "H", true},
        {"cmd m", 46, true, false, false, false, "m", true},
        {"cmd shift 3", 20, true, true, false, false, "3", true},
        {"cmd shift 5", 23, true, true, false, false, "5", true},
        {"cmd F5", 96, true, false, false, false, std::nullopt, true},
        {"opt space", 49, false, false, true, false, std::nullopt, true},
        {"ctrl up", 126, false, false, false, true, std::nullopt, true},
        {"cmd opt x", 7, true, false, true, false, "x", true},
        {"cmd ctrl a", 0, true, false, false, true, "a", true},
        {"cmd tab", 48, true, false, false, false, std::nullopt, true},
        {"cmd 3", 20, true, false, false, false, "3", false},
        {"cmd c", 8, true, false, false, false, "c", false},
        {"shift A", 0, false, true, false, false, "A", false},
        {"opt e", 14, false, false, true, false, "e", false},
        {"cmd, no character", 0, true, false, false, false, std::nullopt, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SessionKeys::blocked(c.code, c.cmd, c.shift, c.opt, c.ctrl, c.ch), c.expected)
            << c.name;
}

// A press needs a known key code or exactly one printable character, and it must not be blocked.
// That is why code 96 passes alone but fails with cmd. The accented letter takes more than one
// byte in UTF-8 and still passes, so length is counted in characters, not bytes.
TEST(SessionKeys, Allowed) {
    const Press cases[] = {
        {"return", 36, false, false, false, false, std::nullopt, true},
        {"keypad enter", 76, false, false, false, false, std::nullopt, true},
        {"F5", 96, false, false, false, false, std::nullopt, true},
        {"cmd F5", 96, true, false, false, false, std::nullopt, false},
        {"F12", 111, false, false, false, false, std::nullopt, true},
        {"two letters", 0, false, false, false, false, "ab", false},
        {"space character", 49, false, false, false, false, " ", false},
        {"private-use character", 99, false, false, false, false, "\xef\x9c\x88", false},
        {"code outside the table", 10, false, false, false, false, std::nullopt, false},
        {"cmd c", 8, true, false, false, false, "c", true},
        {"cmd q", 12, true, false, false, false, "q", false},
        {"accented letter", 0, false, false, false, false, "é", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SessionKeys::allowed(c.code, c.cmd, c.shift, c.opt, c.ctrl, c.ch), c.expected)
            << c.name;
    // The exact total, 14 + 12 + 18 = 44, makes any added or lost code fail here, so the table
    // can't grow unnoticed.
    EXPECT_EQ(SessionKeys::namedCodes().size(), 44u); // 14 visible keys, F1–F12, 18 keypad keys
    // The key combination is inserted as the caller wrote it, in front of an otherwise fixed text.
    EXPECT_EQ(SessionKeys::refusal("cmd+q"),
              "cmd+q drückt Tarnd auch beim sichtbaren Bedienen nicht — gesperrt sind System- und "
              "Schutzkürzel: ⌘Q, ⌘H, ⌘M, ⌘Tab, ⌘Leertaste, ⌥Leertaste (Zuruf), ⌘⇧3/4/5, ⌘F5, ⌃ + "
              "Pfeile und alles mit zwei von ⌘⌥⌃ (z. B. Not-Aus, Sperren, Sofort beenden).");
}

// A missing argument, passed as a null pointer, means the left button. A JSON null is a present
// value of the wrong type and is rejected, like a number or an unknown word. Case is ignored and
// surrounding blanks are trimmed.
TEST(DragGesture, ButtonArgument) {
    using B = DragGesture::Button;
    struct Case {
        std::optional<json> value;
        std::optional<B> button;
    } cases[] = {
        {std::nullopt, B::left},
        {json(" Right "), B::right},
        {json("\tMIDDLE\xe2\x80\x83"), B::middle}, // tab and em space are trimmed
        {json("left\n"), std::nullopt},            // a line break is not
        {json(1), std::nullopt},
        {json(nullptr), std::nullopt},
        {json("links"), std::nullopt},
        {json(""), std::nullopt},
    };
    // The address of the stored JSON is passed, or a null pointer when the row has none; this
    // keeps "missing" distinct from json(nullptr).
    for (const auto &c : cases)
        EXPECT_EQ(DragGesture::button(c.value ? &*c.value : nullptr), c.button)
            << (c.value ? c.value->dump() : "missing");
    EXPECT_EQ(DragGesture::rawValue(B::middle), "middle");
    // The raw-name lookup is stricter than the argument parser above: it does not ignore case.
    EXPECT_EQ(DragGesture::buttonFromRaw("Left"), std::nullopt);
}

// Modifiers are an all-or-nothing list: one unknown word or non-string item rejects the whole
// argument instead of being dropped, since a drag with fewer modifiers would be a different
// action. Repeated names collapse into one flag. In these rows braces around plain strings build a
// JSON array, while the nested pair builds an object, which is refused.
TEST(DragGesture, ModifiersArgument) {
    using M = DragGesture::Modifiers;
    struct Case {
        std::optional<json> value;
        std::optional<M> mods;
        const char *label;
    } cases[] = {
        {std::nullopt, M{}, ""},
        {json::array(), M{}, ""},
        {json{"⌘", " Shift "}, M{true, true, false, false}, "cmd+shift"},
        {json{"ctrl", "alt", "command", "⇧"}, M{true, true, true, true}, "cmd+shift+opt+ctrl"},
        {json{"option", "option"}, M{false, false, true, false}, "opt"},
        {json{"CONTROL"}, M{false, false, false, true}, "ctrl"},
        {json("cmd"), std::nullopt, ""},
        {json{"cmd", "hyper"}, std::nullopt, ""},
        {json{"cmd", 1}, std::nullopt, ""},
        {json(nullptr), std::nullopt, ""},
        {json{{"cmd", true}}, std::nullopt, ""},
    };
    for (const auto &c : cases) {
        auto got = DragGesture::modifiers(c.value ? &*c.value : nullptr);
        EXPECT_EQ(got, c.mods) << (c.value ? c.value->dump() : "missing");
        if (got) {
            // The label follows the fixed order cmd, shift, opt, ctrl whatever the order of the
            // input, so "ctrl, alt, command, ⇧" becomes "cmd+shift+opt+ctrl".
            EXPECT_EQ(got->label(), c.label);
            EXPECT_EQ(got->isEmpty(), std::string(c.label).empty());
        }
    }
    // The same rule as for blocked keys: two of cmd, opt and ctrl are refused, while shift may
    // join any one of them.
    EXPECT_TRUE(DragGesture::modifiersAllowed(M{true, true, false, false}));
    EXPECT_FALSE(DragGesture::modifiersAllowed(M{true, false, true, false}));
    EXPECT_FALSE(DragGesture::modifiersAllowed(M{false, false, true, true}));
    EXPECT_TRUE(DragGesture::modifiersAllowed(M{false, true, false, true}));
}

// A path leaves out the start and always ends on the target. With 4 steps from {0, 0} to {100,
// 50}, each step adds a quarter: 25 across and 12.5 down.
TEST(DragGesture, PathWindowsAndWalk) {
    using P = std::vector<Point>;
    EXPECT_EQ(DragGesture::path({0, 0}, {100, 50}, 4),
              (P{{25, 12.5}, {50, 25}, {75, 37.5}, {100, 50}}));
    // Step counts of zero or below act like one step, so the path is never empty and the drag
    // still reaches its target.
    EXPECT_EQ(DragGesture::path({0, 0}, {100, 50}, 0), (P{{100, 50}}));
    EXPECT_EQ(DragGesture::path({0, 0}, {100, 50}, 1), (P{{100, 50}}));
    EXPECT_EQ(DragGesture::path({10, 10}, {10, 10}, -5), (P{{10, 10}}));
    // The last point is compared exactly: dividing by 3 must not leave it a rounding error away
    // from the target.
    EXPECT_EQ(DragGesture::path({0, 0}, {-30, 90}, 3).back(), (Point{-30, 90}));

    // An unknown window on either side counts as a different one, so missing information can't
    // pass for a match.
    EXPECT_FALSE(DragGesture::sameWindow(std::nullopt, 5u));
    EXPECT_FALSE(DragGesture::sameWindow(5u, std::nullopt));
    EXPECT_FALSE(DragGesture::sameWindow(5u, 6u));
    EXPECT_TRUE(DragGesture::sameWindow(5u, 5u));

    // The walk remembers the last point that was accepted. The refused step to {20, 20} returns
    // false and leaves the record at {10, 10}; only the accepted step to {30, 30} moves it on.
    DragWalk walk({10, 10});
    EXPECT_FALSE(walk.step({20, 20}, false));
    EXPECT_EQ(walk.last, (Point{10, 10}));
    EXPECT_TRUE(walk.step({30, 30}, true));
    EXPECT_EQ(walk.last, (Point{30, 30}));
}

} // namespace session_keys_test
