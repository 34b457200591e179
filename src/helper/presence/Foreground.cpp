#include "helper/presence/Foreground.h"

#include "core/Log.h"
#include "core/Stores.h"
#include "core/TapGate.h"
#include "helper/presence/FrontKeeper.h"
#include "helper/reading/OffSpace.h"
#include "helper/spine/AX.h"
#include "helper/spine/AppMessagePool.h"
#include "helper/spine/Apps.h"
#include "helper/spine/Context.h"
#include "helper/spine/Control.h"
#include "helper/spine/Presence.h"
#include "helper/spine/Texts.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace tarn::helper::presence {

namespace asio = boost::asio;
using platform::RunningApp;

namespace {

constexpr int maxWaitSeconds = static_cast<int>(core::QuietGate::maxWait);

// The app as the workspace sees it now; the caller's copy is only a snapshot.
std::optional<RunningApp> appNow(platform::Workspace *ws, std::int32_t pid) {
    return ws ? ws->application(pid) : std::nullopt;
}
bool isActive(platform::Workspace *ws, std::int32_t pid) {
    return isFrontApp(ws, pid);
}
bool hasTerminated(platform::Workspace *ws, std::int32_t pid) {
    auto a = appNow(ws, pid);
    return !a || a->terminated;
}

// Opens the app's bundle and resumes once the workspace answered; the answer itself does not
// matter, the callers poll whether the app came. Kept out of the coroutines: GCC 12 mishandles
// capturing lambdas inside co_await.
asio::awaitable<void> open(platform::Workspace *ws, boost::asio::io_context &io, std::string path,
                           platform::OpenConfiguration config) {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [ws, &io, path = std::move(path), config = std::move(config)](auto handler) {
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            if (!ws) {
                asio::post(io, [h]() mutable { (*h)(); });
                return;
            }
            ws->openApplication(
                path, config, [h, &io](auto, auto) { asio::post(io, [h]() mutable { (*h)(); }); });
        },
        asio::use_awaitable);
}

// Asks the user's app to take the front, on the app-message workers: his app may keep the message
// waiting for its time-out, and the main loop serves the stop meanwhile. The give-back goes on
// after a stop: it hands the user his app, it does not act on the agent's. Not a coroutine: the
// job is handed over as it is made.
asio::awaitable<void> frontmostOffMain(Context &ctx, platform::Accessibility *ax,
                                       std::int32_t pid) {
    return platform::offMain(ctx.scheduler(), appMessagePool(ctx), ctx.jobs(), [ax, pid] {
        auto el = ax->application(pid);
        ax->setMessagingTimeout(el, 0.25);
        ax->setAttribute(el, platform::axattr::Frontmost, true);
    });
}

// Raises the user's focused (else main) window on the app-message workers: his app may keep the
// messages waiting. Right before the raise it asks again that his app is still the active one and
// that no stop or pause latched meanwhile; none when it did not get that far. Not a coroutine:
// the job is handed over as it is made.
asio::awaitable<std::optional<bool>> raiseOffMain(Context &ctx, platform::Accessibility *ax,
                                                  platform::Workspace *ws, std::int32_t pid) {
    return platform::offMain(ctx.scheduler(), appMessagePool(ctx), ctx.jobs(),
                             [ax, ws, control = &ctx.control(), pid]() -> std::optional<bool> {
                                 const AXWith read{ax};
                                 auto el = ax->application(pid);
                                 auto window = read.element(el, platform::axattr::FocusedWindow);
                                 if (!window)
                                     window = read.element(el, platform::axattr::MainWindow);
                                 if (!window || control->pauseReason() || !isActive(ws, pid))
                                     return std::nullopt;
                                 return ax->performAction(*window, platform::axaction::Raise) ==
                                        platform::axerr::Success;
                             });
}

platform::OpenConfiguration activating(bool prompts) {
    platform::OpenConfiguration c;
    c.activates = true;
    c.addsToRecentItems = false;
    c.promptsUserIfNeeded = prompts;
    return c;
}

// Switches the cursor's pausing state off on a way out, when this call switched it on. The
// cursor is asked of the context each time: the real one may replace a stand-in during a wait.
void endPausing(Context &ctx, bool quietPausing, bool spacePausing) {
    if (quietPausing || spacePausing) ctx.cursor().setPausing(false);
}

// Hands the front back through the keeper; true without a hold (nothing to give back).
asio::awaitable<bool> giveFrontBack(FrontKeeper &keeper, std::optional<FrontKeeper::Id> hold) {
    if (!hold) co_return true;
    co_return co_await keeper.giveBack(*hold, core::TapGate::hardCap);
}

ToolResult notForward(const std::string &name, const std::string &what) {
    core::helperLog("vorn", name + " kam nicht nach vorn (" + what + ")");
    return ToolResult::error(name + " kam nicht nach vorn — " + what + " nicht ausgeführt.");
}

} // namespace

asio::awaitable<std::optional<std::string>> Foreground::waitQuiet(Context &ctx, std::string what,
                                                                  std::optional<App> app) {
    auto &control = ctx.control();
    auto &scheduler = ctx.scheduler();
    auto *ws = ctx.desktop().workspace;
    const double deadline = scheduler.now() + core::QuietGate::maxWait;
    bool quietTold = false, quietPausing = false, spaceTold = false, spacePausing = false;
    const std::string name = app ? nameInText(*app) : std::string();
    for (;;) {
        if (auto reason = control.pauseReason()) {
            endPausing(ctx, quietPausing, spacePausing);
            co_return pausedAbortText(*reason);
        }
        if (app) {
            auto now = appNow(ws, app->pid);
            bool elsewhere = false;
            if (now && !now->terminated)
                elsewhere = co_await OffSpace::onlyOnOtherSpaceOffMain(ctx, *now);
            if (auto reason = control.pauseReason()) {
                endPausing(ctx, quietPausing, spacePausing);
                co_return pausedAbortText(*reason);
            }
            if (elsewhere) {
                if (scheduler.now() > deadline) {
                    core::helperLog("tor", what + ": " + name + " seit " +
                                               std::to_string(maxWaitSeconds) +
                                               " s nur auf einem anderen Schreibtisch — abgelehnt");
                    endPausing(ctx, quietPausing, spacePausing);
                    co_return what + " müsste " + name +
                        " nach vorn holen — das hieße einen Schreibtisch-Wechsel, während dein "
                        "Mensch woanders arbeitet (z. B. in einer App im Vollbild). Tarnd macht "
                        "das nicht. Nimm einen Weg im Hintergrund (locate, ui_action, click auf "
                        "einen Knopf, type ins Feld) oder versuch es später.";
                }
                if (!spaceTold) {
                    core::helperLog("tor", what + ": " + name +
                                               " liegt nur auf einem anderen Schreibtisch — "
                                               "warte, bis es auf deinem ist");
                    ctx.cursor().setPausing(true);
                    spaceTold = spacePausing = true;
                }
                co_await scheduler.sleep(0.5);
                continue;
            }
        }
        const double now = scheduler.now();
        const double remaining = core::QuietGate::remaining(control.lastUserAction, now);
        if (remaining <= 0) {
            if (quietPausing) core::helperLog("tor", what + ": Pause erkannt — weiter");
            endPausing(ctx, quietPausing, spacePausing);
            co_return std::nullopt;
        }
        if (now + remaining > deadline) {
            core::helperLog("tor", what + ": " + std::to_string(maxWaitSeconds) +
                                       " s keine Pause — abgelehnt");
            endPausing(ctx, quietPausing, spacePausing);
            co_return "Dein Mensch arbeitet seit " + std::to_string(maxWaitSeconds) +
                " s ohne Pause. " + what +
                " müsste kurz nach vorn — versuch es später erneut, oder nimm einen Weg im "
                "Hintergrund (locate, ui_action, click auf einen Knopf). Nie die App auf anderem "
                "Weg nach vorn holen.";
        }
        if (!quietTold) {
            core::helperLog("tor", what + ": warte auf eine Pause (2 s ohne Taste/Klick)");
            ctx.cursor().setPausing(true);
            quietPausing = true;
        }
        quietTold = true;
        // Whole nanoseconds, as the platform's task sleep takes them.
        const double nanos = std::floor(std::min(remaining, 0.5) * 1e9) + 30'000'000.0;
        co_await scheduler.sleep(nanos / 1e9);
    }
}

asio::awaitable<bool> Foreground::giveBack(Context &ctx, App previous, App app,
                                           std::function<bool()> userChose,
                                           std::function<void()> asked) {
    auto &scheduler = ctx.scheduler();
    auto *ws = ctx.desktop().workspace;
    if (!ws || hasTerminated(ws, previous.pid)) co_return false;
    if (isActive(ws, previous.pid)) co_return true;
    auto front = ws->frontmostApplication();
    if (!front || front->pid != app.pid) co_return false;
    auto chose = [&] { return userChose && userChose(); };

    if (asked) asked();
    if (auto *ax = ctx.desktop().ax) co_await frontmostOffMain(ctx, ax, previous.pid);
    for (int i = 0; i < 15 && !isActive(ws, previous.pid); ++i)
        co_await scheduler.sleep(0.020);
    // The first request may not have worked yet: what the user did meanwhile stands.
    if (!isActive(ws, previous.pid) && previous.bundlePath && !chose()) {
        if (asked) asked();
        co_await open(ws, scheduler.io(), *previous.bundlePath, activating(true));
        for (int i = 0; i < 20 && !isActive(ws, previous.pid); ++i)
            co_await scheduler.sleep(0.025);
    }
    co_return isActive(ws, previous.pid);
}

asio::awaitable<void> Foreground::keepOnTop(Context &ctx, App previous, App app) {
    auto *ws = ctx.desktop().workspace;
    if (!isActive(ws, previous.pid) || ctx.control().pauseReason()) co_return;
    auto *server = ctx.desktop().windows;
    auto *ax = ctx.desktop().ax;
    if (!server || !ax) co_return;
    namespace wl = platform::winlist;
    auto listed = server->copyWindowInfo(wl::OnScreenOnly | wl::ExcludeDesktopElements, 0);
    std::vector<const platform::WindowInfo *> kept;
    if (listed)
        for (const auto &w : *listed)
            if (w.layer && *w.layer == 0) kept.push_back(&w);

    auto mine = std::find_if(kept.begin(), kept.end(),
                             [&](const auto *w) { return w->ownerPid == previous.pid; });
    if (mine == kept.end()) co_return;
    const platform::Rect frame = (*mine)->bounds.value_or(platform::Rect{});
    const bool covered = std::any_of(kept.begin(), mine, [&](const auto *w) {
        return w->ownerPid == app.pid && w->bounds.value_or(platform::Rect{}).intersects(frame);
    });
    if (!covered) co_return;
    const auto raised = co_await raiseOffMain(ctx, ax, ws, previous.pid);
    if (!raised) co_return;
    core::helperLog("vorn", "Fenster von " + nameInText(app, {.fallback = "?"}) +
                                " lag über deinem — " + nameInText(previous, {.fallback = "?"}) +
                                " wieder oben: " + (*raised ? "true" : "false"));
}

asio::awaitable<ToolResult> Foreground::brief(Context &ctx, App app, std::string what,
                                              SpaceAnswer space, Body body) {
    auto &scheduler = ctx.scheduler();
    auto *ws = ctx.desktop().workspace;
    const std::string name = nameInText(app);
    if (space) {
        const bool elsewhere =
            co_await OffSpace::onlyOnOtherSpaceOffMain(ctx, appNow(ws, app.pid).value_or(app));
        if (auto reason = ctx.control().pauseReason())
            co_return ToolResult::error(pausedAbortText(*reason));
        if (elsewhere)
            if (auto answer = space()) co_return std::move(*answer);
    }
    if (auto refusal = co_await waitQuiet(ctx, what, app)) co_return ToolResult::error(*refusal);

    ctx.foregroundWatch().unwatch(app.pid);

    std::optional<RunningApp> previous = ws ? ws->frontmostApplication() : std::nullopt;
    const bool wasActive = isActive(ws, app.pid);
    const bool wasHidden = appNow(ws, app.pid).value_or(app).hidden;
    const double start = scheduler.now();

    const Control &control = ctx.control();
    auto &keeper = FrontKeeper::of(ctx);
    // Every request for the app goes through the keeper: after this step it never keeps the
    // front against the user, also when the request lands late.
    std::optional<FrontKeeper::Id> hold;
    if (!wasActive && previous && previous->pid != app.pid)
        hold = keeper.ask(app, *previous, wasHidden);
    if (!wasActive && !isActive(ws, app.pid)) {
        if (!app.bundlePath) {
            if (hold) keeper.release(*hold);
            co_return notForward(name, what);
        }
        co_await open(ws, scheduler.io(), *app.bundlePath, activating(false));
        for (int i = 0; i < 30 && !isActive(ws, app.pid); ++i) {
            if (control.pauseReason()) break;
            co_await scheduler.sleep(0.050);
        }
        if (!isActive(ws, app.pid)) {
            // The request may still land: the keeper holds the app back after this answer.
            if (hold) keeper.letGo(*hold);
            if (auto reason = control.pauseReason())
                co_return ToolResult::error(pausedAbortText(*reason));
            co_return notForward(name, what);
        }
    }

    if (auto reason = control.pauseReason()) {
        co_await giveFrontBack(keeper, hold);
        co_return ToolResult::error(pausedAbortText(*reason));
    }

    ToolResult result = co_await body();
    if (wasActive) co_return result;

    const bool back = co_await giveFrontBack(keeper, hold);

    std::string note = "Kurz im Vordergrund: " + what + " in " + name;
    if (previous) {
        const std::string p = nameInText(*previous, {.fallback = "deine App"});
        note += back ? " — danach " + p + " zurück" : " — " + p + " kam nicht zurück";
    }
    result.content.push_back(ToolResult::textItem(note));
    result.foreground = note;
    const auto ms = static_cast<long long>((scheduler.now() - start) * 1000.0);
    core::helperLog("vorn", note + " (" + std::to_string(ms) + " ms)");
    co_return result;
}

asio::awaitable<bool> Foreground::bringForward(platform::Scheduler &scheduler,
                                               platform::Workspace *ws, App app,
                                               std::function<bool()> stop) {
    if (isActive(ws, app.pid)) co_return true;
    if (!app.bundlePath) co_return false;
    if (stop && stop()) co_return false;
    co_await open(ws, scheduler.io(), *app.bundlePath, activating(false));
    for (int i = 0; i < 30 && !isActive(ws, app.pid); ++i) {
        if (stop && stop()) break;
        co_await scheduler.sleep(0.050);
    }
    co_return isActive(ws, app.pid);
}

} // namespace tarn::helper::presence
