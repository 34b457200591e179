#pragma once

// What typing and the key tool share: whether the user is busy, taking the front only from a
// user who paused, posting each key event where only the target gets it, and the agent cursor
// next to the focused field. Main thread.

#include "helper/operate/Steps.h"
#include "helper/spine/Args.h"
#include "platform/Events.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>

namespace tarn::helper {

class Tools;

// The user counts as busy this long after their last input (mouse moves included).
inline constexpr double kBusySeconds = 3.0;

bool userIdle();
bool isActiveApp(std::int32_t pid);

// Activates the app and waits up to 20 × 25 ms for it to become the active app; a pause ends
// the waiting.
boost::asio::awaitable<void> bringToFront(Tools &tools, std::int32_t pid, const StopCheck &stop);

// Marks the event as the helper's own and posts it: at the HID level while the app is the
// active app, else to its process alone, so the user's own front app receives nothing.
void postToTarget(std::int32_t pid, platform::Event e);

// Shows the agent cursor next to the app's focused element, announcing `chars` typed.
void showTyping(const platform::RunningApp &app, const Args &args, int chars);

} // namespace tarn::helper
