// Two JSON trees alike down to their number types: the library's own == takes 1, 1u and 1.0 as
// equal, which hides a reader that keeps a number in the wrong type.
#pragma once

#include <nlohmann/json.hpp>

namespace tarn::test {

inline bool sameJsonTree(const nlohmann::json &a, const nlohmann::json &b) {
    if (a.type() != b.type()) return false;
    if (a.is_object() || a.is_array()) {
        if (a.size() != b.size()) return false;
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
            if (a.is_object() && x.key() != y.key()) return false;
            if (!sameJsonTree(*x, *y)) return false;
        }
        return true;
    }
    return a == b;
}

} // namespace tarn::test
