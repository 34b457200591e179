#pragma once

// The lexer's single pass, shared by tokenize() and the guard so that neither has to build a
// scalar array or a token list it does not need.

#include "core/script/AppleScriptLexer.h"

#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarn::core::AppleScriptLexer {

// Asks for huge pages for the whole 2 MB pages inside a large list that is about to be
// written.
void preferHugePages(void *data, std::size_t bytes);

// The lexer's cursor over a script: each read* step finds the token that starts at the cursor,
// by what the token begins with; the common ones are inlined into the caller's loop. Scalars are
// decoded where they are looked at: an ASCII byte is always a scalar of its own (a UTF-8 trail byte
// is never below 0x80), so comparing bytes with ASCII delimiters is exact; invalid UTF-8 reads as
// U+FFFD.
class ScanCursor {
public:
    // One token: its kind, and its ends in bytes and in scalars.
    struct Token {
        ASTokenKind kind;
        std::size_t end, scalarEnd;
    };

    explicit ScanCursor(std::string_view source)
        : p(reinterpret_cast<const std::uint8_t *>(source.data())), n(source.size()) {}

    std::size_t b = 0; // byte offset of the cursor
    std::size_t s = 0; // scalar offset of the cursor

    bool atEnd() const { return b >= n; }

    // Spaces and tabs between tokens give no token.
    [[gnu::always_inline]] bool skipBlank() {
        if (p[b] != ' ' && p[b] != '\t') return false;
        ++b;
        ++s;
        return true;
    }

    // The token at the cursor.
    [[gnu::always_inline]] Token next() const {
        const std::uint8_t c = p[b];
        if (c == '\r') return lineBreak(byteAt(b + 1) == '\n' ? 2 : 1);
        if (c == '\n') return lineBreak(1);
        if (c == '"') return readLiteral('"', ASTokenKind::string);
        if (c == '|') return readLiteral('|', ASTokenKind::identifier);
        if (c == '(' && byteAt(b + 1) == '*') return readBlockComment();
        if ((c == '-' && byteAt(b + 1) == '-') || c == '#') return readLineComment();
        if (isLetter(c) || c == '_') return readWord();
        if (isDigit(c)) return readNumber();
        if (c >= 0x21 && c <= 0x7E) return {ASTokenKind::symbol, b + 1, s + 1};
        if (c < 0x80) return {ASTokenKind::bad, b + 1, s + 1}; // control characters and DEL
        return readBeyondAscii();
    }

    // Moves the cursor past a token.
    [[gnu::always_inline]] void pass(const Token &t) {
        b = t.end;
        s = t.scalarEnd;
    }

private:
    static bool isLetter(std::uint8_t c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    }
    static bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
    // The byte at k, or 0 past the end (0 is never a delimiter looked for).
    std::uint8_t byteAt(std::size_t k) const { return k < n ? p[k] : 0; }

    // The scalar at byte k; len gets its length in bytes.
    char32_t decode(std::size_t k, std::size_t &len) const {
        if (p[k] < 0x80) {
            len = 1;
            return p[k];
        }
        std::size_t i = k;
        UChar32 c;
        U8_NEXT_OR_FFFD(p, i, n, c);
        len = i - k;
        return static_cast<char32_t>(c);
    }
    // Moves byte k and scalar count sk past one scalar.
    [[gnu::always_inline]] void step(std::size_t &k, std::size_t &sk) const {
        if (p[k] < 0x80) {
            ++k;
        } else {
            std::size_t len;
            decode(k, len);
            k += len;
        }
        ++sk;
    }

    [[gnu::always_inline]] Token lineBreak(std::size_t bytes) const {
        return {ASTokenKind::newline, b + bytes, s + bytes};
    }

    // A literal closed by the ASCII `close`; backslash escapes the next scalar.
    [[gnu::always_inline]] Token readLiteral(std::uint8_t close, ASTokenKind closed) const {
        std::size_t j = b + 1, sj = s + 1;
        while (j < n) {
            if (p[j] == '\\') {
                ++j;
                ++sj;
                if (j < n) step(j, sj);
                continue;
            }
            if (p[j] == close) return {closed, j + 1, sj + 1};
            step(j, sj);
        }
        return {ASTokenKind::unclosed, n, sj};
    }

    // (* … *), nested.
    Token readBlockComment() const {
        std::size_t j = b + 2, sj = s + 2;
        std::size_t depth = 1;
        while (j < n && depth > 0) {
            if (p[j] == '*' && byteAt(j + 1) == ')') {
                --depth;
                j += 2;
                sj += 2;
            } else if (p[j] == '(' && byteAt(j + 1) == '*') {
                ++depth;
                j += 2;
                sj += 2;
            } else {
                step(j, sj);
            }
        }
        return {ASTokenKind::comment, j, sj};
    }

    // -- or # up to the line break.
    Token readLineComment() const {
        std::size_t j = b, sj = s;
        while (j < n && p[j] != '\r' && p[j] != '\n')
            step(j, sj);
        return {ASTokenKind::comment, j, sj};
    }

    [[gnu::always_inline]] Token readWord() const {
        std::size_t j = b + 1;
        while (j < n && (isLetter(p[j]) || isDigit(p[j]) || p[j] == '_'))
            ++j;
        return {ASTokenKind::word, j, s + (j - b)};
    }

    [[gnu::always_inline]] Token readNumber() const {
        std::size_t j = b + 1;
        while (j < n && (isDigit(p[j]) || p[j] == '.'))
            ++j;
        return {ASTokenKind::number, j, s + (j - b)};
    }

    // «…» raw code, ¬ a continuation, ≠ ≤ ≥ ÷ symbols, any other scalar a bad token.
    Token readBeyondAscii() const {
        std::size_t len;
        const char32_t u = decode(b, len);
        if (u == U'\u00AB') return readRawCode(len);
        if (u == U'\u00AC') return readContinuation(len);
        const bool op = u == U'\u2260' || u == U'\u2264' || u == U'\u2265' || u == U'\u00F7';
        return {op ? ASTokenKind::symbol : ASTokenKind::bad, b + len, s + 1};
    }

    // From « (of `len` bytes) to the next ».
    Token readRawCode(std::size_t len) const {
        std::size_t j = b + len, sj = s + 1;
        while (j < n) {
            std::size_t l;
            const char32_t v = decode(j, l);
            j += l;
            ++sj;
            if (v == U'\u00BB') return {ASTokenKind::rawcode, j, sj};
        }
        return {ASTokenKind::unclosed, j, sj};
    }

    // ¬ (of `len` bytes) with the blanks and the one line break after it.
    Token readContinuation(std::size_t len) const {
        std::size_t j = b + len, sj = s + 1;
        while (j < n && (p[j] == ' ' || p[j] == '\t')) {
            ++j;
            ++sj;
        }
        if (byteAt(j) == '\n') return {ASTokenKind::continuation, j + 1, sj + 1};
        if (byteAt(j) == '\r') {
            const std::size_t more = byteAt(j + 1) == '\n' ? 2 : 1;
            return {ASTokenKind::continuation, j + more, sj + more};
        }
        return {ASTokenKind::continuation, b + len, s + 1};
    }

    const std::uint8_t *p;
    std::size_t n;
};

// Calls emit(kind, firstByte, endByte, firstScalar, endScalar) for every token in source order;
// an emit that answers false ends the scan. emit is called in one place only, so the compiler
// can inline it into the loop.
template <class Emit> void scan(std::string_view source, Emit &&emit) {
    ScanCursor cursor(source);
    while (!cursor.atEnd()) {
        if (cursor.skipBlank()) continue;
        const ScanCursor::Token t = cursor.next();
        if (!emit(t.kind, cursor.b, t.end, cursor.s, t.scalarEnd)) return;
        cursor.pass(t);
    }
}

} // namespace tarn::core::AppleScriptLexer
