#pragma once

#include "platform/Geometry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarn::platform {

// One screen in the platform's coordinates: origin at the bottom left of the primary screen,
// y growing upwards.
struct Screen {
    std::uint32_t displayId = 0;
    Rect frame;        // whole screen
    Rect visibleFrame; // without menu bar and Dock
    double scale = 1;  // pixels per point
};

// A preference value as stored: missing, a string, a number or a boolean.
using PreferenceValue = std::variant<std::monostate, std::string, double, bool>;

class Screens {
public:
    virtual ~Screens() = default;
    // In the platform's screen order; the first is the primary screen.
    virtual std::vector<Screen> screens() = 0;
    // The display that holds the menu bar.
    virtual std::uint32_t mainDisplayId() = 0;
    // The Dock's "orientation" preference in "com.apple.dock" as stored.
    virtual PreferenceValue dockOrientation() = 0;
};

} // namespace tarn::platform
