#pragma once

#include "helper/spine/Control.h"
#include "helper/spine/ToolResult.h"
#include "platform/Programs.h"
#include "platform/Runtime.h"

#include <boost/asio/awaitable.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::helper {

// The two ways a tool runs a program: disclaimed (without the helper's privacy grants, in its
// own process group) or inheriting (an ordinary child). Both give the child only runEnv(),
// collect stdout and stderr together, stop it at the time-out and answer one ToolResult.
//
// Paths are logical ("/usr/bin/sandbox-exec"); the Programs service maps them to executables.
// Each run waits and reads on private threads, so the main thread stays free. In virtual time
// a live child counts as work in flight: the clock does not jump while it runs, which keeps
// results deterministic but means time-outs of real children need the real clock.
struct RunDelays {
    double kill = 3.0;   // SIGTERM -> SIGKILL
    double settle = 0.2; // end of the child -> result
};

class ProcessRunners {
public:
    // The scheduler must outlive this object. `home` is the user's home folder for runEnv().
    ProcessRunners(platform::Scheduler &scheduler, const platform::Programs &programs,
                   std::string home, RunDelays delays = RunDelays());
    ~ProcessRunners();
    ProcessRunners(const ProcessRunners &) = delete;
    ProcessRunners &operator=(const ProcessRunners &) = delete;

    // "PATH", "HOME" and "LANG"; nothing else of the helper's environment reaches a child.
    const std::map<std::string, std::string> &runEnv() const { return env_; }
    // The table that maps the logical paths to the programs started.
    const platform::Programs &programs() const { return programs_; }

    boost::asio::awaitable<ToolResult> runDisclaimed(std::string path,
                                                     std::vector<std::string> args,
                                                     std::optional<std::string> cwd,
                                                     double timeout);
    boost::asio::awaitable<ToolResult> runInheriting(std::string path,
                                                     std::vector<std::string> args,
                                                     std::optional<std::string> cwd,
                                                     double timeout);

    // Ends every child still running, at once and without grace, because the helper was
    // stopped: the disclaimed child's process group, the inheriting child's children and the
    // child. Their calls answer with the reason and the output so far. Main thread.
    void stopAll(const std::string &reason);

    struct Run;
    struct Life;

private:
    platform::Scheduler &sched_;
    const platform::Programs &programs_;
    std::map<std::string, std::string> env_;
    RunDelays delays_;
    std::shared_ptr<Life> life_;
};

// Ends the runners' children each time the emergency stop is set and at the helper's end, for
// as long as it lives.
class StopRunsOnHalt {
public:
    StopRunsOnHalt(Control &control, ProcessRunners &runners);
    ~StopRunsOnHalt();
    StopRunsOnHalt(const StopRunsOnHalt &) = delete;
    StopRunsOnHalt &operator=(const StopRunsOnHalt &) = delete;

private:
    Control &control_;
    Control::StopListenerId id_;
};

// The output part of a result: UTF-8 with invalid bytes as U+FFFD, line feeds as spaces, at
// most 20,000 characters (longer text keeps 19,999 and gets "…").
std::string runOutputText(std::string_view bytes);

} // namespace tarn::helper
