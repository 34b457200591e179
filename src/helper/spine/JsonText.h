#pragma once

#include <nlohmann/json.hpp>
#include <unicode/utf8.h>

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
// For answers written straight as text, without a tree of values in between.
inline bool appendJsonString(std::string &out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    const auto *p = reinterpret_cast<const std::uint8_t *>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    out += '"';
    for (std::int32_t i = 0; i < n;) {
        const std::uint8_t c = p[i];
        if (c >= 0x80) {
            const std::int32_t start = i;
            UChar32 scalar;
            U8_NEXT(p, i, n, scalar);
            if (scalar < 0) return false;
            out.append(text.data() + start, static_cast<std::size_t>(i - start));
            continue;
        }
        ++i;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return true;
}

} // namespace tarn::helper
