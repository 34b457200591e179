#pragma once

#include "core/Geometry.h"
#include "core/HaltStore.h"
#include "core/RelaunchPolicy.h"
#include "core/Stores.h"
#include "core/VisibleRules.h"
#include "platform/Events.h"
#include "platform/Files.h"
#include "platform/Runtime.h"
#include "platform/Workspace.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tarn::helper {

class Context;

// The authority over whether agents may act (pause, emergency stop that survives a restart),
// the record of the user's own input and switches, and the agent lease. Main thread, except
// emergencyStopFromTap() and pauseReason(), which any thread may call.
class Control {
public:
    static constexpr double leaseSeconds = 20.0;
    static constexpr double activityWindow = 20.0;
    static constexpr double recheckDelay = 21.0;
    static constexpr double scrollBookingGap = 0.5;
    static constexpr std::uint64_t monitorMask = 0x1C244146A;
    static constexpr const char *notAus = "Not-Aus";
    static constexpr const char *nodePause = "in Tarnd angehalten";
    // A stop that could not be written is tried again, first after this many seconds, the wait
    // doubling up to haltRetryMaxSeconds, until it is written or the node resumes.
    static constexpr double haltRetrySeconds = 1.0;
    static constexpr double haltRetryMaxSeconds = 60.0;

    // Made by the context that owns it; it reaches the desktop and its siblings through it.
    Control(Context &ctx, platform::Scheduler &scheduler, core::HaltStore halt);
    ~Control();
    Control(const Control &) = delete;
    Control &operator=(const Control &) = delete;

    // The halt store of this helper instance: the token files and the data folder of `files`.
    static core::HaltStore standardHalt(const platform::Files *files);

    void start();
    void control(const std::string &action, const std::optional<std::string> &run);
    std::optional<std::string> acquire(const std::string &agent);
    void acted(const std::string &agent, const std::optional<platform::RunningApp> &app);
    std::optional<std::map<std::string, std::string>> activity() const;
    void pause(const std::string &reason);
    // The helper's end: a pause that also ends what the steps started, as the emergency stop
    // does (the stop listeners get `reason`).
    void pauseForEnd(const std::string &reason);
    // The refusal of an acting call while paused for `reason`.
    static std::string pausedText(const std::string &reason) {
        return "Pausiert (" + reason + "). Weiter in Tarnd.";
    }
    void emergencyStop(const std::string &source);
    void emergencyStopFromTap();
    void recordSwallowed(const platform::Event &e);

    std::optional<std::string> pauseReason() const { return pauseLatch_.current(); }
    // A step that acts in several events takes a mark before its first one and asks
    // pausedSince after every wait: the reason while paused, or the reason of a pause that came
    // and was lifted in between, so that no sequence goes on across a stop. Main thread.
    std::uint64_t pauseMark() const { return pauses_; }
    std::optional<std::string> pausedSince(std::uint64_t mark) const;

    // Called on the main thread with the reason each time the emergency stop is set and at the
    // helper's end, so that work still running (a child process) ends with it. A removed
    // listener is never called again.
    using StopListenerId = std::uint64_t;
    StopListenerId onStop(std::function<void(const std::string &reason)> listener);
    void removeStopListener(StopListenerId id);

    void anchorMouse(platform::Point at);
    bool userSwitched(double since, std::int32_t from) const {
        return switches_.switched(since, from);
    }
    // The same, leaving out changes of Space from `ownFrom` on (an app's own activation).
    bool userSwitched(double since, std::int32_t from, double ownFrom) const {
        return switches_.switched(since, from, ownFrom);
    }

    std::function<void()> onChange;
    std::optional<platform::RunningApp> lastTarget;
    core::UsageLog usage;
    double lastSignificantMove = -1e18;
    double lastUserInput = -1e18;
    double lastUserAction = -1e18;

    // The input watch; public for the session tap's hand-over and for tests.
    void observe(const platform::Event &e, bool swallowed);

private:
    void changed() {
        if (onChange) onChange();
    }
    // Writes the stop; when that fails, keeps trying on the scheduler while the stop holds.
    void persistHalt();
    void retryHalt(double delay);
    void tellStopListeners(const std::string &reason);

    Context &ctx_;
    platform::Scheduler &scheduler_;
    core::PauseLatch pauseLatch_;
    std::optional<std::string> leaseAgent_;
    double leaseUntil_ = -1e18;
    double lastAction_ = -1e18;
    std::string activeApp_;
    core::HaltStore halt_;
    bool haltRetryPending_ = false;
    std::uint64_t pauses_ = 0;
    std::string lastPause_;
    std::map<StopListenerId, std::function<void(const std::string &)>> stopListeners_;
    StopListenerId nextStopListener_ = 1;
    std::uint64_t lastModifierFlags_ = 0;
    core::MouseMoveFilter mouseMoves_;
    double lastScrollRecorded_ = -1e18;
    core::SwitchLog switches_;
    std::optional<platform::EventService::MonitorId> monitor_;
    std::optional<platform::Workspace::ObserverId> observer_;
    // Alive flag the delayed re-checks hold, so a destroyed Control is never touched.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tarn::helper
