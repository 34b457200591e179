#pragma once

// How the main loop fares while a step waits on an app: a tick every 0.05 s measures how late
// the loop ran it, and the node's stop comes `stopAfter` seconds after `t0`.

#include "helper/spine/Control.h"
#include "platform/Runtime.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace tarn::test {

struct LoopHeld {
    bool ended = false;
    double endedAt = 0;
    double longest = 0;
    std::optional<double> stopped;
};

inline LoopHeld stopWhileWatching(platform::Scheduler &sched, helper::Control &control, double t0,
                                  double stopAfter, const std::function<bool()> &done,
                                  double limit) {
    LoopHeld held;
    platform::Scheduler::TimerId next = 0;
    std::function<void(double)> tick = [&](double due) {
        held.longest = std::max(held.longest, sched.now() - due);
        if (!done()) next = sched.after(0.05, [&, due = sched.now() + 0.05] { tick(due); });
    };
    next = sched.after(0.05, [&, due = t0 + 0.05] { tick(due); });
    const auto stop = sched.after(std::max(0.0, t0 + stopAfter - sched.now()), [&] {
        control.control("stop", std::nullopt);
        held.stopped = sched.now();
    });
    held.ended = sched.runUntil(done, limit);
    held.endedAt = sched.now();
    // The tick a hold at the step's very end made late fires only after the answer.
    sched.runFor(0.1);
    // Nothing left behind reaches this frame once it is gone.
    sched.cancel(next);
    sched.cancel(stop);
    return held;
}

} // namespace tarn::test
