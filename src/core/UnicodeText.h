#pragma once

#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The end of a piece of at most `maxUnits` (2 or more) UTF-16 units starting at `from`: one
// unit shorter when the piece would end between the two halves of a surrogate pair.
std::size_t utf16ChunkEnd(std::u16string_view units, std::size_t from, std::size_t maxUnits);

// User-perceived characters (extended grapheme clusters).
std::size_t graphemeCount(std::string_view text);
// The first `count` grapheme clusters of the text (the whole text when it has fewer).
std::string graphemePrefix(std::string_view text, std::size_t count);
// The text's grapheme clusters in order, each as UTF-16 units (a typed character's text).
std::vector<std::u16string> graphemesUtf16(std::string_view text);
// Whether one character (a grapheme cluster, UTF-16) counts as upper case: a single code point
// with the Uppercase property, or a cased cluster that upper-casing leaves as it is.
bool isUppercaseCharacter(std::u16string_view character);

// Whether the code point has a Unicode numeric type (digits, other numerals, fractions).
bool isNumericCodePoint(char32_t c);
// Whether every code point of the (non-empty) text is numeric; false for the empty text.
bool allNumeric(std::string_view text);

// The Unicode White_Space property (line breaks included).
bool isUnicodeWhitespace(char32_t c);

// True when every byte is ASCII; lets callers skip ICU on the common case.
bool isAscii(std::string_view text);

// The code point at byte `i`, moving `i` past it; an ill-formed sequence reads as U+FFFD.
inline char32_t nextCodePoint(std::string_view s, std::size_t &i) {
    const auto *p = reinterpret_cast<const std::uint8_t *>(s.data());
    auto k = static_cast<std::int32_t>(i);
    UChar32 c;
    U8_NEXT_OR_FFFD(p, k, static_cast<std::int32_t>(s.size()), c);
    i = static_cast<std::size_t>(k);
    return static_cast<char32_t>(c);
}

// Calls f(codePoint, firstByte, endByte) for each code point in order until f answers false;
// answers whether it went through to the end.
template <class F> bool forEachCodePoint(std::string_view s, F f) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t start = i;
        const char32_t c = nextCodePoint(s, i);
        if (!f(c, start, i)) return false;
    }
    return true;
}

// The text without the code points `drop` accepts at either end. An ill-formed sequence is
// never dropped.
template <class Pred> std::string_view trimWhere(std::string_view s, Pred drop) {
    const auto *p = reinterpret_cast<const std::uint8_t *>(s.data());
    const auto len = static_cast<std::int32_t>(s.size());
    std::int32_t begin = 0;
    while (begin < len) {
        std::int32_t i = begin;
        UChar32 c;
        U8_NEXT(p, i, len, c);
        if (c < 0 || !drop(static_cast<char32_t>(c))) break;
        begin = i;
    }
    std::int32_t end = len;
    while (end > begin) {
        std::int32_t i = end;
        UChar32 c;
        U8_PREV(p, begin, i, c);
        if (c < 0 || !drop(static_cast<char32_t>(c))) break;
        end = i;
    }
    return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// The text without leading and trailing spaces and tabs.
inline std::string_view trimBlanks(std::string_view s) {
    return trimWhere(s, [](char32_t c) { return c == U' ' || c == U'\t'; });
}

// The text without leading and trailing ASCII white space (space, \t \n \v \f \r).
inline std::string_view trimAsciiSpace(std::string_view s) {
    return trimWhere(s, [](char32_t c) { return c == U' ' || (c >= U'\t' && c <= U'\r'); });
}

// What a shortened text ends with.
inline constexpr const char *kEllipsis = "…";

// The text with every character that means something in a regular expression escaped.
std::string regexEscaped(std::string_view text);

// A key's character lower-cased; empty for a key without one.
inline std::string lowercasedOrEmpty(const std::optional<std::string> &character) {
    return character ? lowercased(*character) : "";
}

// ASCII letters lower-cased, every other byte as it is.
inline char foldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The value of a hexadecimal digit; -1 for any other character.
inline int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace tarn::core
