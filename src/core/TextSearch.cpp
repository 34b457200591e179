#include "core/TextSearch.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <string>
#include <vector>

namespace tarn::core {

namespace {

// One code point without its accents and in folded case; the marks of a decomposed letter go.
icu::UnicodeString foldOne(UChar32 c, const icu::Normalizer2 *nfd) {
    icu::UnicodeString s(c);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString decomposed = nfd ? nfd->normalize(s, status) : s;
    if (U_FAILURE(status)) decomposed = s;
    icu::UnicodeString out;
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 d = decomposed.char32At(i);
        i += U16_LENGTH(d);
        if (u_charType(d) != U_NON_SPACING_MARK) out.append(d);
    }
    out.foldCase(U_FOLD_CASE_DEFAULT);
    return out;
}

// The folded text, and for each folded unit the range of the original units it came from.
struct Folded {
    std::u16string units;
    std::vector<std::size_t> from, to;
};
Folded searchFolded(std::u16string_view text, const icu::Normalizer2 *nfd) {
    Folded f;
    icu::UnicodeString src(false, reinterpret_cast<const UChar *>(text.data()),
                           static_cast<int32_t>(text.size()));
    for (int32_t i = 0; i < src.length();) {
        UChar32 c = src.char32At(i);
        const auto start = static_cast<std::size_t>(i);
        i += U16_LENGTH(c);
        const icu::UnicodeString one = foldOne(c, nfd);
        // A lone combining mark folds to nothing: it belongs to the letter before it.
        if (one.isEmpty() && !f.to.empty()) f.to.back() = static_cast<std::size_t>(i);
        for (int32_t k = 0; k < one.length(); ++k) {
            f.units.push_back(static_cast<char16_t>(one.charAt(k)));
            f.from.push_back(start);
            f.to.push_back(static_cast<std::size_t>(i));
        }
    }
    return f;
}

} // namespace

std::optional<TextRange> findInField(std::u16string_view text, std::u16string_view needle) {
    if (needle.empty()) return std::nullopt;
    if (auto at = text.find(needle); at != std::u16string_view::npos)
        return TextRange{at, needle.size()};
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) nfd = nullptr;
    const Folded hay = searchFolded(text, nfd);
    const Folded want = searchFolded(needle, nfd);
    if (want.units.empty()) return std::nullopt;
    // A match must begin and end on whole code points of the field's text.
    for (std::size_t at = hay.units.find(want.units); at != std::u16string::npos;
         at = hay.units.find(want.units, at + 1)) {
        const std::size_t last = at + want.units.size() - 1;
        if (at > 0 && hay.from[at - 1] == hay.from[at]) continue;
        if (last + 1 < hay.units.size() && hay.from[last + 1] == hay.from[last]) continue;
        return TextRange{hay.from[at], hay.to[last] - hay.from[at]};
    }
    return std::nullopt;
}

} // namespace tarn::core
