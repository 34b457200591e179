/*
 * Scores a search text against an element's texts and tests wanted roles against an element's role
 * and subrole. Query and texts go through the same normalisation, then are compared byte by byte.
 * ASCII text takes a short path of its own, and its result has to agree with the general path,
 * because an ASCII query is also compared with non-ASCII texts. The scoring overloads all end in
 * the one that takes views and a scratch string.
 */
#include "core/LocateMatch.h"

#include "core/UnicodeText.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tarn::core {

namespace {

// Case and diacritic folding without a locale: decompose, drop non-spacing marks, fold case,
// compose again.
std::string matchFolded(std::string_view text) {
    if (isAscii(text)) return lowercased(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Without the normalizers their pointers must not be used, so only case is folded and
    // diacritics stay.
    if (U_FAILURE(status)) {
        s.foldCase(U_FOLD_CASE_DEFAULT);
        std::string out;
        return s.toUTF8String(out);
    }
    icu::UnicodeString decomposed = nfd->normalize(s, status);
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        // Decomposition has split "É" into "E" and U+0301; dropping the mark and folding case
        // leaves "e". Marks of other categories, such as spacing ones, are kept.
        if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
    }
    stripped.foldCase(U_FOLD_CASE_DEFAULT);
    // Folding can bring marks back (e.g. İ folds to i + U+0307); drop those too.
    icu::UnicodeString again = nfd->normalize(stripped, status);
    icu::UnicodeString clean;
    for (int32_t i = 0; i < again.length();) {
        UChar32 c = again.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) != U_NON_SPACING_MARK) clean.append(c);
    }
    // Composing matters for prefixes: decomposed, the Hangul syllable 하 would be a prefix of 한,
    // while as whole syllables they differ.
    icu::UnicodeString composed = nfc->normalize(clean, status);
    std::string out;
    if (U_FAILURE(status)) return clean.toUTF8String(out);
    return composed.toUTF8String(out);
}

// ASCII text in one pass: lower-cased, "..." dropped left to right, blank runs collapsed. The
// blanks are exactly the ASCII code points with Unicode's White_Space property.
void normalizeAscii(std::string_view text, std::string &out) {
    bool pendingBlank = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        // Near the end the comparison sees fewer than three characters and fails, so one or two
        // dots stay. Four dots leave one: "a...." becomes "a.".
        if (c == '.' && text.compare(i, 3, "...") == 0) {
            i += 3;
            continue;
        }
        ++i;
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            // A blank is only noted here and written before the next kept character. Leading
            // blanks find `out` empty and trailing ones are never written, so " Save  As... "
            // becomes "save as".
            pendingBlank = !out.empty();
            continue;
        }
        if (pendingBlank) {
            out += ' ';
            pendingBlank = false;
        }
        out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
}

void normalizeAny(std::string_view text, std::string &out) {
    const std::string folded = matchFolded(text);

    // Ellipses go first, so "Save as..." and "Save as…" both end in "as".
    std::string plain;
    plain.reserve(folded.size());
    for (std::size_t i = 0; i < folded.size();) {
        // "…" is three bytes in UTF-8, so both forms advance by three. Canonical decomposition
        // leaves that character whole, which is why it still has to be looked for after folding.
        if (folded.compare(i, 3, "…") == 0 || folded.compare(i, 3, "...") == 0) {
            i += 3;
            continue;
        }
        plain += folded[i++];
    }

    // Split at Unicode whitespace and join with single blanks.
    out.reserve(plain.size());
    bool pendingBlank = false;
    forEachCodePoint(plain, [&](char32_t c, std::size_t start, std::size_t end) {
        if (isUnicodeWhitespace(c)) {
            pendingBlank = !out.empty();
            return true;
        }
        if (pendingBlank) {
            out += ' ';
            pendingBlank = false;
        }
        out.append(plain, start, end - start);
        return true;
    });
}

} // namespace

// `text` must not point into `out`, which is cleared before the text is read.
void LocateMatch::normalize(std::string_view text, std::string &out) {
    out.clear();
    if (isAscii(text))
        normalizeAscii(text, out);
    else
        normalizeAny(text, out);
}

std::string LocateMatch::normalize(std::string_view text) {
    std::string out;
    normalize(text, out);
    return out;
}

// The strongest test comes first, since an equal text is also a prefix and a substring. Without
// the check for empty input, an empty query would be a prefix of every text.
int LocateMatch::scoreOne(std::string_view q, std::string_view t) {
    if (q.empty() || t.empty()) return 0;
    if (t == q) return 3;
    if (t.starts_with(q)) return 2;
    if (t.find(q) != std::string_view::npos) return 1;
    return 0;
}

std::optional<int> LocateMatch::scoreNormalized(std::string_view q,
                                                std::span<const std::string_view> texts,
                                                std::string &scratch) {
    // A query of only blanks or ellipses normalises to nothing and so finds nothing.
    if (q.empty()) return std::nullopt;
    int best = 0;
    for (std::string_view text : texts) {
        // Each round overwrites `scratch`, so `q` must not be a view into it.
        normalize(text, scratch);
        best = std::max(best, scoreOne(q, scratch));
        if (best == 3) break;
    }
    if (best == 0) return std::nullopt;
    return best;
}

std::optional<int> LocateMatch::scoreNormalized(std::string_view q,
                                                const std::vector<std::string> &texts) {
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    std::string scratch;
    return scoreNormalized(q, views, scratch);
}

std::optional<int> LocateMatch::score(std::string_view query,
                                      const std::vector<std::string> &texts) {
    // The normalised query is a temporary that lives until the call returns, long enough for the
    // view taken of it.
    return scoreNormalized(normalize(query), texts);
}

bool LocateMatch::roleMatches(const std::optional<std::string> &wanted, std::string_view role,
                              const std::optional<std::string> &subrole) {
    if (!wanted) return true;
    std::string_view w = trimBlanks(*wanted);
    if (w.empty()) return true;
    std::string lw = lowercased(w);
    // The prefix is removed after lower-casing, so "AXButton", "axbutton" and "button" all ask for
    // the same role.
    if (std::string_view(lw).starts_with("ax")) lw.erase(0, 2);
    auto candidate = [](std::string_view r) {
        if (r.starts_with("AX")) r.remove_prefix(2);
        return lowercased(r);
    };
    if (lw == candidate(role)) return true;
    // The subrole counts as well: "closebutton" matches an element with role AXButton and subrole
    // AXCloseButton.
    return lw == candidate(subrole ? std::string_view(*subrole) : std::string_view{});
}

LocateMatch::Scope LocateMatch::scope(const std::optional<std::string> &role) {
    if (!role) return Scope::both;
    std::string_view r = trimBlanks(*role);
    if (r.empty()) return Scope::both;
    std::string lr = lowercased(r);
    if (std::string_view(lr).starts_with("ax")) lr.erase(0, 2);
    // Only these three exact names limit the search to menus; a role such as "menubutton" gives
    // `windows`.
    if (lr == "menuitem" || lr == "menubaritem" || lr == "menu") return Scope::menus;
    return Scope::windows;
}

} // namespace tarn::core
