#include "helper/spine/ScreenLock.h"

namespace tarn::helper {

bool screenLocked(const std::optional<platform::SessionInfo> &session, bool displayAsleep) {
    // No session dictionary at all counts as locked.
    if (!session) return true;
    if (session->screenLocked || !session->onConsole) return true;
    return displayAsleep;
}

bool screenIsLocked(platform::WindowServer *ws) {
    if (!ws) return false;
    return screenLocked(ws->session(), ws->displayAsleep());
}

} // namespace tarn::helper
