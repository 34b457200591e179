#pragma once

#include <nlohmann/json.hpp>
#include <unicode/utf8.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#include <string>
#include <string_view>

namespace tarn::helper {

// Compact JSON with sorted keys, as tool results carry it; "{}" when the text cannot be written
// (a string that is no UTF-8). With `replaceInvalid` such bytes become U+FFFD instead.
inline std::string jsonText(const nlohmann::json &value, bool replaceInvalid = false) {
    try {
        return value.dump(-1, ' ', false,
                          replaceInvalid ? nlohmann::json::error_handler_t::replace
                                         : nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception &) {
        return "{}";
    }
}

namespace detail {
// What each ASCII byte becomes in a JSON string: 0 itself, else the letter of its escape ('u':
// \u00XX).
inline constexpr auto jsonEscapeOf = [] {
    std::array<char, 128> t{};
    for (int c = 0; c < 0x20; ++c)
        t[static_cast<std::size_t>(c)] = 'u';
    t['"'] = '"';
    t['\\'] = '\\';
    t['\b'] = 'b';
    t['\f'] = 'f';
    t['\n'] = 'n';
    t['\r'] = 'r';
    t['\t'] = 't';
    return t;
}();

// Writes byte `c`'s escape `e` at `w`; the position after it.
inline char *writeJsonEscape(char *w, std::uint8_t c, char e) {
    static constexpr char hex[] = "0123456789abcdef";
    *w++ = '\\';
    if (e != 'u') {
        *w++ = e;
        return w;
    }
    *w++ = 'u';
    *w++ = '0';
    *w++ = '0';
    *w++ = hex[c >> 4];
    *w++ = hex[c & 15];
    return w;
}

// The bytes of an 8-byte word (little-endian, as read from memory) that a JSON string cannot
// hold as they are: quote, backslash, control and non-ASCII bytes. Each such byte's high bit is
// set; bytes above the first one may be flagged falsely (a borrow), the first one never is.
static_assert(std::endian::native == std::endian::little, "the first byte of a word is its lowest");
inline std::uint64_t jsonSpecialBytes(std::uint64_t v) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
    const auto zero = [](std::uint64_t x) { return (x - ones) & ~x & high; };
    return (v & high) | zero(v ^ (ones * '"')) | zero(v ^ (ones * '\\')) |
           ((v - ones * 0x20) & ~v & high);
}

// Writes `text` escaped as inside a JSON string, without the quotes, at `w`, which has room for
// six bytes per byte of it; the position after it, or nullptr when the text is no UTF-8. Runs
// of plain bytes go eight at a time.
inline char *writeJsonChars(char *w, std::string_view text) {
    const auto *p = reinterpret_cast<const std::uint8_t *>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    for (;;) {
        std::uint64_t special = 0;
        // Eight bytes are stored before they are looked at: the room for their escapes holds
        // them, and what follows the first special byte is written over.
        while (n - i >= 8) {
            std::uint64_t v;
            std::memcpy(&v, p + i, 8);
            std::memcpy(w, &v, 8);
            special = jsonSpecialBytes(v);
            if (special) break;
            i += 8;
            w += 8;
        }
        if (special) {
            const int k = std::countr_zero(special) >> 3;
            i += k;
            w += k;
        } else {
            while (i < n && p[i] < 0x80 && !jsonEscapeOf[p[i]])
                *w++ = static_cast<char>(p[i++]);
            if (i == n) return w;
        }
        const std::uint8_t c = p[i];
        if (c < 0x80) {
            w = writeJsonEscape(w, c, jsonEscapeOf[c]);
            ++i;
            continue;
        }
        const std::int32_t start = i;
        UChar32 scalar;
        U8_NEXT(p, i, n, scalar);
        if (scalar < 0) return nullptr;
        std::memcpy(w, p + start, static_cast<std::size_t>(i - start));
        w += i - start;
    }
}

// Writes `text` as a JSON string at `w`, which has room for jsonStringRoom(text.size()) bytes;
// the position after it, or nullptr when the text is no UTF-8.
inline char *writeJsonString(char *w, std::string_view text) {
    *w++ = '"';
    w = writeJsonChars(w, text);
    if (!w) return nullptr;
    *w++ = '"';
    return w;
}
} // namespace detail

// The room writeJsonString needs for a text of `bytes` bytes: six for each (\u00XX) and the
// quotes.
inline constexpr std::size_t jsonStringRoom(std::size_t bytes) {
    return 6 * bytes + 2;
}

// Texts up to this size are appended in one pass (appendJsonString).
inline constexpr std::size_t jsonShortText = 4 * 1024;

namespace detail {
// Room of this thread's for a short text's escapes, set aside once and never filled first: the
// text is written there and only what it became is copied out.
inline char *jsonShortRoom() {
    thread_local const std::unique_ptr<char[]> room(new char[jsonStringRoom(jsonShortText)]);
    return room.get();
}
} // namespace detail

// Appends `text` as a JSON string, escaped as jsonText escapes it; false (and nothing appended)
// when it is no UTF-8. For answers written straight as text, without a tree of values in
// between. A short text is checked and written in one pass; a long one (a picture's Base64) in
// two, the first checking it and counting what the escapes add, the second writing it all at
// once, so that no room is set aside for escapes it does not have.
inline bool appendJsonString(std::string &out, std::string_view text) {
    if (text.size() <= jsonShortText) {
        char *room = detail::jsonShortRoom();
        char *end = detail::writeJsonString(room, text);
        if (!end) return false;
        out.append(room, end);
        return true;
    }
    const auto &escapeOf = detail::jsonEscapeOf;
    const auto *p = reinterpret_cast<const std::uint8_t *>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    std::size_t extra = 0;
    for (std::int32_t i = 0; i < n;) {
        const std::uint8_t c = p[i];
        if (c < 0x80) {
            if (const char e = escapeOf[c]) extra += e == 'u' ? 5 : 1;
            ++i;
            continue;
        }
        UChar32 scalar;
        U8_NEXT(p, i, n, scalar);
        if (scalar < 0) return false;
    }
    if (extra == 0) {
        out.reserve(out.size() + text.size() + 2);
        out += '"';
        out.append(text);
        out += '"';
        return true;
    }
    const std::size_t at = out.size();
    out.resize(at + text.size() + extra + 2);
    char *w = out.data() + at;
    *w++ = '"';
    for (std::int32_t i = 0; i < n; ++i) {
        const std::uint8_t c = p[i];
        const char e = c < 0x80 ? escapeOf[c] : 0;
        if (!e) {
            *w++ = static_cast<char>(c);
            continue;
        }
        w = detail::writeJsonEscape(w, c, e);
    }
    *w = '"';
    return true;
}

} // namespace tarn::helper
