#pragma once

#include "core/Expected.h"

#include "platform/Geometry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarn::platform {

struct ShareableApp {
    std::int32_t pid = 0;
    std::string bundleId;
    std::string name;
};

struct ShareableDisplay {
    std::uint32_t displayId = 0;
    Rect frame; // global top-left
    int width = 0, height = 0;
};

struct ShareableWindow {
    std::uint32_t windowId = 0;
    Rect frame; // global top-left
    std::optional<std::string> title;
    std::int64_t layer = 0;
    bool onScreen = true;
    std::optional<ShareableApp> owningApp;
};

struct ShareableContent {
    std::vector<ShareableDisplay> displays;
    std::vector<ShareableWindow> windows; // front to back
    std::vector<ShareableApp> applications;
};

// What a capture shows: a display without the windows of some apps, or one window alone
// (independent of what covers it; also a window on another Space).
struct ContentFilter {
    std::optional<std::uint32_t> display;
    std::vector<std::int32_t> excludedPids;
    std::optional<std::uint32_t> window;
};

// Screen capture with real pixels. Blocking: the helper calls it off the main thread.
class Capture {
public:
    virtual ~Capture() = default;
    // The platform's localized error text on failure.
    virtual core::Expected<ShareableContent, std::string>
    shareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly) = 0;
    // A picture of width × height pixels of the filter's content, with the pointer when asked.
    virtual core::Expected<Image, std::string> capture(const ContentFilter &filter, int width,
                                                       int height, bool showsCursor) = 0;
    // Hands a finished picture's buffer back, so the next capture need not map and clear one.
    virtual void recycle(Image &&) {}
};

} // namespace tarn::platform
