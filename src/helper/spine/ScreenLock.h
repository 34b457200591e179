#pragma once

#include "platform/WindowServer.h"

#include <optional>

namespace tarn::helper {

// The screen-locked rule over the window server's session dictionary (none when it could not be
// had) and whether the main display sleeps.
bool screenLocked(const std::optional<platform::SessionInfo> &session, bool displayAsleep);

// The rule applied to the desktop as it is now; unlocked without a window server.
bool screenIsLocked(platform::WindowServer *ws);

} // namespace tarn::helper
