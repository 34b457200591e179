#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarn::core {

// A colour as three channels, each meant to lie in 0 … 255.
struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
    friend bool operator==(const Rgb &, const Rgb &) = default;
};

// The agent cursor's colours, derived from the agent's colour text ("#" and six hex digits).
struct CursorColors {
    // Accepts an optional "#" and exactly six characters that read as one base-16 integer (a
    // leading sign counts as one of the six). Nothing else: no blanks, no "0x", no short forms.
    static std::optional<Rgb> rgb(std::string_view hex);
    // "#rrggbb" in lower case, each channel clamped to 0 … 255.
    static std::string hex(int red, int green, int blue);
    static std::string hex(Rgb c) { return hex(c.red, c.green, c.blue); }
    // Relative luminance as the web accessibility guidelines define it.
    static double luminance(int red, int green, int blue);
    // Contrast ratio of white text on the colour.
    static double whiteContrast(int red, int green, int blue);
    // The colour darkened until its luminance is at most 0.3 (20 passes at most).
    static std::string accent(std::string_view hex);
    // The colour darkened until white text on it has a contrast of at least 5 (60 passes at most).
    static std::string deep(std::string_view hex);
};

} // namespace tarn::core
