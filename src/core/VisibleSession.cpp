#include "core/VisibleSession.h"

namespace tarn::core {

std::string SessionEnd::label() const {
    switch (kind) {
    case Kind::paused:
        return "pausiert (" + reason + ")";
    case Kind::idle:
        return "10 s Pause";
    case Kind::runEnded:
        return "Lauf zu Ende";
    case Kind::cardOpen:
        return "Karte offen";
    case Kind::humanInput:
        return "Eingabe deines Menschen";
    case Kind::targetNotFront:
        return "App nicht mehr vorn";
    case Kind::otherApp:
        return "Aufruf an eine andere App";
    }
    return {};
}

std::optional<SessionEnd> VisibleSessionState::end(double now,
                                                   const std::optional<std::string> &paused,
                                                   bool humanInput, bool runEnded, bool cardOpen,
                                                   bool targetFront) const {
    if (paused) return SessionEnd::paused(*paused);
    if (humanInput) return SessionEnd::humanInput();
    if (runEnded) return SessionEnd::runEnded();
    if (cardOpen) return SessionEnd::cardOpen();
    if (!targetFront) return SessionEnd::targetNotFront();
    if (busy == 0 && now - lastActivity >= idle) return SessionEnd::idle();
    return std::nullopt;
}

VisibleSessionState::CallEffect VisibleSessionState::call(std::optional<std::int32_t> app,
                                                          std::int32_t session, bool sameAgent,
                                                          bool acting) {
    if (!sameAgent) return CallEffect::none;
    if (!app) return acting ? CallEffect::hold : CallEffect::none;
    return *app == session ? CallEffect::hold : CallEffect::end;
}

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

    // Bring the app forward.
    bool forward = co_await steps.bringForward(abort);
    std::optional<Outcome> failure = stopped(steps);
    if (!failure && !forward) failure = Outcome::notForward();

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

} // namespace tarn::core
