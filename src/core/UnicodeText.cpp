/*
 * Converts, measures, splits and classifies text with ICU. The grapheme functions decode to UTF-16
 * first and walk it with one break iterator per thread, which each call must point at its own text
 * before use. When that iterator could not be made, they work by code points instead. Lower-casing
 * and UTF-16 length skip ICU for plain ASCII.
 */
#include "core/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace tarn::core {

namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8Of(const icu::UnicodeString &s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// One character break iterator per thread: creating one costs far more than using it.
icu::BreakIterator *characterIterator() {
    // The initialiser runs once per thread, so a failed creation leaves null for the rest of that
    // thread and callers must check for it. An iterator carries its text and position, which is
    // why threads cannot share one.
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return it.get();
}

} // namespace

bool isAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

std::string lowercased(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (char &c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString s = fromUtf8(text);
    // The root locale keeps the result independent of the user's language; under Turkish rules "I"
    // would become a dotless ı.
    s.toLower(icu::Locale::getRoot());
    return utf8Of(s);
}

std::u16string toUtf16(std::string_view text) {
    icu::UnicodeString s = fromUtf8(text);
    // The units are copied because getBuffer points into s, which is gone after the return.
    return std::u16string(reinterpret_cast<const char16_t *>(s.getBuffer()),
                          static_cast<std::size_t>(s.length()));
}

std::string toUtf8(std::u16string_view text) {
    // The false flag says the text is not NUL-terminated; this constructor reads the caller's
    // units in place, so they must outlive s.
    icu::UnicodeString s(false, reinterpret_cast<const UChar *>(text.data()),
                         static_cast<int32_t>(text.size()));
    return utf8Of(s);
}

std::size_t utf16Length(std::string_view text) {
    if (isAscii(text)) return text.size();
    std::size_t n = 0;
    int32_t i = 0;
    const auto *p = reinterpret_cast<const uint8_t *>(text.data());
    const auto len = static_cast<int32_t>(text.size());
    while (i < len) {
        UChar32 c;
        U8_NEXT_OR_FFFD(p, i, len, c);
        // A code point up to U+FFFF takes one unit, a higher one two: "a€😀" is 8 bytes but 1 + 1 +
        // 2 = 4 units.
        n += U16_LENGTH(c);
    }
    return n;
}

std::size_t graphemeCount(std::string_view text) {
    if (text.empty()) return 0;
    icu::UnicodeString s = fromUtf8(text);
    icu::BreakIterator *it = characterIterator();
    if (!it) return static_cast<std::size_t>(s.countChar32());
    it->setText(s);
    std::size_t n = 0;
    // Each boundary after the start closes one cluster, so counting boundaries counts clusters:
    // "e", a combining acute and "x" give boundaries 2 and 3, hence 2.
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next())
        ++n;
    return n;
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
    if (text.empty()) return {};
    if (count == 0) return {};
    icu::UnicodeString s = fromUtf8(text);
    icu::BreakIterator *it = characterIterator();
    // The full length is the default, so a text with fewer clusters than asked for comes back
    // whole.
    int32_t end = s.length();
    if (it) {
        it->setText(s);
        std::size_t n = 0;
        for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) {
            // For "abc" and a count of 2 the boundaries are 1 and 2, so the cut falls at 2 and
            // "ab" remains.
            if (++n == count) {
                end = b;
                break;
            }
        }
    } else {
        end = s.moveIndex32(0, static_cast<int32_t>(count));
    }
    return utf8Of(s.tempSubString(0, end));
}

std::vector<std::u16string> graphemesUtf16(std::string_view text) {
    std::vector<std::u16string> out;
    if (text.empty()) return out;
    const std::u16string units = toUtf16(text);
    // s reads the units in place, so the iterator's boundaries are valid offsets into units as
    // well.
    const icu::UnicodeString s(false, reinterpret_cast<const UChar *>(units.data()),
                               static_cast<int32_t>(units.size()));
    icu::BreakIterator *it = characterIterator();
    int32_t start = 0;
    if (it) {
        it->setText(s);
        for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) {
            out.push_back(units.substr(static_cast<std::size_t>(start),
                                       static_cast<std::size_t>(b - start)));
            start = b;
        }
        return out;
    }
    // Without a break iterator: one code point each, pairs kept whole.
    while (start < s.length()) {
        const int32_t end = s.moveIndex32(start, 1);
        out.push_back(
            units.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        start = end;
    }
    return out;
}

bool isUppercaseCharacter(std::u16string_view character) {
    if (character.empty()) return false;
    const icu::UnicodeString s(false, reinterpret_cast<const UChar *>(character.data()),
                               static_cast<int32_t>(character.size()));
    // A lone code point is judged by its property alone, so a digit, which upper-casing would
    // leave unchanged, does not count.
    if (s.countChar32() == 1) return u_hasBinaryProperty(s.char32At(0), UCHAR_UPPERCASE);
    bool cased = false;
    for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1))
        cased = cased || u_hasBinaryProperty(s.char32At(i), UCHAR_CASED);
    // Without this check an emoji sequence would equal its own upper-cased form and count as upper
    // case. A decomposed É is cased and stays the same, so it does count.
    if (!cased) return false;
    icu::UnicodeString upper(s);
    upper.toUpper(icu::Locale::getRoot());
    return upper == s;
}

bool isNumericCodePoint(char32_t c) {
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool allNumeric(std::string_view text) {
    if (text.empty()) return false;
    const auto *p = reinterpret_cast<const uint8_t *>(text.data());
    const auto len = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < len) {
        UChar32 c;
        U8_NEXT_OR_FFFD(p, i, len, c);
        // Ill-formed bytes read as U+FFFD, which has no numeric type, so they make the answer
        // false.
        if (!isNumericCodePoint(static_cast<char32_t>(c))) return false;
    }
    return true;
}

bool isUnicodeWhitespace(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string regexEscaped(std::string_view text) {
    static constexpr std::string_view meta = "*?+[(){}^$|\\./";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Working byte by byte cannot split a character, because the bytes of a multi-byte UTF-8
        // sequence are all 0x80 or above and never match. "a.b/c" becomes "a\.b\/c".
        if (meta.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

std::size_t utf16ChunkEnd(std::u16string_view units, std::size_t from, std::size_t maxUnits) {
    const std::size_t end = std::min(units.size(), from + maxUnits);
    // With units a, lead, trail, b, from 0 and a maximum of 2, the end moves from 2 to 1 and the
    // pair stays whole for the next piece. The test against from + 1 keeps a one-unit piece from
    // shrinking to nothing, which would stall a caller that loops over pieces.
    if (end < units.size() && end > from + 1 && U16_IS_LEAD(units[end - 1])) return end - 1;
    return end;
}

} // namespace tarn::core
