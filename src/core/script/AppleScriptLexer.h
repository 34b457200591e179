#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace tarn::core {

enum class ASTokenKind : std::uint8_t {
    string,
    identifier,
    comment,
    rawcode,
    word,
    number,
    symbol,
    newline,
    continuation,
    bad,
    unclosed,
};

// "string", "identifier", … as the kinds are named in texts.
std::string_view rawValue(ASTokenKind kind);
std::optional<ASTokenKind> asTokenKind(std::string_view raw);

// A token borrows its text from the source it was cut from: keep the source alive while the
// tokens are used.
struct ASToken {
    ASTokenKind kind = ASTokenKind::bad;
    std::string_view text;  // the exact source text, delimiters included
    std::int64_t start = 0; // offsets in Unicode scalars from the start of the script
    std::int64_t end = 0;

    // The text without its delimiters for string and identifier tokens; the text otherwise.
    std::string_view inner() const;
    // inner() with backslash escapes resolved (\n, \t, \r; any other escaped scalar stands for
    // itself; a lone backslash at the end is dropped).
    std::string value() const;

    bool operator==(const ASToken &) const = default;
};

namespace AppleScriptLexer {

// ≠ ≤ ≥ ÷: the only scalars outside ASCII that count as symbols.
const std::unordered_set<char32_t> &allowedOperators();

// The tokens of a script in source order. Spaces and tabs between tokens give no token; every
// other scalar belongs to exactly one token. Invalid UTF-8 is read as U+FFFD (a bad token).
// The token texts are views into `source`.
std::vector<ASToken> tokenize(std::string_view source);
// The same into `out`, whose capacity is kept: a caller that lexes again and again maps the
// pages of a large list once.
void tokenize(std::string_view source, std::vector<ASToken> &out);
template <class S>
requires std::is_same_v<std::remove_cv_t<S>, std::string>
void tokenize(S &&source, std::vector<ASToken> &out) = delete;
// Tokens of a temporary string would point into freed memory.
template <class S>
requires std::is_same_v<std::remove_cv_t<S>, std::string> std::vector<ASToken> tokenize(S &&source)
= delete;

// inner() and value() of a token of that kind and text.
std::string_view innerText(ASTokenKind kind, std::string_view text);
std::string valueText(ASTokenKind kind, std::string_view text);

} // namespace AppleScriptLexer

} // namespace tarn::core
