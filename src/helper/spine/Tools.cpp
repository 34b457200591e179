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

namespace {
// Holds an agent's turn and its booking on a run; gives both back on every way out, unless
// the tools ended first (a call still pending when its helper went).
class CallTurn {
public:
    CallTurn(TurnTaker &turns, Sessions &sessions, std::string agent, std::weak_ptr<bool> alive)
        : turns_(turns), sessions_(sessions), agent_(std::move(agent)), alive_(std::move(alive)) {}
    ~CallTurn() {
        if (alive_.expired()) return;
        if (run_) sessions_.callEnded(*run_);
        turns_.leave(agent_);
    }
    CallTurn(const CallTurn &) = delete;
    CallTurn &operator=(const CallTurn &) = delete;
    void booked(std::string run) { run_ = std::move(run); }

private:
    TurnTaker &turns_;
    Sessions &sessions_;
    std::string agent_;
    std::weak_ptr<bool> alive_;
    std::optional<std::string> run_;
};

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
    table_.add(std::move(entry));
}

boost::asio::awaitable<ToolResult> Tools::call(std::string tool, Args args) {
    if (!args.is_object()) args = Args::object();
    // Copies and comparisons of the arguments recurse once per level: refuse before any is made.
    if (core::jsonDepth(args, maxArgsDepth) > maxArgsDepth)
        co_return ToolResult::error("Die Argumente von „" + tool + "“ sind tiefer als " +
                                    std::to_string(maxArgsDepth) +
                                    " Ebenen verschachtelt — nichts ausgeführt.");
    const CallArgs call = CallArgs::of(args);
    const std::string &agent = call.agent;
    // Most calls find their agent's turn free: no coroutine for the wait then.
    if (!turns.tryEnter(agent)) co_await turns.enter(agent);
    Context &ctx = *context_;
    CallTurn turn(turns, ctx.sessions(), agent, alive_);

    const ToolEntry *entry = table_.find(tool);
    if (const std::string *runId = call.runId()) {
        if (entry && entry->confirmable &&
            core::SessionPolicy::lateConfirmAbort(ctx.sessions().exists(*runId), call.confirmed))
            co_return ToolResult::error(std::string(core::SessionPolicy::lateConfirmText));
        ctx.sessions().run(*runId)->holds.startCall();
        turn.booked(*runId);
    }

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
        // Routed here rather than in a coroutine of its own: one frame less on every call.
        const bool isActing = entry && entry->acting;
        if (isActing) {
            if (auto reason = ctx.control().pauseReason())
                co_return ToolResult::error("Pausiert (" + *reason + "). Weiter in Tarnd.");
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
        const bool background = call.background;
        if (isActing) ctx.presence().unattended = background && !call.runId();
        if (args.contains("_agentAvatar")) co_await ctx.presence().registerLook(args);

        if (entry && !entry->foregroundRefusal.empty() && !background)
            co_return ToolResult::error(entry->foregroundRefusal);
        if (!entry) co_return ToolResult::error("Unbekanntes Werkzeug: " + tool);
        const Handler &handler =
            background && entry->background ? entry->background : entry->foreground;
        if (!handler) co_return ToolResult::error("Unbekanntes Werkzeug: " + tool);
        co_return co_await handler(*this, args);
    } catch (const std::exception &e) {
        core::helperLog("werkzeug", tool + ": " + e.what());
    } catch (...) {
        core::helperLog("werkzeug", tool + ": unbekannter Fehler");
    }
    co_return ToolResult::error(internalErrorText(tool));
}

} // namespace tarn::helper
