#pragma once

// What typing and the key tool share: whether the user is busy, taking the front only from a
// user who paused, posting each key event where only the target gets it, and the agent cursor
// next to the focused field. Main thread.

#include "helper/operate/Steps.h"
#include "helper/presence/AgentCursor.h"
#include "helper/presence/AgentLook.h"
#include "helper/spine/AX.h"
#include "helper/spine/Args.h"
#include "platform/Events.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>

namespace tarn::helper {

class Context;
class Tools;

// The user counts as busy this long after their last input (mouse moves included).
inline constexpr double kBusySeconds = 3.0;

bool userIdle(Context &ctx);
bool isActiveApp(Context &ctx, std::int32_t pid);

// Activates the app and waits up to 20 × 25 ms for it to become the active app; a pause ends
// the waiting.
boost::asio::awaitable<void> bringToFront(Tools &tools, std::int32_t pid, const StopCheck &stop);

// Marks the event as the helper's own and posts it: at the HID level while the app is the
// active app, else to its process alone, so the user's own front app receives nothing.
void postToTarget(Context &ctx, std::int32_t pid, platform::Event e);

// What the agent cursor rests beside: the app's focused (else main) window, as the listing
// given (else a fresh one) has it, and the frame of the app's focused element. Read on a segment
// worker (operate/AppLink.h). Not a coroutine: the job is handed over as it is made.
struct RestingPlace {
    std::optional<TargetWindow> window;
    std::optional<platform::Rect> focus;
};
boost::asio::awaitable<RestingPlace>
restingPlaceOffMain(Context &ctx, const platform::RunningApp &app,
                    std::optional<WindowListing> listing = std::nullopt);

// Shows the agent cursor next to the app's focused element, announcing `chars` typed; the app
// is asked on a segment worker, and nothing is shown once `stop` holds a reason.
boost::asio::awaitable<void> showTyping(Context &ctx, const platform::RunningApp &app,
                                        const CallArgs &call, int chars, const StopCheck &stop,
                                        std::optional<WindowListing> listing = std::nullopt);

// Shows the agent cursor resting beside `focus` (the caller read it off the main thread; none:
// the window decides) over `window`, announcing `action`.
void showResting(Context &ctx, const platform::RunningApp &app,
                 const std::optional<TargetWindow> &window, std::optional<platform::Rect> focus,
                 const presence::AgentLook &look, presence::CursorAction action,
                 const WindowListing *listing = nullptr);

} // namespace tarn::helper
