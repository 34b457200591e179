#pragma once

// The agent cursor: a drawn pointer on a click-through overlay directly above the target window.
// It glides to each new point, shows a click ripple or typing dots when a step announces them,
// waits or pauses on request, and fades out 20 s after the last step. It never moves the user's
// pointer.

#include "helper/presence/AgentLook.h"
#include "helper/presence/CursorView.h"
#include "helper/spine/Presence.h"
#include "platform/Geometry.h"
#include "platform/Platform.h"
#include "platform/Runtime.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tarn::helper {
class Context;
}

namespace tarn::helper::presence {

// What a step announces to the cursor.
struct CursorAction {
    enum class Kind { none, click, type };
    Kind kind = Kind::none;
    int chars = 0; // characters to be typed

    static CursorAction none() { return {}; }
    static CursorAction click() { return {Kind::click, 0}; }
    static CursorAction type(int chars) { return {Kind::type, chars}; }
    friend bool operator==(const CursorAction &, const CursorAction &) = default;
};

class AgentCursor final : public helper::AgentCursor {
public:
    static constexpr double tickSeconds = 1.0 / 60;
    static constexpr double hideAfter = 20;
    static constexpr double fadeSeconds = 0.25;
    static constexpr double clickSeconds = 0.4;

    // The context's cursor (installed at start-up; put in place on first use).
    static AgentCursor &of(Context &context);

    explicit AgentCursor(Context &context);
    ~AgentCursor() override;

    // Shows the cursor at `to` (global top-left), or glides there when it is already shown.
    void move(platform::Point to, const AgentLook &look, std::optional<std::uint32_t> above,
              const std::string &app, CursorAction action);
    // Re-announces a step at the current point; nothing while the cursor is hidden.
    void touch(const AgentLook &look, std::optional<std::uint32_t> above, CursorAction action);
    void setWaiting(bool on) override;
    void setPausing(bool on) override;
    void hide() override;

    std::optional<platform::Point> position() const override { return position_; }
    // The overlay window, once made.
    std::optional<std::uint32_t> window() const { return window_; }
    // Ordered in, and not faded.
    bool visible() const;
    void orderOut();
    void orderAbove(std::uint32_t window);
    bool animating() const { return tick_ != 0; }
    bool pausing() const { return pausing_; }
    const CursorView &view() const { return view_; }

private:
    struct Glide {
        platform::Point from, to;
        double start = 0, duration = 0;
    };
    platform::Scheduler &scheduler() const { return scheduler_; }
    void ensureWindow();
    void place(platform::Point hotSpot);
    std::optional<platform::Point> currentPoint() const;
    void start(CursorAction action);
    void run();
    void arm();
    void step();
    void scheduleHide();
    // Asks for the picture of the latest state: drawn in a turn of its own, at most once a
    // display frame, so that no step waits for the drawing.
    void flush();
    void draw();
    void afterFlag(bool on);

    platform::Scheduler &scheduler_;
    // The context's desktop services, read at each use.
    const platform::Platform &desktop_;
    CursorView view_;
    std::optional<std::uint32_t> window_;
    platform::Scheduler::TimerId hideTimer_ = 0;
    platform::Scheduler::TimerId tick_ = 0;
    platform::Scheduler::TimerId frame_ = 0;
    double lastFrame_ = -1e18;
    std::optional<platform::Point> position_;
    std::optional<Glide> glide_;
    CursorAction pending_;
    std::optional<double> clickStart_;
    double typeUntil_ = -1e18;
    bool pausing_ = false;
    bool animate_ = false;
    std::optional<AgentLook> look_;
    double renderedScale_ = 0;
    // Timer and fade callbacks may outlive the cursor; they check this first.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The scale (pixels per point) of the screen holding a global top-left point; 1 off screen.
double screenScaleAt(platform::Screens *screens, platform::Point p);

} // namespace tarn::helper::presence
