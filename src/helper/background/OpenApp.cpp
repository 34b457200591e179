/*
 * Answers open_app while leaving the app in the background. bgOpenApp first checks the agent's app
 * list, then either settles on a running copy or finds the installed one and launches it without
 * activation. Apps on the visible input path and explicit-only apps are handed to openApp with the
 * same arguments. On both branches the app is noted as the run's lastApp, and
 * registerBackgroundOpenApp hooks the function in as the background handler.
 */
#include "helper/background/OpenApp.h"

#include "core/AppGate.h"
#include "core/UnicodeText.h"
#include "helper/operate/AppLink.h"
#include "helper/operate/Gate.h"
#include "helper/operate/OpenApp.h"
#include "helper/relaunch/Relaunch.h"
#include "helper/spine/Apps.h"
#include "helper/spine/CallArgs.h"
#include "helper/spine/Control.h"
#include "helper/spine/Presence.h"
#include "helper/spine/Sessions.h"
#include "helper/spine/Texts.h"
#include "helper/spine/Tools.h"
#include "helper/spine/WindowList.h"
#include "helper/visible/InputPath.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <memory>

namespace tarn::helper {

namespace asio = boost::asio;

namespace {

// Seconds for which a freshly launched app is watched for coming to the front.
constexpr double openLaunchWatch = 3.0;

} // namespace

asio::awaitable<ToolResult> bgOpenApp(Tools &tools, const Args &args) {
    Context &ctx = tools.context();
    const auto name = argString(args, "app");
    if (!name || name->empty()) co_return ToolResult::error("app fehlt.");
    const CallArgs call = CallArgs::of(args);
    if (!call.allowedApps().admitsName(*name))
        co_return ToolResult::error(*name + " steht nicht in der App-Liste des Agenten.");
    auto *ws = ctx.desktop().workspace;
    if (!ws) co_return ToolResult::error(*name + " ist auf diesem Mac nicht installiert.");

    if (auto running = findApp(ctx, *name)) {
        // A refusal from the gate is already a finished result. The pause is asked afterwards
        // because the gate check awaits.
        if (auto refused = co_await gateOffMain(ctx, running, call)) co_return *refused;
        if (auto reason = ctx.control().pauseReason())
            co_return ToolResult::error(pausedAbortText(*reason));
        if (inputPath(ctx, *running, call, false) == core::InputPath::visible)
            co_return co_await openApp(tools, args);
        ctx.sessions().run(call.runKey())->lastApp = *running;
        // An answer here ends the call; an empty one means the running app can be used as it is.
        if (auto answer = co_await accessibleRelaunch(tools, *running, call)) co_return *answer;
        // An app can run without a window, and the text then tells the agent how to get one.
        const bool windows = !WindowList::windows(ctx.desktop(), running->pid, false).empty();
        co_return ToolResult::text(running->localizedName.value_or(*name) +
                                   " läuft — bleibt im Hintergrund (nicht nach vorn geholt)" +
                                   (windows ? "."
                                            : ". Sie hat kein Fenster — key cmd+n öffnet meist "
                                              "eins."));
    }

    auto found = installedApp(ctx, *name, call.allowedApps());
    if (!found) co_return found.error();
    const auto bundle = ws->bundle(*found);
    // Takes the name from the path: "/Applications/Foo 2.1.app" gives "Foo 2.1", as only the last
    // dot cuts. A leading dot does not count as an extension, and a path without a slash is used
    // whole.
    std::string stem = found->substr(found->rfind('/') + 1);
    if (auto dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
    if (isExplicitOnly(ctx, bundle ? bundle->bundleId : std::nullopt, *found, {stem}))
        co_return co_await openApp(tools, args);
    // Has to come before the plain launch: an answer means the start has already been dealt with.
    if (auto answer = co_await launchWithSwitchIfNeeded(tools, *found, *name, call))
        co_return *answer;

    // Read before the launch, because afterwards the new app might already be the frontmost one.
    const auto front = ws->frontmostApplication();
    platform::OpenConfiguration config;
    config.activates = false;
    config.addsToRecentItems = false;
    // Receives the outcome of the launch: the app, or an error text when there is none.
    auto box = std::make_shared<AppLaunch>();
    co_await openApplication(ctx, *found, config, box);
    if (!box->app)
        co_return ToolResult::error(*name + " ließ sich nicht starten: " +
                                    box->error.value_or("unbekannter Fehler"));
    ctx.sessions().run(call.runKey())->lastApp = *box->app;
    // An app can bring itself forward although activation was off. Nothing is watched when no app
    // was in front or when the launched one already was.
    if (front && front->pid != box->app->pid)
        ctx.foregroundWatch().watch(*box->app, front, ctx.scheduler().now(), openLaunchWatch);
    co_return ToolResult::text(*name + " gestartet — im Hintergrund.");
}

void registerBackgroundOpenApp(Tools &tools) {
    const auto *entry = tools.table().find("open_app");
    // setRoute gets both handlers, so the foreground one is carried over from the table; without
    // an entry it stays empty.
    Tools::Route route{entry ? entry->foreground : ToolEntry::Handler{}, bgOpenApp};
    tools.setRoute("open_app", std::move(route));
}

} // namespace tarn::helper
