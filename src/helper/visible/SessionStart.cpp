#include "helper/visible/SessionStart.h"

namespace tarn::helper {

namespace {
// Built outside the coroutine body (GCC 12 mishandles capturing lambdas near co_await). The
// steps live in the coroutine frame for as long as the test is handed out.
SessionStart::Abort makeAbort(const SessionStart::Steps &steps) {
    return [&steps] { return steps.paused().has_value() || steps.interrupted(); };
}

// The failure checks after each awaited step, in their order: pause, then the user.
std::optional<SessionStart::Outcome> stopped(const SessionStart::Steps &steps) {
    if (auto reason = steps.paused()) return SessionStart::Outcome::paused(*reason);
    if (steps.interrupted()) return SessionStart::Outcome::interrupted();
    return std::nullopt;
}
} // namespace

boost::asio::awaitable<SessionStart::Outcome> SessionStart::run(Steps steps) {
    // Arm first, so that input during the switch already counts as the user's.
    steps.armTap();
    Abort abort = makeAbort(steps);

    // Without the tap nothing would keep the user's input from the app: the front stays his.
    std::optional<Outcome> failure;
    if (steps.tapReady && !(co_await steps.tapReady())) failure = Outcome::tapRefused();

    if (!failure) {
        // Bring the app forward.
        bool forward = co_await steps.bringForward(abort);
        failure = stopped(steps);
        if (!failure && !forward) failure = Outcome::notForward();
    }

    if (!failure) {
        // Wait for its key window; a window that is not ready still starts the session.
        bool ready = co_await steps.waitKeyWindow(abort);
        failure = stopped(steps);
        if (!failure) co_return Outcome::started(ready);
    }

    // Undo the start.
    steps.disarmTap();
    co_await steps.restore(*failure);
    steps.finishTap();
    co_return *failure;
}

} // namespace tarn::helper
