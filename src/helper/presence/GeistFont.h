#pragma once

#include <cstddef>

namespace tarn::helper::presence {

// The Geist variable font (WOFF2), embedded at build time; empty when the build lacked it.
extern const unsigned char geistFontData[];
extern const std::size_t geistFontSize;

} // namespace tarn::helper::presence
