#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tarn::core {

// Where a text occurs in a field's text, in UTF-16 units: the first exact occurrence, else the
// first one that differs only in letter case or accents (a transliteration such as "ue" for "ü"
// does not count). None for an empty needle or when it does not occur.
struct TextRange {
    std::size_t location = 0;
    std::size_t length = 0;
    friend bool operator==(const TextRange &, const TextRange &) = default;
};
std::optional<TextRange> findInField(std::u16string_view text, std::u16string_view needle);

} // namespace tarn::core
