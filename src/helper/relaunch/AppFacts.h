#pragma once

// The facts the relaunch decision rests on: an app's facts (running or only installed), the
// apps that open web addresses, and why an app shows no window. Main thread.

#include "core/NoWindow.h"
#include "core/RelaunchPolicy.h"
#include "core/StringSet.h"
#include "helper/spine/CallArgs.h"
#include "helper/spine/Context.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>

#include <optional>
#include <string>
#include <vector>

namespace tarn::helper {

// The bundle ids of the apps that open https addresses, asked of the workspace at most once a
// minute.
struct BrowserHandlers {
    static constexpr double ttl = 60;
    struct Cache {
        std::optional<double> at;
        core::StringSet ids;
    };
    static const core::StringSet &ids(Context &ctx);
};

// The facts of a running app under the call's arguments (its app list).
// `tarnShown`: whether the app's focused window shows Tarnd, when the caller read it off the main
// thread; without it that window is read here.
core::AppFacts appFacts(Context &ctx, const platform::RunningApp &app, const CallArgs &call,
                        std::optional<bool> tarnShown = std::nullopt);
// The facts of an app that is not running: its bundle id, bundle path and names (lower-cased
// by the caller).
core::AppFacts appFacts(Context &ctx, const std::string &bundleId,
                        const std::optional<std::string> &bundlePath,
                        const std::vector<std::string> &names, const CallArgs &call);

// Why the app shows no window; onlyElsewhere as the other-Space reader answers it,
// `allMinimized` as allMinimizedOffMain does.
core::NoWindowKind noWindowKind(Context &ctx, const platform::RunningApp &app,
                                std::optional<bool> onlyElsewhere, bool allMinimized);

// Whether every window of the app is minimised, asked on the app-message workers: a hung app
// holds one of them for its messaging time-out, never the main loop. The caller reads the pause
// latch again before it acts on the answer. Not a coroutine: the job is handed over as it is made.
boost::asio::awaitable<bool> allMinimizedOffMain(Context &ctx, std::int32_t pid);

} // namespace tarn::helper
