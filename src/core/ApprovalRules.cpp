/*
 * Decides from a step's title and effect whether an approval card is needed, and prepares the
 * texts that go with it. Titles are brought to composed form and searched with patterns that are
 * compiled once and then shared; the effect found this way is what needsCard weighs against the
 * autonomy setting. The rest formats card details, signatures and identifiers. Apart from the
 * shared patterns no state is kept between calls.
 */
#include "core/ApprovalRules.h"

#include "core/UnicodeText.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace tarn::core {

namespace detail {
// The order of the entries matters, since effectOf stops at the first hit: "Reply and delete"
// yields communicate. The word boundaries keep "resend" from counting as "send".
const DangerTable &dangerTable() {
    constexpr auto ci = IcuRegex::CaseInsensitive;
    static const DangerTable table{{
        {IcuRegex("\\b(senden|send|abschicken|absenden|antworten|reply|weiterleiten|forward|"
                  "posten|post|veröffentlichen|publish|teilen|share|tweet)\\b",
                  ci),
         Effect::communicate},
        {IcuRegex("\\b(löschen|delete|entfernen|remove|papierkorb|trash|endgültig|erase|leeren)\\b",
                  ci),
         Effect::deletion},
        {IcuRegex("\\b(kaufen|buy|bestellen|order|bezahlen|pay|checkout|kasse|zahlungspflichtig|"
                  "überweisen|transfer|abonnieren|subscribe)\\b",
                  ci),
         Effect::money},
        {IcuRegex("\\b(erlauben|freigeben|genehmigen|zulassen|zustimmen|allow|approve|grant|"
                  "authorize|autorisieren)\\b",
                  ci),
         Effect::modifyExternal},
    }};
    return table;
}
} // namespace detail

namespace {
// Unlike the danger table this has no word boundaries, so stems match inside longer words:
// "Approved" counts here but has no effect in the table.
const IcuRegex &oncePattern() {
    static const IcuRegex pattern(
        "erlauben|freigeben|genehmigen|zulassen|zustimmen|allow|approve|grant|autori",
        IcuRegex::CaseInsensitive);
    return pattern;
}

// The composed form; ASCII is its own.
std::string composed(std::string_view text) {
    if (isAscii(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    // If ICU fails, the text is searched as it came instead of being dropped.
    if (U_FAILURE(status) || !nfc) return std::string(text);
    auto source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString out = nfc->normalize(source, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

std::string blanksForLineFeeds(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c == '\n') c = ' ';
    return out;
}
} // namespace

std::optional<std::string_view> ApprovalRules::effectOf(std::string_view title) {
    const std::string text = composed(title);
    for (const auto &entry : DANGER)
        if (entry.pattern.search(text)) return entry.effect;
    return std::nullopt;
}

Autonomy ApprovalRules::autonomy(const std::optional<std::string> &value) {
    // The comparison is exact: an absent value, or "Autopilot" with a capital, gives careful.
    return value == std::optional<std::string>("autopilot") ? Autonomy::autopilot
                                                            : Autonomy::careful;
}

bool ApprovalRules::needsCard(std::string_view effect, bool terminal, Autonomy autonomy) {
    return terminal || effect != Effect::communicate || autonomy != Autonomy::autopilot;
}

std::string ApprovalRules::once(std::string_view title, bool terminal) {
    if (terminal) return "1";
    return oncePattern().search(composed(title)) ? "1" : "0";
}

std::string ApprovalRules::onceOfKind(std::string_view kind) {
    // An unknown or empty kind counts as granting once, too.
    return kind == CardKind::visible ? "0" : "1";
}

std::string shownText(std::string_view text, std::size_t limit) {
    std::string flat = blanksForLineFeeds(text);
    // Must come before the cut below, where limit - 1 would wrap around at zero.
    if (limit == 0) return {};
    // Bytes bound the characters from above: a short text needs no count.
    if (flat.size() <= limit || graphemeCount(flat) <= limit) return flat;
    // The ellipsis takes one of the places: "abcdefg" with limit 5 becomes "abcd…".
    return graphemePrefix(flat, limit - 1) + "…";
}

std::string ApprovalRules::detail(std::string_view text) {
    return shownText(text, detailLimit);
}

bool ApprovalRules::detailWouldBeCut(std::string_view text) {
    // Must stay in step with the test in shownText. The count needs the blanked text, because CR
    // LF is one grapheme but CR and a blank are two; the swap leaves the byte length unchanged.
    return text.size() > detailLimit && graphemeCount(blanksForLineFeeds(text)) > detailLimit;
}

bool ApprovalRules::namesFinderOpen(std::string_view title) {
    return lowercased(composed(title)).find("öffnen|open") != std::string::npos;
}

std::string ApprovalRules::signature(std::initializer_list<std::string_view> fields) {
    std::string s;
    // A flag and not a test for an empty s, so that an empty first field still gets its separator:
    // "" and "b" give "|b".
    bool first = true;
    for (auto f : fields) {
        if (!first) s += '|';
        first = false;
        s += f;
    }
    return s;
}

std::string ApprovalRules::pointField(Point p) {
    return std::to_string(wholeNumber(p.x)) + "," + std::to_string(wholeNumber(p.y));
}

std::string ApprovalRules::nonce(std::array<std::uint8_t, 16> b) {
    // Keeps the low four bits and sets the high ones: 0xFF becomes 0x4F, so the third group starts
    // with 4.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += hex[b[i] >> 4];
        s += hex[b[i] & 0x0F];
    }
    return s;
}

} // namespace tarn::core
