#include "helper/spine/Tools.h"

#include "core/Bounded.h"
#include "core/Log.h"
#include "core/SessionRules.h"
#include "helper/spine/Control.h"
#include "helper/spine/Presence.h"
#include "helper/spine/Sessions.h"
#include "helper/spine/VisibleSession.h"

#include <exception>
#include <set>

namespace tarn::helper {

// Holds an agent's turn and its booking on a run; gives both back on every way out, unless
// the tools ended first (a call still pending when its helper went).
class CallTurnHold {
public:
    CallTurnHold(TurnTaker &turns, Sessions &sessions, std::string agent, std::weak_ptr<bool> alive)
        : turns_(turns), sessions_(sessions), agent_(std::move(agent)), alive_(std::move(alive)) {}
    ~CallTurnHold() {
        if (alive_.expired()) return;
        if (run_) sessions_.callEnded(*run_);
        turns_.leave(agent_);
    }
    CallTurnHold(const CallTurnHold &) = delete;
    CallTurnHold &operator=(const CallTurnHold &) = delete;
    void booked(std::string run) { run_ = std::move(run); }

private:
    TurnTaker &turns_;
    Sessions &sessions_;
    std::string agent_;
    std::weak_ptr<bool> alive_;
    std::optional<std::string> run_;
};

namespace {
std::string internalErrorText(const std::string &tool) {
    return "Interner Fehler bei „" + tool + "“ — der Schritt wurde nicht ausgeführt.";
}
} // namespace

Tools::Tools(platform::Scheduler &scheduler, platform::Platform desktop, core::HaltStore halt)
    : turns(scheduler.io()),
      context_(std::make_unique<Context>(scheduler, desktop, std::move(halt))) {}

Tools::~Tools() = default;

void Tools::setRoute(const std::string &tool, Route route) {
    ToolEntry entry;
    if (auto *existing = table_.find(tool))
        entry = *existing;
    else {
        entry.name = tool;
        entry.acting = true;
    }
    entry.foreground = std::move(route.foreground);
    entry.background = std::move(route.background);
    // The new routes serve every call from now on, also those that would not wait.
    entry.immediate = nullptr;
    table_.add(std::move(entry));
}

std::optional<ToolResult> Tools::depthRefusal(const std::string &tool, const Args &args) {
    // Copies and comparisons of the arguments recurse once per level: refuse before any is made.
    if (core::jsonDepth(args, maxArgsDepth) <= maxArgsDepth) return std::nullopt;
    return ToolResult::error("Die Argumente von „" + tool + "“ sind tiefer als " +
                             std::to_string(maxArgsDepth) +
                             " Ebenen verschachtelt — nichts ausgeführt.");
}

std::optional<ToolResult> Tools::book(const ToolEntry *entry, const CallArgs &call,
                                      CallTurnHold &turn) {
    if (const std::string *runId = call.runId()) {
        Context &ctx = *context_;
        if (entry && entry->confirmable &&
            core::SessionPolicy::lateConfirmAbort(ctx.sessions().exists(*runId), call.confirmed))
            return ToolResult::error(std::string(core::SessionPolicy::lateConfirmText));
        ctx.sessions().run(*runId)->holds.startCall();
        turn.booked(*runId);
    }
    return std::nullopt;
}

std::optional<ToolResult> Tools::admit(const ToolEntry *entry, const CallArgs &call) {
    Context &ctx = *context_;
    const bool isActing = entry && entry->acting;
    if (isActing) {
        if (auto reason = ctx.control().pauseReason())
            return ToolResult::error(Control::pausedText(*reason));
    }
    // Names outside the table ask too: only an entry can say it needs no permissions.
    if ((!entry || entry->asksPermissions) && !permissionsAsked) {
        auto &d = ctx.desktop();
        const bool trusted = d.ax && d.ax->isTrusted(false);
        const bool capture = d.windows && d.windows->captureAccessGranted();
        if (!trusted || !capture) {
            permissionsAsked = true;
            if (d.ax) d.ax->isTrusted(true);
            if (d.windows) d.windows->requestCaptureAccess();
        }
    }
    if (isActing) ctx.presence().unattended = call.background && !call.runId();
    return std::nullopt;
}

const Tools::Handler &Tools::routeOf(const ToolEntry &entry, bool background) {
    return background && entry.background ? entry.background : entry.foreground;
}

std::optional<ToolResult> Tools::unrouted(const ToolEntry *entry, const std::string &tool,
                                          bool background) {
    if (entry && !entry->foregroundRefusal.empty() && !background)
        return ToolResult::error(entry->foregroundRefusal);
    if (!entry || !routeOf(*entry, background))
        return ToolResult::error("Unbekanntes Werkzeug: " + tool);
    return std::nullopt;
}

boost::asio::awaitable<ToolResult> Tools::call(std::string tool, Args args) {
    if (!args.is_object()) args = Args::object();
    if (auto refusal = depthRefusal(tool, args)) co_return std::move(*refusal);
    const CallArgs call = CallArgs::of(args);
    const std::string &agent = call.agent;
    // Most calls find their agent's turn free: no coroutine for the wait then.
    if (!turns.tryEnter(agent)) co_await turns.enter(agent);
    Context &ctx = *context_;
    CallTurnHold turn(turns, ctx.sessions(), agent, alive_);

    const ToolEntry *entry = table_.find(tool);
    if (auto refusal = book(entry, call, turn)) co_return std::move(*refusal);

    auto &visible = ctx.visibleSessions();
    if (visible.active()) {
        std::optional<std::int32_t> appPid;
        if (auto name = argString(args, "app"); name && !name->empty())
            if (auto app = findApp(ctx, *name)) appPid = app->pid;
        co_await visible.observeCall(appPid, agent, entry && entry->targetsLastApp);
        // Routes may have been added while the call waited.
        entry = table_.find(tool);
    }

    // Every call gets its one answer, also when a tool fails unexpectedly.
    try {
        if (auto refusal = admit(entry, call)) co_return std::move(*refusal);
        if (args.contains("_agentAvatar")) co_await ctx.presence().registerLook(args);
        if (auto refusal = unrouted(entry, tool, call.background)) co_return std::move(*refusal);
        // Routed here rather than in a coroutine of its own: one frame less on every call.
        co_return co_await routeOf(*entry, call.background)(*this, args);
    } catch (const std::exception &e) {
        core::helperLog("werkzeug", tool + ": " + e.what());
    } catch (...) {
        core::helperLog("werkzeug", tool + ": unbekannter Fehler");
    }
    co_return ToolResult::error(internalErrorText(tool));
}

std::optional<ToolResult> Tools::callAtOnce(const std::string &tool, const Args &args) {
    const ToolEntry *entry = table_.find(tool);
    // Only a tool that never waits, and only when nothing on the call's way would wait: its
    // turn is free, no visible session watches, no look is to be registered. Otherwise nothing
    // has been done yet and call() serves it.
    if (!entry || !entry->immediate || !args.is_object() || args.contains("_agentAvatar"))
        return std::nullopt;
    Context &ctx = *context_;
    if (ctx.visibleSessions().active()) return std::nullopt;
    if (auto refusal = depthRefusal(tool, args)) return refusal;
    const CallArgs call = CallArgs::of(args);
    if (!turns.tryEnter(call.agent)) return std::nullopt;
    CallTurnHold turn(turns, ctx.sessions(), call.agent, alive_);
    if (auto refusal = book(entry, call, turn)) return refusal;
    try {
        if (auto refusal = admit(entry, call)) return refusal;
        if (auto refusal = unrouted(entry, tool, call.background)) return refusal;
        return entry->immediate(*this, args);
    } catch (const std::exception &e) {
        core::helperLog("werkzeug", tool + ": " + e.what());
    } catch (...) {
        core::helperLog("werkzeug", tool + ": unbekannter Fehler");
    }
    return ToolResult::error(internalErrorText(tool));
}

} // namespace tarn::helper
