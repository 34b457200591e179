/*
 * Settles when a visible session ends and what a tool call does to it, reading the step count and
 * last activity that stepStarted(), stepEnded() and touch() keep.
 */
#include "core/VisibleSession.h"

namespace tarn::core {

std::string SessionEnd::label() const {
    switch (kind) {
    case Kind::paused:
        return "pausiert (" + reason + ")";
    case Kind::idle:
        // Fixed text: a change to VisibleSessionState::idle has to be repeated here.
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
    case Kind::tapLost:
        return "Ereignis-Tap ausgefallen";
    }
    return {};
}

// The order is the precedence: a pause that coincides with human input is reported as paused.
std::optional<SessionEnd> VisibleSessionState::end(double now,
                                                   const std::optional<std::string> &paused,
                                                   bool humanInput, bool runEnded, bool cardOpen,
                                                   bool targetFront) const {
    if (paused) return SessionEnd::paused(*paused);
    if (humanInput) return SessionEnd::humanInput();
    if (runEnded) return SessionEnd::runEnded();
    if (cardOpen) return SessionEnd::cardOpen();
    if (!targetFront) return SessionEnd::targetNotFront();
    // A step in flight holds off idling however long it runs. With lastActivity 100 and nothing
    // busy, 109.9 goes on and 110 ends.
    if (busy == 0 && now - lastActivity >= idle) return SessionEnd::idle();
    return std::nullopt;
}

VisibleSessionState::CallEffect VisibleSessionState::call(std::optional<std::int32_t> app,
                                                          std::int32_t session, bool sameAgent,
                                                          bool acting) {
    if (!sameAgent) return CallEffect::none;
    // Without a named app, only an acting call holds the session.
    if (!app) return acting ? CallEffect::hold : CallEffect::none;
    return *app == session ? CallEffect::hold : CallEffect::end;
}

} // namespace tarn::core
