#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

// The entries of TARN_HELPER_TOKEN_FILE (':'-separated), in order, empty ones left out.
inline std::vector<std::string> tokenFileList(std::string_view value) {
    std::vector<std::string> out;
    while (true) {
        const std::size_t cut = value.find(':');
        const std::string_view piece = value.substr(0, cut);
        if (!piece.empty()) out.emplace_back(piece);
        if (cut == std::string_view::npos) break;
        value.remove_prefix(cut + 1);
    }
    return out;
}

} // namespace tarn::core
