/*
 * Tabulates the decisions taken before input reaches an application: the path and route to use,
 * the kind of application, how sensitive a field is and which text is acceptable. The facts come
 * in as arguments, so no running application is needed. Several rules lean to the cautious answer
 * when a fact is missing, and the tables fix where that happens.
 */
#include "core/InputRules.h"

#include <gtest/gtest.h>

using namespace tarn::core;
using V = std::vector<std::string>;

TEST(InputRules, ConstantSizes) {
    // The counts are deliberate tripwires: adding or removing an entry in one of these sets has to
    // be acknowledged here.
    EXPECT_EQ(InputRules::fieldRoles().size(), 5u);
    EXPECT_TRUE(InputRules::fieldRoles().contains("AXSecureTextField"));
    EXPECT_EQ(InputRules::containerRoles().size(), 6u);
    EXPECT_EQ(InputRules::selectableRoles().size(), 3u);
    EXPECT_EQ(InputRules::messagingBundles().size(), 34u);
    EXPECT_EQ(InputRules::messagingWords().size(), 23u);
    EXPECT_EQ(InputRules::messagingCategories().size(), 1u);
    EXPECT_EQ(InputRules::maxParents, 6);
    EXPECT_EQ(InputRules::maxBoxToFieldArea, 4.0);
}

TEST(InputRules, Path) {
    struct Case {
        std::optional<std::string> mode;
        bool explicitOnly, finder, granted;
        InputPath expected;
    };
    // Anything but the exact word "background" gives legacy. With that word, a grant leads to
    // visible, and so does explicitOnly outside the Finder; what remains is background.
    const Case cases[] = {
        {std::nullopt, true, false, true, InputPath::legacy},
        {"Background", true, false, true, InputPath::legacy},
        {"", false, false, false, InputPath::legacy},
        {"background", false, false, true, InputPath::visible},
        {"background", true, true, true, InputPath::visible},
        {"background", true, false, false, InputPath::visible},
        {"background", true, true, false, InputPath::background},
        {"background", false, false, false, InputPath::background},
    };
    for (const auto &c : cases)
        EXPECT_EQ(InputRules::path(c.mode, c.explicitOnly, c.finder, c.granted), c.expected);
}

TEST(InputRules, RouteAndEngines) {
    // The shim key turns a bare "Chromium" from events to accessibility, as the two Chromium rows
    // show.
    const StringSet none, shim{"CrAppModeShortcutID"};
    EXPECT_EQ(InputRules::route(V{"Electron Framework.framework"}, none),
              InputRoute::accessibility);
    EXPECT_EQ(InputRules::route(V{"Chromium"}, none), InputRoute::events);
    EXPECT_EQ(InputRules::route(V{"Chromium"}, shim), InputRoute::accessibility);
    // A framework name merely has to contain "Chrome", so a renamed helper is still recognised.
    EXPECT_EQ(InputRules::route(V{"MyChromeHelper.framework"}, none), InputRoute::accessibility);
    EXPECT_EQ(InputRules::route(V{"chrome.framework"}, none), InputRoute::events); // case matters
    EXPECT_EQ(InputRules::route(V{}, none), InputRoute::events);

    EXPECT_TRUE(InputRules::isCEF(V{"Foo", "Chromium Embedded Framework.framework"}));
    // The full bundle name is required; without the ".framework" ending it does not count.
    EXPECT_FALSE(InputRules::isCEF(V{"Chromium Embedded Framework"}));
}

TEST(InputRules, Browser) {
    const StringSet none, shim{"CrAppModeShortcutID"}, handlers{"com.example.browser"};
    EXPECT_TRUE(InputRules::isBrowser("org.example.unknown", shim, none));
    // Registered handlers are compared without regard to case, whereas the built-in identifiers
    // are matched exactly, which is why "com.apple.safari" fails below.
    EXPECT_TRUE(InputRules::isBrowser("COM.EXAMPLE.BROWSER", none, handlers));
    EXPECT_FALSE(InputRules::isBrowser(std::nullopt, none, handlers));
    // The shim key is sufficient by itself, even with an empty identifier.
    EXPECT_TRUE(InputRules::isBrowser("", shim, none));
    EXPECT_TRUE(InputRules::isBrowser("com.apple.Safari", none, none));
    EXPECT_FALSE(InputRules::isBrowser("com.apple.safari", none, none));
    EXPECT_TRUE(InputRules::isBrowser("com.brave.Browser.app.xyz", none, none));
    EXPECT_FALSE(InputRules::isBrowser("com.example.editor", none, handlers));
}

TEST(InputRules, Strictest) {
    using F = FieldState;
    struct Case {
        F focused;
        std::optional<F> remembered;
        F expected;
    };
    // This is no symmetric maximum. A focused "unknown" gives way to a remembered "other", but a
    // focused "other" with an unknown or absent memory stays unknown. Secure and unreadable win
    // from either side in the rows given.
    const Case cases[] = {
        {F::other, std::nullopt, F::unknown},     {F::unknown, F::other, F::other},
        {F::other, F::secure, F::secure},         {F::secure, std::nullopt, F::secure},
        {F::unreadable, F::other, F::unreadable}, {F::other, F::unreadable, F::unreadable},
        {F::other, F::other, F::other},           {F::other, F::unknown, F::unknown},
    };
    for (const auto &c : cases)
        EXPECT_EQ(InputRules::strictest(c.focused, c.remembered), c.expected);
}

TEST(InputRules, FieldInBox) {
    const Rect field{0, 0, 100, 20};
    const Point inside{10, 10};
    // The field covers 100 × 20 = 2000 and the box 8000, exactly the permitted factor of 4. A
    // height of 80.5 makes 8050 and is refused.
    EXPECT_TRUE(InputRules::fieldInBox(Rect{0, 0, 100, 80}, {field}, inside)); // exactly 4×
    EXPECT_FALSE(InputRules::fieldInBox(Rect{0, 0, 100, 80.5}, {field}, inside));
    // Two fields leave open which one is meant, so the box is not resolved to either.
    EXPECT_FALSE(InputRules::fieldInBox(Rect{0, 0, 100, 20}, {field, field}, inside));
    EXPECT_FALSE(InputRules::fieldInBox(Rect{0, 0, 100, 20}, {}, inside));
    // A field without area would make the area ratio a division by zero.
    EXPECT_FALSE(InputRules::fieldInBox(Rect{0, 0, 100, 20}, {Rect{0, 0, 0, 20}}, inside));
    EXPECT_FALSE(InputRules::fieldInBox(Rect{0, 0, 100, 20}, {field}, Point{100, 10})); // max edge
    EXPECT_TRUE(InputRules::fieldInBox(Rect{0, 0, 100, 20}, {field}, Point{0, 0}));     // min edge
    // Negative sizes are normalised first: a corner at 100,20 with size -100,-20 covers 0 to 100
    // and 0 to 20, which contains the point 10,10.
    EXPECT_TRUE(
        InputRules::fieldInBox(Rect{100, 20, -100, -20}, {Rect{100, 20, -100, -20}}, inside));
}

TEST(InputRules, BackgroundText) {
    // The text holds a tab and a line break; the tab is reported first.
    EXPECT_EQ(InputRules::backgroundTextProblem("a\tb\nc"),
              "Im Hintergrund tippt Tarnd ohne Tab — Felder einzeln anklicken (locate/click) und "
              "je Feld type.");
    // A lone carriage return counts as a line break too.
    EXPECT_EQ(InputRules::backgroundTextProblem("a\rb"),
              "Im Hintergrund tippt Tarnd ohne Zeilenumbruch — je Zeile type, dazwischen key "
              "return (in Chat-Apps den Senden-Knopf).");
    EXPECT_EQ(InputRules::backgroundTextProblem("Grüße 👋"), std::nullopt);
    EXPECT_EQ(InputRules::backgroundTextProblem("\xff"), std::nullopt);
}

TEST(InputRules, TextLimitCountsBytes) {
    const std::size_t max = InputRules::maxTypedBytes;
    EXPECT_EQ(InputRules::textTooLong(std::string(max, 'a')), std::nullopt);
    EXPECT_NE(InputRules::textTooLong(std::string(max + 1, 'a')), std::nullopt);
    // Two bytes a letter: half as many letters fit.
    std::string umlauts;
    // Works for an odd limit as well: the letters then fill max - 1 bytes, and one more reaches
    // max + 1.
    for (std::size_t i = 0; i < max / 2; ++i)
        umlauts += "ä";
    EXPECT_EQ(InputRules::textTooLong(umlauts), std::nullopt);
    EXPECT_NE(InputRules::textTooLong(umlauts + "ä"), std::nullopt);
}

TEST(InputRules, Messaging) {
    EXPECT_TRUE(InputRules::isMessaging("COM.APPLE.MAIL"));
    EXPECT_TRUE(InputRules::isMessaging("com.apple.mobilesms"));
    EXPECT_TRUE(InputRules::isMessaging("com.google.Chrome.app.abcdef"));
    EXPECT_FALSE(InputRules::isMessaging(""));
    EXPECT_FALSE(InputRules::isMessaging(std::nullopt));
    EXPECT_FALSE(InputRules::isMessaging("com.apple.TextEdit"));

    // This is not the negation of isMessaging: true requires that nothing hints at messaging. Here
    // the name "Example Mail" alone spoils it, although the identifier is neutral.
    EXPECT_FALSE(
        InputRules::surelyNotMessaging("org.example.x", V{"Example Mail"}, std::nullopt, true));
    // The same identifier and name pass further down with the last flag set, so a false flag alone
    // withholds the assurance.
    EXPECT_FALSE(
        InputRules::surelyNotMessaging("com.apple.TextEdit", V{"TextEdit"}, std::nullopt, false));
    EXPECT_FALSE(InputRules::surelyNotMessaging("", V{"TextEdit"}, std::nullopt, true));
    EXPECT_FALSE(InputRules::surelyNotMessaging("com.apple.mail", V{}, std::nullopt, true));
    EXPECT_FALSE(InputRules::surelyNotMessaging("org.example.x", V{},
                                                "Public.App-Category.Social-Networking", true));
    // A messaging word is also found inside a longer part of the identifier, here "chat" in
    // "groupchat".
    EXPECT_FALSE(InputRules::surelyNotMessaging("org.example.groupchat", V{}, std::nullopt, true));
    EXPECT_TRUE(InputRules::surelyNotMessaging("com.apple.TextEdit", V{"TextEdit"},
                                               "public.app-category.productivity", true));
}

TEST(InputRules, GateApplies) {
    EXPECT_TRUE(InputRules::gateApplies(true, false));
    EXPECT_TRUE(InputRules::gateApplies(false, true));
    EXPECT_FALSE(InputRules::gateApplies(false, false));
}
