#pragma once

// What a relaunch must know of a process and its code: its command line, its family, whether
// it plays sound or keeps the machine awake, the code on disk and the code it runs, and whether
// the bundle's signature holds within a time limit.

#include "core/RelaunchPolicy.h"
#include "helper/spine/CallArgs.h"
#include "helper/spine/Context.h"
#include "platform/CodeSigning.h"
#include "platform/Processes.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarn::helper {

// One system query each; a read that fails is absent. Any thread, except validOnDisk (main).
struct ProcessState {
    static std::optional<std::vector<std::string>> argv(platform::Processes &ps, std::int32_t pid);
    // Whether the process runs with the accessibility switch; an unreadable command line counts
    // as carrying it (and is logged).
    static bool hasSwitch(platform::Processes &ps, std::int32_t pid);
    static std::optional<std::unordered_map<std::int32_t, std::int32_t>>
    parents(platform::Processes &ps);
    // Whether one of the processes plays or records sound; absent when that cannot be told,
    // also when a read about one of them failed and none was found playing.
    static std::optional<bool> audioActive(platform::Processes &ps,
                                           const std::set<std::int32_t> &pids);
    static std::optional<bool> powerAssertion(platform::Processes &ps,
                                              const std::set<std::int32_t> &pids);
    static std::optional<core::CodeIdentity> diskCode(platform::CodeSigning &cs,
                                                      const std::string &bundlePath);
    static std::optional<core::CodeIdentity> runningCode(platform::CodeSigning &cs,
                                                         std::int32_t pid);
    // The bundle's signature holds and its check finished within `within` seconds. The check
    // runs on the worker pool; a Scheduler timer ends the wait at the limit, and whichever
    // comes first answers, once. A late answer is dropped; when the context ends first, the
    // wait ends with it and the answer touches nothing of the context. Main thread.
    static boost::asio::awaitable<bool> validOnDisk(Context &ctx, std::string bundlePath,
                                                    double within);
};

// Whether the user is using the app: in front, recent input, the helper's first minute,
// sound or a power assertion in its family, or unknown when those cannot be read. Main thread.
core::InUse inUse(Context &ctx, const platform::RunningApp &app);

// Whether the app's bundle can be trusted: in an applications folder outside the agent's
// folders, a valid signature (checked within 10 s), and the running code is the code on disk.
// Each refusal is logged. Main thread.
boost::asio::awaitable<bool> verifiedBundle(Context &ctx, platform::RunningApp app, CallArgs call);

} // namespace tarn::helper
