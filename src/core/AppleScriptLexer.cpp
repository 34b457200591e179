/*
 * Turns AppleScript source into a flat list of tokens in a single left-to-right pass. The UTF-8
 * text is first decoded into scalars with a byte offset for each, so scanning and token positions
 * count scalars while token texts are cut from the original bytes. The first scalar of a token,
 * sometimes with the one after it, picks the branch that finds its end. Malformed input raises no
 * error: it comes out as unclosed or bad tokens, and the scan goes on.
 */
#include "core/AppleScriptLexer.h"

#include <unicode/utf8.h>

#include <array>

namespace tarn::core {

namespace {

// Indexed by the numeric value of ASTokenKind, so the order here must match the enum's; rawValue
// and asTokenKind both rely on it.
constexpr std::array<std::string_view, 11> kKindNames{
    "string", "identifier", "comment",      "rawcode", "word",    "number",
    "symbol", "newline",    "continuation", "bad",     "unclosed"};

bool isAsciiLetter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(char32_t c) { return c >= '0' && c <= '9'; }

// The script as scalars, with the byte offset of each scalar (and one past the end), so token
// texts are slices of the source.
struct Scalars {
    std::vector<char32_t> c;
    std::vector<std::uint32_t> byte;

    // For "a÷" this gives two scalars and the byte offsets 0, 1, 3. Ill-formed bytes become
    // U+FFFD, yet their offsets still point at the original bytes.
    explicit Scalars(std::string_view s) {
        c.reserve(s.size());
        byte.reserve(s.size() + 1);
        const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
        const auto length = static_cast<std::int32_t>(s.size());
        std::int32_t k = 0;
        while (k < length) {
            byte.push_back(static_cast<std::uint32_t>(k));
            UChar32 scalar;
            U8_NEXT_OR_FFFD(p, k, length, scalar);
            c.push_back(static_cast<char32_t>(scalar));
        }
        byte.push_back(static_cast<std::uint32_t>(k));
    }
    std::size_t size() const { return c.size(); }
};

} // namespace

std::string_view rawValue(ASTokenKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::optional<ASTokenKind> asTokenKind(std::string_view raw) {
    for (std::size_t k = 0; k < kKindNames.size(); ++k)
        if (kKindNames[k] == raw) return static_cast<ASTokenKind>(k);
    return std::nullopt;
}

std::string_view ASToken::inner() const {
    if ((kind == ASTokenKind::string || kind == ASTokenKind::identifier) && text.size() >= 2)
        return std::string_view(text).substr(1, text.size() - 2); // both delimiters are ASCII
    return text;
}

// Undoes the escapes after inner() has stripped the delimiters: the text "a\"b" in quotes gives
// a"b, and \n, \t and \r become the control characters.
std::string ASToken::value() const {
    std::string_view in = inner();
    std::string out;
    out.reserve(in.size());
    for (std::size_t k = 0; k < in.size(); ++k) {
        if (in[k] != '\\') {
            out.push_back(in[k]);
            continue;
        }
        if (k + 1 >= in.size()) break; // a backslash at the very end is dropped
        char next = in[++k];
        // Any other escaped scalar stands for itself; its continuation bytes follow as usual.
        out.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next);
    }
    return out;
}

namespace AppleScriptLexer {

const std::unordered_set<char32_t>& allowedOperators() {
    static const std::unordered_set<char32_t> ops{U'\u2260', U'\u2264', U'\u2265', U'\u00F7'};
    return ops;
}

std::vector<ASToken> tokenize(std::string_view source) {
    const Scalars s(source);
    const std::size_t n = s.size();
    const auto& ops = allowedOperators();
    std::vector<ASToken> out;
    out.reserve(n / 3 + 1);

    // Takes scalar indexes, with `to` exclusive; `to` may equal n because the offset table has one
    // extra entry at the end.
    auto emit = [&](ASTokenKind kind, std::size_t from, std::size_t to) {
        out.push_back(ASToken{kind, std::string(source.substr(s.byte[from], s.byte[to] - s.byte[from])),
                              static_cast<std::int64_t>(from), static_cast<std::int64_t>(to)});
    };
    // A literal closed by `close`; backslash escapes the next scalar.
    auto literal = [&](std::size_t k, char32_t close, ASTokenKind closed) {
        std::size_t j = k + 1;
        while (j < n) {
            if (s.c[j] == '\\') {
                // A backslash as the last scalar takes j to n + 1. The loop then ends, and the
                // unclosed token is cut at n, not at j.
                j += 2;
                continue;
            }
            if (s.c[j] == close) {
                emit(closed, k, j + 1);
                return j + 1;
            }
            ++j;
        }
        emit(ASTokenKind::unclosed, k, n);
        return n;
    };

    std::size_t k = 0;
    // Each branch moves k forward, so the loop ends. Comments, quotes and bars must be tested
    // before the printable ASCII branch, which would otherwise take their first character as a
    // symbol.
    while (k < n) {
        const char32_t c = s.c[k];
        if (c == ' ' || c == '\t') {
            ++k;
        } else if (c == '\r') {
            // CR LF makes one newline token, not two.
            std::size_t e = (k + 1 < n && s.c[k + 1] == '\n') ? k + 2 : k + 1;
            emit(ASTokenKind::newline, k, e);
            k = e;
        } else if (c == '\n') {
            emit(ASTokenKind::newline, k, k + 1);
            k += 1;
        } else if (c == '"') {
            k = literal(k, '"', ASTokenKind::string);
        } else if (c == '|') {
            k = literal(k, '|', ASTokenKind::identifier);
        } else if (c == '(' && k + 1 < n && s.c[k + 1] == '*') {
            std::size_t j = k + 2;
            // Block comments nest: in (* a (* b *) c *) the depth goes 1, 2, 1, 0, and only the
            // last *) ends the token. Without a closing mark the token runs to the end and is
            // still a comment, not unclosed.
            std::size_t depth = 1;
            while (j < n && depth > 0) {
                if (s.c[j] == '*' && j + 1 < n && s.c[j + 1] == ')') {
                    --depth;
                    j += 2;
                } else if (s.c[j] == '(' && j + 1 < n && s.c[j + 1] == '*') {
                    ++depth;
                    j += 2;
                } else {
                    ++j;
                }
            }
            emit(ASTokenKind::comment, k, j);
            k = j;
        } else if ((c == '-' && k + 1 < n && s.c[k + 1] == '-') || c == '#') {
            // Stops before the line break, which then becomes its own newline token.
            std::size_t j = k;
            while (j < n && s.c[j] != '\r' && s.c[j] != '\n') ++j;
            emit(ASTokenKind::comment, k, j);
            k = j;
        } else if (c == U'\u00AB') {
            std::size_t j = k + 1;
            while (j < n && s.c[j] != U'\u00BB') ++j;
            if (j < n) {
                emit(ASTokenKind::rawcode, k, j + 1);
                k = j + 1;
            } else {
                emit(ASTokenKind::unclosed, k, n);
                k = n;
            }
        } else if (c == U'\u00AC') {
            std::size_t j = k + 1;
            while (j < n && (s.c[j] == ' ' || s.c[j] == '\t')) ++j;
            // The token takes in the line break only when nothing but blanks stands before it;
            // otherwise it covers the sign alone, and the main loop meets those blanks again.
            std::size_t e = k + 1;
            if (j < n && s.c[j] == '\n') {
                e = j + 1;
            } else if (j < n && s.c[j] == '\r') {
                e = (j + 1 < n && s.c[j + 1] == '\n') ? j + 2 : j + 1;
            }
            emit(ASTokenKind::continuation, k, e);
            k = e;
        } else if (isAsciiLetter(c) || c == '_') {
            std::size_t j = k + 1;
            while (j < n && (isAsciiLetter(s.c[j]) || isAsciiDigit(s.c[j]) || s.c[j] == '_')) ++j;
            emit(ASTokenKind::word, k, j);
            k = j;
        } else if (isAsciiDigit(c)) {
            // Dots are taken without counting, so 1.2.3 is one number token; a sign or an exponent
            // is not part of it.
            std::size_t j = k + 1;
            while (j < n && (isAsciiDigit(s.c[j]) || s.c[j] == '.')) ++j;
            emit(ASTokenKind::number, k, j);
            k = j;
        } else if (c >= 0x21 && c <= 0x7E) {
            emit(ASTokenKind::symbol, k, k + 1);
            k += 1;
        } else {
            // What is left is control characters and non-ASCII scalars. Only the allowed operators
            // pass as symbols; a letter such as ä is bad, one token per scalar.
            emit(ops.count(c) ? ASTokenKind::symbol : ASTokenKind::bad, k, k + 1);
            k += 1;
        }
    }
    return out;
}

} // namespace AppleScriptLexer

} // namespace tarn::core
