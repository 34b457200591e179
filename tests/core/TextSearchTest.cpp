// Finding the text to select in a field: exact first, else ignoring case and accents; positions
// in UTF-16 units.

#include "core/TextSearch.h"

#include <gtest/gtest.h>

#include <optional>

using tarn::core::findInField;
using tarn::core::TextRange;

TEST(TextSearch, ExactThenCaseAndAccentInsensitiveInUtf16Units) {
    struct Case {
        std::u16string text, needle;
        std::optional<TextRange> found;
    } cases[] = {
        {u"Grüße aus Köln", u"Köln", TextRange{10, 4}},
        {u"Grüße aus Köln", u"KOLN", TextRange{10, 4}},
        {u"Grüße aus Köln", u"koeln", std::nullopt},
        // The exact match wins over an earlier folded one.
        {u"Cafe und Café", u"Café", TextRange{9, 4}},
        // An accent written as a combining mark belongs to its letter.
        {u"Cafe\u0301!", u"cafe", TextRange{0, 5}},
        // A character outside the basic plane counts two units.
        {u"\U0001F600 Hallo", u"hallo", TextRange{3, 5}},
        {u"abc", u"", std::nullopt},
        {u"", u"a", std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(findInField(c.text, c.needle), c.found);
}
