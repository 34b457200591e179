#include "core/CursorMotion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarn::core {

double CursorF1::ease(double t) {
    if (t <= 0) return 0;
    t = std::min(t, 1.0);
    if (t < 0.5) return 4 * t * t * t;
    double u = 2 - 2 * t;
    return 1 - u * u * u / 2;
}

double CursorF1::glideDuration(double distance) {
    return std::clamp(distance / 1500 + 0.35, 0.5, 1.2);
}

double CursorF1::press(double p) {
    return 1 - 0.14 * std::sin(std::numbers::pi * p);
}

CursorF1::Ripple CursorF1::ripple(double p) {
    return {8 + 16 * p, 0.5 * (1 - p), 12 + 40 * p, 0.9 * (1 - p)};
}

double CursorF1::dot(int index, double p) {
    return 0.3 + 0.7 * std::max(0.0, std::sin(2 * std::numbers::pi * p - 1.1 * index));
}

} // namespace tarn::core
