#pragma once

#include <cstddef>

namespace tarn::helper::presence {

// The Geist variable font (WOFF2), embedded at configure time from
// third_party/ (the build stops without it).
extern const unsigned char geistFontData[];
extern const std::size_t geistFontSize;

} // namespace tarn::helper::presence
