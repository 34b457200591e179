/*
 * Compiles a UTF-8 pattern once with ICU and searches texts with it; a failed compile leaves a
 * null pointer, which a search answers with no match.
 */
#include "core/IcuRegex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace tarn::core {

IcuRegex::IcuRegex(std::string_view pattern, std::uint32_t flags) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    uint32_t icuFlags = (flags & CaseInsensitive) ? UREGEX_CASE_INSENSITIVE : 0;
    auto source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    pattern_.reset(icu::RegexPattern::compile(source, icuFlags, parseError, status));
    if (U_FAILURE(status)) pattern_.reset();
}

// Defined here because the header only forward-declares RegexPattern, and unique_ptr needs the
// complete type to delete it.
IcuRegex::~IcuRegex() = default;

bool IcuRegex::search(std::string_view text) const {
    if (!pattern_) return false;
    UErrorCode status = U_ZERO_ERROR;
    auto input = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The matcher refers to input without copying it, so input must outlive it.
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
    if (U_FAILURE(status) || !matcher) return false;
    bool found = matcher->find(status);
    return U_SUCCESS(status) && found;
}

} // namespace tarn::core
