#pragma once

#include "platform/Geometry.h"

#include <cstdint>
#include <vector>

namespace tarn::helper {

// Straight RGBA as PNG bytes; empty when it cannot be encoded.
std::vector<std::uint8_t> encodePng(const platform::Image &image);

} // namespace tarn::helper
