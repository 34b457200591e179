#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarn::core {

// Text helpers shared by the core rules. Strings are UTF-8; invalid sequences are read as
// U+FFFD, never rejected.

// Full Unicode lower-casing without a locale (ß stays ß, İ becomes i̇).
std::string lowercased(std::string_view text);

// UTF-8 <-> UTF-16; lone surrogates and invalid bytes become U+FFFD.
std::u16string toUtf16(std::string_view text);
std::string toUtf8(std::u16string_view text);

// Length in UTF-16 code units, the unit of text positions inside fields.
std::size_t utf16Length(std::string_view text);

// User-perceived characters (extended grapheme clusters).
std::size_t graphemeCount(std::string_view text);
// The first `count` grapheme clusters of the text (the whole text when it has fewer).
std::string graphemePrefix(std::string_view text, std::size_t count);

// Whether the code point has a Unicode numeric type (digits, other numerals, fractions).
bool isNumericCodePoint(char32_t c);
// Whether every code point of the (non-empty) text is numeric; false for the empty text.
bool allNumeric(std::string_view text);

// The Unicode White_Space property (line breaks included).
bool isUnicodeWhitespace(char32_t c);

// True when every byte is ASCII; lets callers skip ICU on the common case.
bool isAscii(std::string_view text);

// The text without leading and trailing spaces and tabs.
std::string_view trimBlanks(std::string_view s);

// The text with every character that means something in a regular expression escaped.
std::string regexEscaped(std::string_view text);

} // namespace tarn::core
