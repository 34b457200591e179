#pragma once

#include <nlohmann/json.hpp>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>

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

// One pass for a short text: checks and writes at once into room for two bytes per byte, which
// every escape but \u00XX fits. False (and nothing appended) when it meets one of those or text
// that is no UTF-8: the caller then takes two passes.
inline bool appendShortJsonString(std::string &out, std::string_view text) {
    const auto *p = reinterpret_cast<const std::uint8_t *>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    const std::size_t at = out.size();
    out.resize(at + 2 * text.size() + 2);
    char *w = out.data() + at;
    *w++ = '"';
    for (std::int32_t i = 0; i < n;) {
        const std::uint8_t c = p[i];
        if (c < 0x80) {
            const char e = jsonEscapeOf[c];
            if (!e) {
                *w++ = static_cast<char>(c);
            } else if (e != 'u') {
                *w++ = '\\';
                *w++ = e;
            } else {
                out.resize(at);
                return false;
            }
            ++i;
            continue;
        }
        const std::int32_t start = i;
        UChar32 scalar;
        U8_NEXT(p, i, n, scalar);
        if (scalar < 0) {
            out.resize(at);
            return false;
        }
        for (std::int32_t k = start; k < i; ++k)
            *w++ = static_cast<char>(p[k]);
    }
    *w++ = '"';
    out.resize(static_cast<std::size_t>(w - out.data()));
    return true;
}
} // namespace detail

// Appends `text` as a JSON string, escaped as jsonText escapes it; false (and nothing appended)
// when it is no UTF-8. For answers written straight as text, without a tree of values in
// between. A short text is checked and written in one pass; a long one (a picture's Base64) in
// two, the first checking it and counting what the escapes add, the second writing it all at
// once, so that no room is set aside for escapes it does not have.
inline bool appendJsonString(std::string &out, std::string_view text) {
    constexpr std::size_t shortText = 16 * 1024;
    if (text.size() <= shortText && detail::appendShortJsonString(out, text)) return true;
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
