#include "core/CursorColors.h"

#include "core/UnicodeText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tarn::core {

namespace {

double linear(int channel) {
    double s = channel / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

// Nearest integer, halves up; channels are never negative here.
int scaled(int channel, double factor) {
    return static_cast<int>(std::floor(channel * factor + 0.5));
}

Rgb darken(Rgb c, double factor) {
    return {scaled(c.red, factor), scaled(c.green, factor), scaled(c.blue, factor)};
}

} // namespace

std::optional<Rgb> CursorColors::rgb(std::string_view hex) {
    if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
    if (hex.size() != 6) return std::nullopt;
    bool negative = false;
    std::string_view digits = hex;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    std::int64_t value = 0;
    for (char c : digits) {
        int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        value = value * 16 + d;
    }
    if (negative) value = -value;
    // The channels are the low three bytes of the two's-complement form.
    auto bits = static_cast<std::uint64_t>(value);
    return Rgb{static_cast<int>((bits >> 16) & 0xff), static_cast<int>((bits >> 8) & 0xff),
               static_cast<int>(bits & 0xff)};
}

std::string CursorColors::hex(int red, int green, int blue) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", std::clamp(red, 0, 255),
                  std::clamp(green, 0, 255), std::clamp(blue, 0, 255));
    return buf;
}

double CursorColors::luminance(int red, int green, int blue) {
    return 0.2126 * linear(red) + 0.7152 * linear(green) + 0.0722 * linear(blue);
}

double CursorColors::whiteContrast(int red, int green, int blue) {
    return 1.05 / (luminance(red, green, blue) + 0.05);
}

std::string CursorColors::accent(std::string_view text) {
    auto c = rgb(text);
    if (!c) return "#5b4b8a";
    Rgb cur = *c;
    for (int pass = 0; pass < 20; ++pass)
        if (luminance(cur.red, cur.green, cur.blue) > 0.3) cur = darken(cur, 0.88);
    return hex(cur);
}

std::string CursorColors::deep(std::string_view text) {
    auto c = rgb(text);
    if (!c) return "#3f3460";
    Rgb cur = *c;
    for (int pass = 0; pass < 60; ++pass)
        if (whiteContrast(cur.red, cur.green, cur.blue) < 5) cur = darken(cur, 0.92);
    return hex(cur);
}

} // namespace tarn::core
