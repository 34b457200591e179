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

// Calls emit(kind, firstByte, endByte, firstScalar, endScalar) for every token in source order;
// an emit that answers false ends the scan. Scalars are decoded where they are looked at: an
// ASCII byte is always a scalar of its own (a UTF-8 trail byte is never below 0x80), so
// comparing bytes with ASCII delimiters is exact; invalid UTF-8 reads as U+FFFD.
template <class Emit> void scan(std::string_view source, Emit &&emit) {
    const auto *p = reinterpret_cast<const std::uint8_t *>(source.data());
    const std::size_t n = source.size();

    // The scalar at byte b; len gets its length in bytes.
    auto decode = [p, n](std::size_t b, std::size_t &len) -> char32_t {
        if (p[b] < 0x80) {
            len = 1;
            return p[b];
        }
        std::size_t i = b;
        UChar32 c;
        U8_NEXT_OR_FFFD(p, i, n, c);
        len = i - b;
        return static_cast<char32_t>(c);
    };
    // Moves byte b and scalar count s past one scalar.
    auto step = [p, &decode](std::size_t &b, std::size_t &s) {
        if (p[b] < 0x80) {
            ++b;
        } else {
            std::size_t len;
            decode(b, len);
            b += len;
        }
        ++s;
    };
    auto isLetter = [](std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    auto isDigit = [](std::uint8_t c) { return c >= '0' && c <= '9'; };
    // The byte at b, or 0 past the end (0 is never a delimiter looked for).
    auto byteAt = [p, n](std::size_t b) -> std::uint8_t { return b < n ? p[b] : 0; };

    std::size_t b = 0; // byte offset of the cursor
    std::size_t s = 0; // scalar offset of the cursor

    // Each step finds one token from the cursor to byte e and scalar se; emit is called in one
    // place only, so the compiler can inline it into the loop.
    ASTokenKind kind = ASTokenKind::bad;
    std::size_t e = 0, se = 0;

    // A literal closed by the ASCII `close`; backslash escapes the next scalar.
    auto literal = [&](std::uint8_t close, ASTokenKind closed) {
        std::size_t j = b + 1, sj = s + 1;
        while (j < n) {
            if (p[j] == '\\') {
                ++j;
                ++sj;
                if (j < n) step(j, sj);
                continue;
            }
            if (p[j] == close) {
                kind = closed;
                e = j + 1;
                se = sj + 1;
                return;
            }
            step(j, sj);
        }
        kind = ASTokenKind::unclosed;
        e = n;
        se = sj;
    };
    auto token = [&](ASTokenKind k, std::size_t end, std::size_t scalarEnd) {
        kind = k;
        e = end;
        se = scalarEnd;
    };

    while (b < n) {
        const std::uint8_t c = p[b];
        if (c == ' ' || c == '\t') {
            ++b;
            ++s;
            continue;
        } else if (c == '\r') {
            std::size_t len = byteAt(b + 1) == '\n' ? 2 : 1;
            token(ASTokenKind::newline, b + len, s + len);
        } else if (c == '\n') {
            token(ASTokenKind::newline, b + 1, s + 1);
        } else if (c == '"') {
            literal('"', ASTokenKind::string);
        } else if (c == '|') {
            literal('|', ASTokenKind::identifier);
        } else if (c == '(' && byteAt(b + 1) == '*') {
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
            token(ASTokenKind::comment, j, sj);
        } else if ((c == '-' && byteAt(b + 1) == '-') || c == '#') {
            std::size_t j = b, sj = s;
            while (j < n && p[j] != '\r' && p[j] != '\n')
                step(j, sj);
            token(ASTokenKind::comment, j, sj);
        } else if (isLetter(c) || c == '_') {
            std::size_t j = b + 1;
            while (j < n && (isLetter(p[j]) || isDigit(p[j]) || p[j] == '_'))
                ++j;
            token(ASTokenKind::word, j, s + (j - b));
        } else if (isDigit(c)) {
            std::size_t j = b + 1;
            while (j < n && (isDigit(p[j]) || p[j] == '.'))
                ++j;
            token(ASTokenKind::number, j, s + (j - b));
        } else if (c >= 0x21 && c <= 0x7E) {
            token(ASTokenKind::symbol, b + 1, s + 1);
        } else if (c < 0x80) {
            token(ASTokenKind::bad, b + 1, s + 1); // control characters and DEL
        } else {
            std::size_t len;
            const char32_t u = decode(b, len);
            if (u == U'\u00AB') {
                std::size_t j = b + len, sj = s + 1;
                bool closed = false;
                while (j < n) {
                    std::size_t l;
                    const char32_t v = decode(j, l);
                    j += l;
                    ++sj;
                    if (v == U'\u00BB') {
                        closed = true;
                        break;
                    }
                }
                token(closed ? ASTokenKind::rawcode : ASTokenKind::unclosed, j, sj);
            } else if (u == U'\u00AC') {
                std::size_t j = b + len, sj = s + 1;
                while (j < n && (p[j] == ' ' || p[j] == '\t')) {
                    ++j;
                    ++sj;
                }
                std::size_t end = b + len, scalarEnd = s + 1;
                if (byteAt(j) == '\n') {
                    end = j + 1;
                    scalarEnd = sj + 1;
                } else if (byteAt(j) == '\r') {
                    const std::size_t more = byteAt(j + 1) == '\n' ? 2 : 1;
                    end = j + more;
                    scalarEnd = sj + more;
                }
                token(ASTokenKind::continuation, end, scalarEnd);
            } else {
                const bool op =
                    u == U'\u2260' || u == U'\u2264' || u == U'\u2265' || u == U'\u00F7';
                token(op ? ASTokenKind::symbol : ASTokenKind::bad, b + len, s + 1);
            }
        }
        if (!emit(kind, b, e, s, se)) return;
        b = e;
        s = se;
    }
}

} // namespace tarn::core::AppleScriptLexer
