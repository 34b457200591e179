#include "core/UnicodeText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarn::core;

namespace unicode_text_test {
// The pieces a text falls into, each as long as `maxUnits` allows.
std::vector<std::u16string> pieces(const std::u16string &units, std::size_t maxUnits) {
    std::vector<std::u16string> out;
    for (std::size_t from = 0; from < units.size();) {
        const std::size_t end = utf16ChunkEnd(units, from, maxUnits);
        EXPECT_GT(end, from);
        out.push_back(units.substr(from, end - from));
        from = end;
    }
    return out;
}

TEST(Utf16Chunks, NeverSplitASurrogatePair) {
    struct Case {
        std::u16string text;
        std::size_t maxUnits;
        std::vector<std::u16string> expected;
    };
    const Case cases[] = {
        {u"abcd", 2, {u"ab", u"cd"}},
        {u"abc", 2, {u"ab", u"c"}},
        {u"a😀b", 2, {u"a", u"😀", u"b"}},
        {u"😀😀", 2, {u"😀", u"😀"}},
        {u"ab😀", 3, {u"ab", u"😀"}},
        {u"ab😀", 4, {u"ab😀"}},
        // Combining marks are whole code points; a cut before one splits nothing.
        {u"abe\u0301", 3, {u"abe", u"\u0301"}},
        {u"", 16, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pieces(c.text, c.maxUnits), c.expected) << toUtf8(c.text);
}

TEST(Utf16Chunks, SixteenUnitPiecesOfLongText) {
    // 15 letters then an emoji: the first piece stops before the emoji's first half.
    const std::u16string text = std::u16string(15, u'x') + u"😀" + std::u16string(20, u'y');
    const auto got = pieces(text, 16);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].size(), 15u);
    EXPECT_EQ(got[1], u"😀" + std::u16string(14, u'y'));
    EXPECT_EQ(got[2], std::u16string(6, u'y'));
    // A lone lead unit at the very end is not held back (it has no partner to wait for).
    EXPECT_EQ(utf16ChunkEnd(std::u16string(u"ab\xD83D"), 0, 3), 3u);
}

TEST(TypedCharacters, GraphemeClustersStayWhole) {
    struct Case {
        std::string text;
        std::vector<std::u16string> expected;
    };
    const Case cases[] = {
        {"Ab", {u"A", u"b"}},
        // An emoji with a skin tone, a family joined by ZWJ, a flag, and a combining accent.
        {"x👍🏽y", {u"x", u"👍🏽", u"y"}},
        {"👨‍👩‍👧!", {u"👨‍👩‍👧", u"!"}},
        {"🇩🇪", {u"🇩🇪"}},
        {"e\xCC\x81" "a", {u"e\u0301", u"a"}},
        {"", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(graphemesUtf16(c.text), c.expected) << c.text;
}

TEST(TypedCharacters, UpperCase) {
    struct Case {
        std::u16string character;
        bool upper;
    };
    const Case cases[] = {
        {u"A", true},       {u"a", false},        {u"Ä", true},  {u"ß", false},
        {u"1", false},      {u"!", false},        {u"😀", false}, {u"E\u0301", true},
        {u"e\u0301", false}, {u"\u01C5", false}, // titlecase Dž is not upper case
        {u"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isUppercaseCharacter(c.character), c.upper) << toUtf8(c.character);
}

} // namespace unicode_text_test
