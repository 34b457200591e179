#pragma once

namespace tarn::helper {

// The helper's version as the hello announces it; the one place it is written.
inline constexpr const char *helperVersion = "0.9.0";

} // namespace tarn::helper
