#pragma once

// What the speed tables make of their timed rounds.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace tarn::bench {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The middle half of the rounds' ratios as " (low–high)": how far one reading of a ratio can be
// trusted on a shared machine.
inline std::string spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char text[48];
    std::snprintf(text, sizeof text, " (%.2f–%.2f)", v[v.size() / 4], v[(3 * v.size()) / 4]);
    return text;
}

} // namespace tarn::bench
