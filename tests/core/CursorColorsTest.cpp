/*
 * Checks how a colour setting becomes the cursor's shades: parsing the text, writing hex,
 * measuring luminance and contrast against white, and deriving an accent and a deeper tone. The
 * last step builds on the parser, so text that it rejects ends in a fixed pair of colours, not in
 * an error.
 */
#include "core/CursorColors.h"

#include <gtest/gtest.h>

#include <optional>

using tarn::core::CursorColors;
using tarn::core::Rgb;

TEST(CursorColors, ParsesOnlyTheAllowedForms) {
    struct Case {
        const char *text;
        // Signed input keeps the low 24 bits: -00100 is -256, whose low bytes are ff ff 00, hence
        // 255, 255, 0.
        std::optional<Rgb> rgb;
    } cases[] = {
        {"#FF8000", Rgb{255, 128, 0}},
        {"ff8000", Rgb{255, 128, 0}},
        {"#fa891b", Rgb{250, 137, 27}},
        {"+fffff", Rgb{15, 255, 255}},  // a sign counts as one of the six characters
        {"-00001", Rgb{255, 255, 255}}, // two's complement of -1
        {"#-00100", Rgb{255, 255, 0}},
        {"#fff", std::nullopt},
        {"##ff8000", std::nullopt},
        {"#gg0000", std::nullopt},
        {"", std::nullopt},
        {"#", std::nullopt},
        {"#ff80000", std::nullopt},
        {" ff800", std::nullopt}, // no leading blanks
        {"0xff80", std::nullopt}, // no radix prefix
        {"ff80 0", std::nullopt},
        {"+-ff80", std::nullopt},
        {"ff80-0", std::nullopt},
        {"+", std::nullopt},
        {"-     ", std::nullopt},
        {"ä0000", std::nullopt},   // six bytes, but not digits
        {"ff８000", std::nullopt}, // full-width digit
    };
    for (const auto &c : cases)
        EXPECT_EQ(CursorColors::rgb(c.text), c.rgb) << c.text;
}

TEST(CursorColors, HexClampsAndWritesLowerCase) {
    // Each channel is clamped on its own, 300 to ff and -5 to 00, and padded to two digits, so 15
    // gives 0f.
    EXPECT_EQ(CursorColors::hex(300, -5, 15), "#ff000f");
    EXPECT_EQ(CursorColors::hex(171, 205, 239), "#abcdef");
    EXPECT_EQ(CursorColors::hex(0, 0, 0), "#000000");
}

TEST(CursorColors, LuminanceAndContrast) {
    EXPECT_DOUBLE_EQ(CursorColors::luminance(255, 255, 255), 1.0);
    EXPECT_DOUBLE_EQ(CursorColors::luminance(0, 0, 0), 0.0);
    // 10/255 lies below the linear knee.
    EXPECT_DOUBLE_EQ(CursorColors::luminance(10, 0, 0), 0.2126 * (10 / 255.0) / 12.92);
    // The extremes of the usual ratio 1.05 / (luminance + 0.05): 1.05 / 1.05 is 1 and 1.05 / 0.05
    // is 21.
    EXPECT_DOUBLE_EQ(CursorColors::whiteContrast(255, 255, 255), 1.0);
    EXPECT_DOUBLE_EQ(CursorColors::whiteContrast(0, 0, 0), 21.0);
}

TEST(CursorColors, AccentAndDeep) {
    struct Case {
        // White is darkened for both tones, while #3f3460 is dark enough to pass unchanged. "#fff"
        // is no valid form, so it gets the same fallback pair as "no colour".
        const char *text;
        const char *accent;
        const char *deep;
    } cases[] = {
        {"#ffffff", "#868686", "#6f6f6f"},   {"#000000", "#000000", "#000000"},
        {"#FA891B", "#dc7918", "#a55a11"},   {"#3f3460", "#3f3460", "#3f3460"},
        {"no colour", "#5b4b8a", "#3f3460"}, {"#fff", "#5b4b8a", "#3f3460"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CursorColors::accent(c.text), c.accent) << c.text;
        EXPECT_EQ(CursorColors::deep(c.text), c.deep) << c.text;
    }
}
