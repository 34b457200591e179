#pragma once

// How the simulated screen looks: windows with their title bars and controls, texts with their
// line breaks and colour emoji, the pointer. Called by the capture with the model's lock held.

#include "platform/sim/Model.h"

#include <cairo.h>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::platform::sim {

// A piece of one line of text: plain text, or one emoji (a cluster of code points) drawn from
// the colour emoji font.
struct TextRun {
    std::string_view text;
    bool emoji = false;
};

// The line's runs in order; emoji are those shown as pictures by default or asked for with
// U+FE0F, with their modifiers, joiners and tags.
std::vector<TextRun> textRuns(std::string_view line);

// The lines of a text, split at LF, CR LF, CR and U+2028.
std::vector<std::string_view> textLines(std::string_view text);

// Where a title `width` wide goes in a title bar running from `left` to `right` with `taken`
// spans [from, to) of controls in it: centred on `centre` when that place is free, else centred
// in the widest free gap. Answers the title's left edge and the width it may use (the title is
// cut to it); none when no gap is wide enough for a few letters.
std::optional<std::pair<double, double>> titlePlace(double left, double right, double centre,
                                                    double width,
                                                    std::vector<std::pair<double, double>> taken);

// Whether emoji come from a colour font on this system (else each is drawn as a plain circle).
bool colourEmoji();

void paintWindow(Model &m, cairo_t *cr, const Window &w, const App *a);
// The system's arrow with its tip at `at`: black, a white outline, anti-aliased.
void paintPointer(cairo_t *cr, Point at);

} // namespace tarn::platform::sim
