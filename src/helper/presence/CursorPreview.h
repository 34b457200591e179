#pragma once

// The sheet of every agent-cursor state in two sample looks on light and dark ground, rendered
// from the command line without connecting anywhere.

#include "helper/presence/CursorView.h"
#include "helper/spine/Png.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarn::helper::presence {

struct CursorPreview {
    static constexpr int columns = 5, rows = 4;
    static constexpr double scale = 2;
    static constexpr double width = columns * CursorView::width; // points
    static constexpr double height = rows * CursorView::height;  // points

    // The sheet at twice the point size; an empty picture when it cannot be made.
    static platform::Image sheet(CursorArt &art, const Avatars::Picture &mascot);
    // A picture file (PNG, JPEG or WebP) as the avatar of both looks; none when unreadable.
    static Avatars::Picture loadMascot(const std::string &path);
};

// Renders the sheet to `to` as PNG. An unreadable mascot leaves the badges; a sheet that cannot be
// made, encoded or written answers why (the caller prints it and ends with status 1).
std::optional<std::string> renderCursorPreview(const std::string &to,
                                               const std::optional<std::string> &mascot);

using helper::encodePng;

} // namespace tarn::helper::presence
