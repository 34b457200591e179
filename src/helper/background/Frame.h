#pragma once

// The frame every background step runs in: the target app, the target's fingerprint and its
// last re-check, and the epilogue that watches the target after the step and renews the agent's
// lease. Main thread.

#include "core/Execution.h"
#include "helper/spine/AX.h"
#include "helper/spine/Args.h"
#include "helper/spine/CallArgs.h"
#include "helper/spine/Context.h"
#include "helper/spine/StepCheck.h"
#include "helper/spine/ToolResult.h"
#include "helper/visible/VisibleAction.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tarn::helper {

// The messaging time-out of every write and press of a background step.
inline constexpr double kPressTimeout = 0.25;

// The app a background step acts on, or the German error that the caller answers unchanged.
struct BackgroundTarget {
    std::optional<platform::RunningApp> app;
    std::string error;
};

// "app" by name; else the last app of the call's run while it runs; else an error.
BackgroundTarget backgroundTarget(Context &ctx, const Args &args, const CallArgs &call);

// The element's role and frame, the given title and context, and the number of its window
// (0 when it has none or the window's number cannot be had). Read through the desktop services
// given; any thread.
core::TargetFingerprint fingerprint(const platform::Platform &desk, const Element &el,
                                    const std::string &title, const std::string &context);

// The last check before a step acts: none to go on, else the German text to answer as an
// error. Without an effect only a pause and a changed target stop the step.
boost::asio::awaitable<std::optional<std::string>>
stillSame(Context &ctx, const platform::RunningApp &app, std::optional<std::string> effect,
          std::optional<core::TargetFingerprint> signedPrint, FingerprintNow now);

class Tools;

// For a click or scroll in an app that shows accessibility no content: the early offer of
// visible operation (a card, a refusal), when the main application can run visible sessions
// ("session" among "_cards"); none when the app shows content or nothing is to be offered.
boost::asio::awaitable<std::optional<ToolResult>> contentFirst(Tools &tools,
                                                               const platform::RunningApp &app,
                                                               const CallArgs &call,
                                                               const VisibleAction &action);

// Armed right before a step acts; when it goes out of scope (on every way out) it watches the
// target for 1.5 s so that it cannot pull itself in front of the user's app, and renews the
// agent's lease.
class StepEpilogue {
public:
    static constexpr double watchSeconds = 1.5;

    // Takes the front app and the start time now.
    StepEpilogue(Context &ctx, platform::RunningApp target, std::string agent);
    ~StepEpilogue();
    StepEpilogue(const StepEpilogue &) = delete;
    StepEpilogue &operator=(const StepEpilogue &) = delete;

    const std::optional<platform::RunningApp> &previous() const { return previous_; }
    double started() const { return started_; }

private:
    Context &ctx_;
    platform::RunningApp target_;
    std::optional<platform::RunningApp> previous_;
    double started_;
    std::string agent_;
};

// Whether the app holds the front now (asked afresh, not from a stale copy).
bool isFrontApp(Context &ctx, std::int32_t pid);
// Whether a background step waits for the user's pause: only when its app is in front.
bool quietGateApplies(Context &ctx, std::int32_t pid);

} // namespace tarn::helper
