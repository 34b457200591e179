#pragma once

#include "core/HaltStore.h"
#include "core/PendingApprovals.h"
#include "helper/spine/Apps.h"
#include "helper/spine/Args.h"
#include "helper/spine/CallArgs.h"
#include "helper/spine/Context.h"
#include "helper/spine/ToolResult.h"
#include "helper/spine/ToolTable.h"
#include "helper/spine/Turns.h"
#include "platform/Platform.h"
#include "platform/Runtime.h"

#include <boost/asio/awaitable.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn::helper {

class CallTurnHold;

// The one tool object: every call enters here. It owns the helper's context (control, runs,
// the stand-ins of later subsystems, caches and stores) and the tool table, which each tool's
// module fills at start-up.
class Tools {
public:
    using Handler = ToolEntry::Handler;
    struct Route {
        Handler foreground;
        // Empty: the same as the foreground handler.
        Handler background;
    };

    Tools(platform::Scheduler &scheduler, platform::Platform desktop, core::HaltStore halt);
    ~Tools();
    Tools(const Tools &) = delete;
    Tools &operator=(const Tools &) = delete;

    // The entry for every call: one call per agent at a time, booked on its run. Every call gets
    // exactly one answer.
    boost::asio::awaitable<ToolResult> call(std::string tool, Args args);
    // The same call answered before this returns, when its tool never waits (an immediate
    // entry) and nothing on its way would: its agent's turn is free, no visible session
    // watches, no look is to be registered. None otherwise; then nothing was done, and call()
    // serves it. Passes the same checks as call(): the depth, the turn, the run, the pause.
    std::optional<ToolResult> callAtOnce(const std::string &tool, const Args &args);

    ToolTable &table() { return table_; }
    const ToolTable &table() const { return table_; }
    // Replaces the routes of a tool, adding an acting entry for a name the table lacks.
    void setRoute(const std::string &tool, Route route);
    bool serves(const std::string &tool) const {
        auto *e = table_.find(tool);
        return e && e->foreground;
    }

    Context &context() { return *context_; }
    platform::Scheduler &scheduler() { return context_->scheduler(); }

    // The approval cards waiting for the user (operate/Approvals.h writes and takes them).
    core::PendingApprovals approvals;
    bool permissionsAsked = false;
    TurnTaker turns;

    // App lookup under the names the tools use.
    static std::optional<platform::RunningApp> findApp(Context &ctx, const std::string &name) {
        return helper::findApp(ctx, name);
    }
    static std::vector<std::string> appNames(const platform::RunningApp &app) {
        return helper::appNames(app);
    }

private:
    // The steps of a call that never wait, shared by call() and callAtOnce(); each gives the
    // call's refusal, or none to go on.
    static std::optional<ToolResult> depthRefusal(const std::string &tool, const Args &args);
    std::optional<ToolResult> book(const ToolEntry *entry, const CallArgs &call,
                                   CallTurnHold &turn);
    std::optional<ToolResult> admit(const ToolEntry *entry, const CallArgs &call);
    // The handler that serves a call on this route: the background one where the tool has it.
    static const Handler &routeOf(const ToolEntry &entry, bool background);
    static std::optional<ToolResult> unrouted(const ToolEntry *entry, const std::string &tool,
                                              bool background);

    std::unique_ptr<Context> context_;
    ToolTable table_;
    // Gone first when the tools end: a call's frame destroyed later gives nothing back.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tarn::helper
