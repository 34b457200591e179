#pragma once

#include "core/SessionRules.h"
#include "core/Stores.h"
#include "platform/Accessibility.h"
#include "platform/Runtime.h"
#include "platform/Workspace.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tarn::helper {

class Context;

// The registry of agent runs: what later calls of a run need (the field it typed into last per
// app and the caret it left there, its last app), kept while the run is busy or recently used.
// Main thread only.
class Sessions {
public:
    struct Run {
        double lastActive = 0;
        core::CardHoldTracker holds;
        std::map<std::int32_t, platform::Element> fields;
        std::map<std::int32_t, core::FieldMark> marks;
        std::optional<platform::RunningApp> lastApp;
    };

    static constexpr double purgePeriod = 10.0;
    static constexpr double idleLimit = 60.0;
    static constexpr double cardHold = 600.0;

    // The context that owns it: ending a run ends its visible session and, with the last run,
    // the presence.
    Sessions(Context &ctx, platform::Scheduler &scheduler) : ctx_(ctx), scheduler_(scheduler) {}
    ~Sessions();
    Sessions(const Sessions &) = delete;
    Sessions &operator=(const Sessions &) = delete;

    // Purges, then fetches or creates the run and marks it used.
    std::shared_ptr<Run> run(const std::string &id);
    // The run under the id without creating or touching it.
    std::shared_ptr<Run> find(const std::string &id) const;
    bool exists(const std::string &id) const { return runs_.count(id) > 0; }
    std::size_t count() const { return runs_.size(); }

    void end(const std::string &id);
    void holdForCard(const std::string &id);
    void releaseCard(const std::string &id);
    void callEnded(const std::string &id);
    void purge();

private:
    Context &ctx_;
    platform::Scheduler &scheduler_;
    std::map<std::string, std::shared_ptr<Run>> runs_;
    // The purge timer: armed by the first run, stopped once no run is left.
    std::optional<platform::Scheduler::TimerId> timer_;
    void armPurge();
    void stopPurgeWhenEmpty();
};

} // namespace tarn::helper
