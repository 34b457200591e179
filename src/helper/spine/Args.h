#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tarn::helper {

// The call's argument map: string keys, JSON values.
using Args = nlohmann::json;

// How deeply a call's arguments may nest (the map itself is level 1). Real calls stay within a
// handful of levels; the bound keeps every copy and comparison of them off the stack's edge.
inline constexpr std::size_t maxArgsDepth = 63;

// Lenient argument reads: a missing key or another type counts as absent.
std::optional<std::string> argString(const Args &args, const char *key);

// The agent a call without "_agent" (or with one that is no string) speaks for. Turns, leases,
// cards and visible sessions all key on the same name.
inline constexpr const char *defaultAgent = "Agent";

// A list argument as given: its string entries (none when the key is missing or holds no
// list), and whether the list also held entries of another type. Each caller decides what
// such a list means.
struct StringListArg {
    std::vector<std::string> entries;
    bool mixed = false;
};
StringListArg stringListArg(const Args &args, const char *key);

} // namespace tarn::helper
