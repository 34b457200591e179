#pragma once

// The pieces every foreground step shares: the agent's name, the window and point the agent
// cursor shows, the presence, the pause check just before acting, events posted as the
// helper's own, and the user's pointer that a step puts back while the user is busy. Main
// thread.

#include "helper/presence/AgentCursor.h"
#include "helper/spine/AX.h"
#include "helper/spine/Args.h"
#include "helper/spine/CallArgs.h"
#include "helper/spine/Control.h"
#include "helper/spine/ToolResult.h"
#include "helper/spine/WindowList.h"
#include "platform/Events.h"
#include "platform/Runtime.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tarn::helper {

class Context;

// The user counts as busy while the last input lies less than this far back.
inline constexpr double busySeconds = 3.0;

// The app's localized name; empty when it has none.
std::string localName(const platform::RunningApp &app);

// The app's focused window, else its main window, as the window list has it. Any thread, through
// the desktop services given.
std::optional<TargetWindow> focusedWindow(const platform::Platform &desk,
                                          const platform::RunningApp &app,
                                          const WindowListing *listing = nullptr);
// The app's frontmost on-screen window that holds the point; none when no such window is there.
// `listing` in these: the step's listing of the windows, read instead of listing them again.
std::optional<TargetWindow> onScreenWindowAt(const platform::Platform &desk,
                                             const platform::RunningApp &app, platform::Point at,
                                             const WindowListing *listing = nullptr);
// The app's frontmost on-screen window that holds the point, else its focused window; through
// the desktop services given (any thread).
std::optional<TargetWindow> windowAt(const platform::Platform &desk,
                                     const platform::RunningApp &app, platform::Point at,
                                     const WindowListing *listing = nullptr);
// The focused and the point's window read on a segment worker (operate/AppLink.h), in the
// listing given, else in a fresh one. Not coroutines: the job is handed over as it is made.
boost::asio::awaitable<std::optional<TargetWindow>>
focusedWindowOffMain(Context &ctx, const platform::RunningApp &app,
                     std::optional<WindowListing> listing = std::nullopt);
boost::asio::awaitable<std::optional<TargetWindow>>
windowAtOffMain(Context &ctx, const platform::RunningApp &app, platform::Point at,
                std::optional<WindowListing> listing = std::nullopt);
// Where the agent cursor shows a step at a point. None, with a log line, when the point lies
// outside the window or every screen: the cursor then stays at the window.
std::optional<platform::Point> cursorPoint(const platform::Platform &desk,
                                           const platform::RunningApp &app, platform::Point at,
                                           const std::optional<TargetWindow> &window,
                                           const WindowListing *listing = nullptr);
// Where the agent cursor shows a step on an element: the centre of its frame, as it fits.
std::optional<platform::Point> cursorCenter(const platform::Platform &desk,
                                            const platform::RunningApp &app,
                                            const std::optional<platform::Rect> &of,
                                            const std::optional<TargetWindow> &window,
                                            const WindowListing *listing = nullptr);

// Shows the agent at the step: the cursor over the window and, where needed, the banner.
void present(Context &ctx, const platform::RunningApp &app,
             const std::optional<TargetWindow> &window, const CallArgs &call,
             std::optional<platform::Point> at, presence::CursorAction action,
             const WindowListing *listing = nullptr);

// The refusal of a step that finds the helper paused right before it acts.
std::optional<ToolResult> pausedRefusal(const Control &control);

// The pause check of a step that acts in several events, made right before it acts: after
// every wait the step asks it before its next event, so that nothing reaches the desktop after
// a stop, also one that was lifted again while the step waited.
class StopCheck {
public:
    explicit StopCheck(const Control &control) : control_(&control), mark_(control.pauseMark()) {}
    // The pause reason the step ends with; none while it may go on.
    std::optional<std::string> reason() const { return control_->pausedSince(mark_); }

private:
    const Control *control_;
    std::uint64_t mark_;
};

// Waits, then answers the check's reason.
boost::asio::awaitable<std::optional<std::string>>
waitThenCheck(platform::Scheduler &scheduler, const StopCheck &stop, double seconds);

// An event from the helper's source, carrying the own-event marker even when no source could
// be made, so that the input watch never takes it for the user's.
platform::Event ownMouse(Context &ctx, platform::EventType type, platform::Point at, int button);
platform::Event ownScroll(Context &ctx, std::int32_t wheel1, std::int32_t wheel2);
// Posts at the input level: the app under the pointer gets it, as it would the user's.
void postAtInput(Context &ctx, const platform::Event &e);

// Whether the user's last input lies less than busySeconds back.
bool userBusy(Context &ctx);

// The user's pointer, taken before a step moves it.
class UserPointer {
public:
    static UserPointer remember(Context &ctx);
    // Puts the pointer back while the user is busy: the step should not leave it elsewhere.
    void restoreIfBusy() const;

private:
    explicit UserPointer(Context &ctx) : ctx_(&ctx) {}
    Context *ctx_;
    platform::Point at_;
};

} // namespace tarn::helper
