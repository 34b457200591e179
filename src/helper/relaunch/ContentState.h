#pragma once

// Whether an app shows content to accessibility: a bounded snapshot of its windows' trees, the
// probe that first switches a Chromium-style app's tree on, and the cached state of an app.

#include "core/ContentProbe.h"
#include "helper/spine/Context.h"
#include "platform/Accessibility.h"
#include "platform/Runtime.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarn::helper {

// What a snapshot or a probe uses, handed to the worker that runs it. Everything here outlives
// the job: the desktop services, and `stopped`, which the starter backs by state it keeps alive
// until the job has ended.
struct ProbeServices {
    platform::Accessibility *ax = nullptr;
    platform::Scheduler *scheduler = nullptr;
    // The app's accessibility windows on other Spaces that `known` lacks, within a budget.
    std::function<std::vector<platform::Element>(
        std::int32_t pid, const std::vector<platform::Element> &known, double budget)>
        hiddenWindows;
    // True while the helper is paused (or the probe's owner is ending): the walk stops.
    std::function<bool()> stopped;
};

// The snapshot and the probe. Synchronous and blocking: run them off the main thread.
struct ContentSnapshot {
    struct Probe {
        core::ContentState state = core::ContentState::noWindow;
        std::optional<std::int32_t> manual;   // the code of the "AXManualAccessibility" write
        std::optional<std::int32_t> enhanced; // the same of "AXEnhancedUserInterface"
        // A pause cut the walk or the waiting short: the state says nothing sure.
        bool cutShort = false;
    };

    static core::ContentState take(const ProbeServices &s, std::int32_t pid, bool allWindows,
                                   bool *cutShort = nullptr);
    static Probe probe(const ProbeServices &s, std::int32_t pid, bool chromium, bool allWindows);
};

// The probe's answers for 5 s per app instance, and the bundles that refused the switches while
// they showed nothing. Context stores; main thread only.
struct ContentCache {
    static constexpr double ttl = 5;
    struct Entry {
        double at;
        core::ContentState state;
    };
    std::map<std::string, Entry> entries;
};
struct UnsupportedBundles {
    std::set<std::string> ids;
};

// The cache key: pid, launch date and whether other Spaces count.
std::string contentKey(const platform::RunningApp &app, bool allWindows);

// The services a probe started from this context uses; `stopped` reads the context's pause.
ProbeServices probeServices(Context &ctx);

// Whether the app shows content, from the cache unless `fresh`; the probe runs off the main
// thread. A probe cut short by a pause is neither cached nor held against the bundle. Main
// thread.
boost::asio::awaitable<core::ContentState> contentState(Context &ctx, platform::RunningApp app,
                                                        bool fresh, bool allWindows);

// One snapshot of the process's windows (all Spaces when `allWindows`), taken off the main
// thread; a pause cuts it short. Main thread.
boost::asio::awaitable<core::ContentState> contentSnapshot(Context &ctx, std::int32_t pid,
                                                           bool allWindows);

} // namespace tarn::helper
