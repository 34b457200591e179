#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tarn::core {

// Why a visible session ended, with the label of the log line.
struct SessionEnd {
    // tapLost: the session's event tap was refused or disabled by the system, so the user's
    // input could reach the app unseen while the agent acts.
    enum class Kind {
        paused,
        idle,
        runEnded,
        cardOpen,
        humanInput,
        targetNotFront,
        otherApp,
        tapLost
    };
    Kind kind = Kind::idle;
    std::string reason; // the pause reason, for `paused` only

    friend bool operator==(const SessionEnd &, const SessionEnd &) = default;

    static SessionEnd paused(std::string r) { return {Kind::paused, std::move(r)}; }
    static SessionEnd idle() { return {Kind::idle, {}}; }
    static SessionEnd runEnded() { return {Kind::runEnded, {}}; }
    static SessionEnd cardOpen() { return {Kind::cardOpen, {}}; }
    static SessionEnd humanInput() { return {Kind::humanInput, {}}; }
    static SessionEnd targetNotFront() { return {Kind::targetNotFront, {}}; }
    static SessionEnd otherApp() { return {Kind::otherApp, {}}; }
    static SessionEnd tapLost() { return {Kind::tapLost, {}}; }

    std::string label() const;
};

// A visible session's activity and the rules for when it ends. Main thread only; times are
// monotonic seconds.
struct VisibleSessionState {
    static constexpr double idle = 10.0;

    double started = 0;
    double lastActivity = 0;
    int busy = 0; // visible steps in flight

    explicit VisibleSessionState(double startedAt) : started(startedAt), lastActivity(startedAt) {}

    void touch(double at) { lastActivity = std::max(lastActivity, at); }
    void stepStarted(double at) {
        ++busy;
        touch(at);
    }
    void stepEnded(double at) {
        busy = std::max(busy - 1, 0);
        touch(at);
    }

    // Asked on the session's tick; none while the session goes on.
    std::optional<SessionEnd> end(double now, const std::optional<std::string> &paused,
                                  bool humanInput, bool runEnded, bool cardOpen,
                                  bool targetFront) const;

    enum class CallEffect { hold, end, none };
    // What a tool call means for the running session.
    static CallEffect call(std::optional<std::int32_t> app, std::int32_t session, bool sameAgent,
                           bool acting);
    // The user did nothing since the gate time and no input was swallowed.
    static bool mayStart(double gate, double lastAction, double lastMove, bool swallowed) {
        return lastAction <= gate && lastMove <= gate && !swallowed;
    }
    static bool restorePointer(bool humanMovedMouse) { return !humanMovedMouse; }
    static bool giveBack(bool targetFront, bool humanSwitched) {
        return targetFront && !humanSwitched;
    }
};

} // namespace tarn::core
