#pragma once

#include "core/Expected.h"
#include "platform/Geometry.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace tarn::platform {

// How an overlay window is made: borderless, transparent and (by default) click-through.
struct OverlayConfig {
    Rect frame;               // global top-left
    std::int64_t level = 0;   // 0 normal (ordered above a chosen window), 3 floating
    bool allSpaces = false;   // shown on every Space
    bool ignoresMouse = true; // clicks pass through to the windows below
};

// What the window server knows of one overlay.
struct OverlayInfo {
    std::uint32_t number = 0;
    Rect frame;
    std::int64_t level = 0;
    double alpha = 1;
    bool visible = false; // ordered in
};

// The helper's own overlay windows (the agent cursor, the notice banner). They belong to the
// helper's process and appear in the window list under its pid at their level. Main thread.
class Overlays {
public:
    virtual ~Overlays() = default;

    // A new overlay, ordered out, alpha 1; its window number, or IllegalArgument (-25201) for an
    // empty or non-finite frame.
    virtual core::Expected<std::uint32_t, int> create(const OverlayConfig &config) = 0;
    virtual void setFrame(std::uint32_t overlay, const Rect &frame) = 0;
    // Directly above the window numbered `window`; false when there is no such window.
    virtual bool orderAbove(std::uint32_t overlay, std::uint32_t window) = 0;
    // In front of every window of its level and below.
    virtual void orderFront(std::uint32_t overlay) = 0;
    virtual void orderOut(std::uint32_t overlay) = 0;
    // Sets the alpha at once and ends a running fade (whose completion then does not run).
    virtual void setAlpha(std::uint32_t overlay, double alpha) = 0;
    // Animates the alpha to `to` over `seconds` on the scheduler's clock; `done` runs on the
    // main thread when the fade completes.
    virtual void fadeAlpha(std::uint32_t overlay, double to, double seconds,
                           std::function<void()> done) = 0;
    // The picture shown, stretched over the frame.
    virtual void setContent(std::uint32_t overlay, const Image &content) = 0;
    virtual void close(std::uint32_t overlay) = 0;
    virtual std::optional<OverlayInfo> info(std::uint32_t overlay) = 0;
};

} // namespace tarn::platform
