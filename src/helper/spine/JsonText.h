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

// Appends `text` as a JSON string, escaped as jsonText escapes it; false when it is no UTF-8.
// For answers written straight as text, without a tree of values in between. Runs of bytes that
// need no escape are copied in one piece.
inline bool appendJsonString(std::string &out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    // Bytes written as they are: printable ASCII but the quote and the backslash.
    static constexpr auto plainByte = [] {
        std::array<bool, 256> t{};
        for (int c = 0x20; c < 0x80; ++c)
            t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
        return t;
    }();
    const auto *p = reinterpret_cast<const std::uint8_t *>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    std::int32_t plain = 0; // where the bytes not yet copied begin
    for (std::int32_t i = 0; i < n;) {
        while (i < n && plainByte[p[i]])
            ++i;
        if (i == n) break;
        const std::uint8_t c = p[i];
        if (c >= 0x80) {
            UChar32 scalar;
            U8_NEXT(p, i, n, scalar);
            if (scalar < 0) return false;
            continue;
        }
        out.append(text.data() + plain, static_cast<std::size_t>(i - plain));
        plain = ++i;
        char escape = 0;
        switch (c) {
        case '"':
        case '\\':
            escape = static_cast<char>(c);
            break;
        case '\b':
            escape = 'b';
            break;
        case '\f':
            escape = 'f';
            break;
        case '\n':
            escape = 'n';
            break;
        case '\r':
            escape = 'r';
            break;
        case '\t':
            escape = 't';
            break;
        default:
            break;
        }
        if (escape) {
            const char pair[2] = {'\\', escape};
            out.append(pair, 2);
        } else {
            const char code[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(code, 6);
        }
    }
    out.append(text.data() + plain, static_cast<std::size_t>(n - plain));
    out += '"';
    return true;
}

} // namespace tarn::helper
