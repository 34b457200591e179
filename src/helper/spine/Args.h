#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tarn::helper {

// The call's argument map: string keys, JSON values.
using Args = nlohmann::json;

// Lenient argument reads: a missing key or another type counts as absent.
std::optional<std::string> argString(const Args &args, const char *key);

} // namespace tarn::helper
