/*
 * Pins the two texts that a VisibleAction yields: signature(), which tells one step from another,
 * and detail(), the German wording for the user. One table checks both strings for each kind of
 * step, with odd coordinates, long texts and modifiers; a second one pairs steps that look alike
 * and demands different signatures. These are plain value checks with no desktop or event loop
 * behind them.
 */
#include "helper/visible/VisibleAction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using tarn::core::DragGesture;
using tarn::core::Point;
using tarn::helper::VisibleAction;

namespace visible_action_test {

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// The braces fill Modifiers by position, so the parameters must keep the order of its fields. The
// table below relies on it: mods(true, true, false, false) has to print as cmd+shift.
DragGesture::Modifiers mods(bool cmd, bool shift, bool opt, bool ctrl) {
    return {cmd, shift, opt, ctrl};
}

TEST(VisibleAction, SignatureAndDetailOfEveryKind) {
    struct Case {
        VisibleAction action;
        std::string signature;
        std::string detail;
    };
    // Sixty characters is the longest text that the detail shows whole. With 61 it keeps 59 and
    // adds an ellipsis, which makes 60 again, while the signature still holds the full text.
    const std::string sixty(60, 'a');
    const std::string sixtyOne = sixty + "b";
    // A typed text or key is preceded by its length in bytes: Hallo, a line feed and Welt give 10,
    // and 61 two-byte umlauts give 122. Coordinates are cleaned as well: NaN prints as 0 and 2e6
    // is held at 100000. Key names are lower-cased in the signature only.
    const Case cases[] = {
        // Points print as whole numbers cut toward zero.
        {VisibleAction::click({12.7, 40.2}, false, false), "click|12, 40|left|1",
         "Klick bei 12, 40"},
        {VisibleAction::click({-3.9, 7}, true, false), "click|-3, 7|right|1",
         "Rechtsklick bei -3, 7"},
        {VisibleAction::click({5, 6}, true, true), "click|5, 6|right|2", "Doppelklick bei 5, 6"},
        {VisibleAction::click({NAN, 2e6}, false, true), "click|0, 100000|left|2",
         "Doppelklick bei 0, 100000"},
        {VisibleAction::scroll({10, 20}, -2, 3), "scroll|10, 20|-2|3",
         "Scrollen bei 10, 20 (nach unten)"},
        // Only the vertical direction is named; no vertical movement reads as up.
        {VisibleAction::scroll({10, 20}, 4, 0), "scroll|10, 20|4|0",
         "Scrollen bei 10, 20 (nach oben)"},
        {VisibleAction::scroll({10, 20}, 0, -1), "scroll|10, 20|0|-1",
         "Scrollen bei 10, 20 (nach oben)"},
        // The signature keeps the line feed, the detail shows a blank.
        {VisibleAction::type("Hallo\nWelt", Point{300.5, 200}), "type|10:Hallo\nWelt|@300, 200",
         "Tippen: „Hallo Welt“"},
        {VisibleAction::type(sixty, std::nullopt), "type|60:" + sixty, "Tippen: „" + sixty + "“"},
        {VisibleAction::type(sixtyOne, std::nullopt), "type|61:" + sixtyOne,
         "Tippen: „" + sixty.substr(0, 59) + "…“"},
        // Cut by characters, not bytes.
        {VisibleAction::type(repeat("ä", 61), std::nullopt), "type|122:" + repeat("ä", 61),
         "Tippen: „" + repeat("ä", 59) + "…“"},
        {VisibleAction::key("Cmd+C", std::nullopt), "key|5:cmd+c", "Taste Cmd+C"},
        {VisibleAction::key("Return", Point{1, 2}), "key|6:return|@1, 2", "Taste Return"},
        {VisibleAction::drag({1, 2}, {30.6, 40}, DragGesture::Button::left, {}),
         "drag|1, 2|30, 40|left|", "Ziehen von 1, 2 nach 30, 40 (linke Taste)"},
        {VisibleAction::drag({1, 2}, {3, 4}, DragGesture::Button::right,
                             mods(true, true, false, false)),
         "drag|1, 2|3, 4|right|cmd+shift",
         "Ziehen von 1, 2 nach 3, 4 (rechte Taste, mit cmd+shift)"},
        {VisibleAction::drag({1, 2}, {3, 4}, DragGesture::Button::middle,
                             mods(false, false, true, true)),
         "drag|1, 2|3, 4|middle|opt+ctrl",
         "Ziehen von 1, 2 nach 3, 4 (mittlere Taste, mit opt+ctrl)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.action.signature(), c.signature);
        EXPECT_EQ(c.action.detail(), c.detail) << c.signature;
    }
}

// Two different steps never share a signature, whatever their texts hold; the card's signature
// adds the app in front.
TEST(VisibleAction, NearCollisionsStayApart) {
    // The length prefix is what keeps the first pair apart: the text abc at a point gives
    // type|3:abc|@700, 200, the text that spells out the point gives type|13:abc|@700, 200.
    // Without the number both would read the same.
    const std::pair<VisibleAction, VisibleAction> near[] = {
        {VisibleAction::type("abc", Point{700, 200}),
         VisibleAction::type("abc|@700, 200", std::nullopt)},
        {VisibleAction::type("a|@1, 2", Point{3, 4}), VisibleAction::type("a", Point{1, 2})},
        {VisibleAction::type("", std::nullopt), VisibleAction::type("|@0, 0", std::nullopt)},
        {VisibleAction::key("cmd+a", Point{5, 6}), VisibleAction::key("cmd+a|@5, 6", std::nullopt)},
        {VisibleAction::key("x", std::nullopt), VisibleAction::type("x", std::nullopt)},
        {VisibleAction::click({1, 2}, false, false), VisibleAction::click({1, 2}, true, false)},
        {VisibleAction::scroll({1, 2}, 3, 4), VisibleAction::scroll({1, 2}, 4, 3)},
        {VisibleAction::drag({1, 2}, {3, 4}, DragGesture::Button::left, {}),
         VisibleAction::drag({3, 4}, {1, 2}, DragGesture::Button::left, {})},
    };
    for (const auto &[a, b] : near)
        EXPECT_NE(a.signature(), b.signature()) << a.signature();
}

} // namespace visible_action_test
