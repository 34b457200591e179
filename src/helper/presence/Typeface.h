#pragma once

// The cursor's labels: the embedded Geist variable font at a chosen weight, measured and drawn
// glyph by glyph with the letter spacing the labels use. Falls back to the system sans-serif
// face when the embedded font cannot be loaded.

#include <cairo.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace tarn::helper::presence {

class Typeface {
public:
    Typeface();
    ~Typeface();
    Typeface(const Typeface &) = delete;
    Typeface &operator=(const Typeface &) = delete;

    // Whether the embedded font loaded, and its PostScript name.
    bool embedded() const;
    const std::string &postscriptName() const;

    struct Font {
        cairo_font_face_t *face = nullptr;
        cairo_font_options_t *options = nullptr;
        double size = 0;
        // Measures in points, independent of any transform.
        cairo_scaled_font_t *metrics = nullptr;
        double ascent = 0, descent = 0; // both positive
        // The system face for characters the embedded font lacks (⌃⌥⌘ among them).
        const Font *fallback = nullptr;
    };
    // A font of `size` points at `weight` on the 100 … 900 scale; made once per pair.
    const Font &font(double size, int weight);

    // A line of text laid out from x = 0 on the baseline: each glyph followed by `spacing`. A
    // piece per stretch of characters drawn from one font.
    struct Run {
        struct Piece {
            const Font *font = nullptr;
            std::vector<cairo_glyph_t> glyphs;
        };
        std::vector<Piece> pieces;
        double width = 0;
    };
    Run layout(const Font &font, std::string_view text, double spacing);
    // Draws a run with its left end at x and its baseline at y in the current source.
    static void draw(cairo_t *cr, const Run &run, double x, double baseline);

private:
    struct Loaded;
    std::unique_ptr<Loaded> loaded_;
    mutable bool embedded_ = false;
    mutable std::string postscriptName_;
    void load() const;
    const Font &systemFont(double size, int weight);
    bool covers(char32_t c) const;
    std::map<std::pair<double, int>, Font> fonts_;
    std::map<std::pair<double, int>, Font> systemFonts_;
};

} // namespace tarn::helper::presence
