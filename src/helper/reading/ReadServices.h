#pragma once

#include "core/Clock.h"
#include "helper/reading/OffSpace.h"
#include "helper/spine/AX.h"

#include <optional>
#include <string>

namespace tarn::helper {

class Context;
class Control;

// What a reading job on a worker thread uses, taken from the context on the main thread by the
// code that starts the job. The context waits for its jobs before it ends, so all of it outlives
// the job; the job reaches nothing else of the context.
struct ReadServices {
    platform::Accessibility *ax = nullptr;
    const core::Clock *clock = nullptr;
    const Control *control = nullptr;
    OffSpace::Searcher offSpace;

    // Main thread.
    static ReadServices of(Context &ctx);

    AXWith reader() const { return AXWith{ax}; }
    double now() const { return clock->now(); }
    // Why the agent's work is paused, if it is. Any thread.
    std::optional<std::string> pauseReason() const;
};

} // namespace tarn::helper
