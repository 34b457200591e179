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

// Appends `text` as a JSON string, escaped as jsonText escapes it; false (and nothing appended)
// when it is no UTF-8. For answers written straight as text, without a tree of values in
// between. One pass checks the text and counts what the escapes add, the second writes it all
// at once: answers such as list_windows' hold a quote every few bytes.
inline bool appendJsonString(std::string &out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    // What each ASCII byte becomes: 0 itself, else the letter of its escape ('u': \u00XX).
    static constexpr auto escapeOf = [] {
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
        *w++ = '\\';
        if (e != 'u') {
            *w++ = e;
            continue;
        }
        *w++ = 'u';
        *w++ = '0';
        *w++ = '0';
        *w++ = hex[c >> 4];
        *w++ = hex[c & 15];
    }
    *w = '"';
    return true;
}

} // namespace tarn::helper
