#pragma once

#include <nlohmann/json.hpp>

#include <string>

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

} // namespace tarn::helper
