/*
 * Deals with an app whose windows lie only on another Space, first by asking the user, then by
 * waiting. A step goes through spaceAsk, which either lets it pass or returns the card built by
 * spaceCard. Once that card is confirmed, waitOnThisSpace polls the window list until the app has
 * arrived or the wait must end, and openAfterSpace adds a second poll for readable content. Each
 * co_await lets other work run on the main thread, so app state and the pause are read again
 * afterwards.
 */
#include "helper/relaunch/SpaceCards.h"

#include "core/Log.h"
#include "core/SpaceCard.h"
#include "helper/operate/Approvals.h"
#include "helper/reading/OffSpace.h"
#include "helper/relaunch/AppFacts.h"
#include "helper/relaunch/ContentState.h"
#include "helper/relaunch/Decision.h"
#include "helper/spine/Control.h"
#include "helper/spine/Sessions.h"
#include "helper/spine/Texts.h"
#include "helper/spine/Tools.h"

namespace tarn::helper {

namespace asio = boost::asio;

namespace {
// Asks the workspace anew, because the RunningApp the callers hold is a snapshot from before their
// waits. Without a workspace the app counts as not running.
bool running(Context &ctx, std::int32_t pid) {
    auto *ws = ctx.desktop().workspace;
    auto now = ws ? ws->application(pid) : std::nullopt;
    return now && !now->terminated;
}
} // namespace

std::optional<ToolResult> spaceAsk(Tools &tools, const platform::RunningApp &app,
                                   const CallArgs &call, const std::string &step) {
    const std::string bundle = app.bundleId.value_or("");
    // Comes first, so that a call whose card was confirmed passes instead of getting a second
    // card. The signature must be built from the same bundle, pid and step as in spaceCard, or the
    // confirmation would not match.
    if (confirmedApproval(tools, call, core::SpaceCard::signature(bundle, app.pid, step)))
        return std::nullopt;
    if (bundle.empty()) return std::nullopt;
    // A nonce that confirmed something else: no new card for this call.
    if (core::SpaceCard::mayAsk(call.shows("space"), call.confirmed, false))
        return spaceCard(tools, app, call, step);
    return std::nullopt;
}

ToolResult spaceCard(Tools &tools, const platform::RunningApp &app, const CallArgs &call,
                     const std::string &step) {
    const std::string name = nameInText(app, {.bundleId = true});
    const std::string bundle = app.bundleId.value_or("");
    // Only the step's kind: a typing step's name carries the typed text.
    core::helperLog("schreibtisch", name +
                                        " liegt nur auf einem anderen Schreibtisch — Karte statt "
                                        "still zu warten (" +
                                        step.substr(0, step.find('|')) + ")");
    // The pid and the step are part of the signature: a confirmation given for one process or one
    // step does not cover another.
    return kindApproval(tools, call, "space", bundle,
                        core::SpaceCard::signature(bundle, app.pid, step),
                        core::SpaceCard::title(name), core::SpaceCard::detail(name));
}

asio::awaitable<std::optional<std::string>> waitOnThisSpace(Context &ctx,
                                                            platform::RunningApp app) {
    const std::string name = nameInText(app);
    auto &sched = ctx.scheduler();
    // Set once for the whole wait, so slow window reads use up the same 120 s instead of extending
    // it.
    const double deadline = sched.now() + SpaceWait::limit;
    auto *ws = ctx.desktop().workspace;
    for (bool first = true;; first = false) {
        // A quit app has no windows either: it is an error, never "there".
        auto now = ws ? ws->application(app.pid) : std::nullopt;
        if (!now || now->terminated) co_return name + " läuft nicht mehr.";
        auto windows = OffSpace::cgWindows(ctx.desktop(), app.pid);
        // No windows at all means none lies on another Space, so there is nothing to wait for.
        if (windows.empty()) co_return std::nullopt;
        // One window on screen is enough; the others may stay on their Space.
        for (const auto &w : windows)
            if (w.onScreen) co_return std::nullopt;
        // A hidden app has no window on screen on any Space, so waiting for one would run to the
        // limit.
        if (now->hidden) co_return std::nullopt;
        // Asked after the cheaper tests, since it suspends. The user may pause meanwhile, so the
        // pause is checked next and wins over the minimized answer.
        const bool minimized = co_await allMinimizedOffMain(ctx, app.pid);
        if (auto reason = ctx.control().pauseReason()) co_return pausedAbortText(*reason);
        if (minimized) co_return std::nullopt;
        // Tested after the window checks, so an app that arrives during the last sleep is still
        // accepted even if the limit has just passed.
        if (sched.now() > deadline) {
            core::helperLog("schreibtisch", name + ": nach „Ist da“ " +
                                                std::to_string(int(SpaceWait::limit)) +
                                                " s weiter nur auf einem anderen Schreibtisch");
            co_return name + " liegt weiter nur auf einem anderen Schreibtisch — Tarnd wechselt "
                             "nie selbst dorthin. Versuch es später noch einmal.";
        }
        if (first)
            core::helperLog("schreibtisch", name + ": warte, bis es auf deinem Schreibtisch ist");
        co_await sched.sleep(SpaceWait::poll);
    }
}

asio::awaitable<ToolResult> openAfterSpace(Context &ctx, platform::RunningApp app, CallArgs call) {
    const std::string name = nameInText(app, {.bundleId = true});
    if (auto refused = co_await waitOnThisSpace(ctx, app)) co_return ToolResult::error(*refused);
    // Set once the app has arrived and before the content wait, so the run knows its app even if
    // no content shows up. A refused wait leaves lastApp as it was.
    ctx.sessions().run(call.run.value_or(""))->lastApp = app;

    auto &sched = ctx.scheduler();
    const double deadline = sched.now() + SpaceWait::contentWait;
    while (sched.now() < deadline) {
        if (ctx.control().pauseReason() || !running(ctx, app.pid)) break;
        auto state = co_await contentSnapshot(ctx, app.pid, true);
        if (state == core::ContentState::content) {
            // The snapshot suspends, so a pause may have come since the check at the top of the
            // loop; it takes precedence over the content found.
            if (auto reason = ctx.control().pauseReason())
                co_return ToolResult::error(pausedAbortText(*reason));
            co_return ToolResult::text(
                name + " ist jetzt auf dem Schreibtisch deines Menschen und zeigt Inhalt — locate "
                       "findet ihn. Im Hintergrund weiter (nicht nach vorn geholt).");
        }
        co_await sched.sleep(SpaceWait::poll);
    }
    // Reached by the break as well as by the timeout. A pause must end as an error and not be
    // reported as missing content.
    if (auto reason = ctx.control().pauseReason())
        co_return ToolResult::error(pausedAbortText(*reason));
    co_return ToolResult::text(name + " ist da, zeigt aber noch keinen Inhalt. " +
                               visibleHint(name, call));
}

} // namespace tarn::helper
