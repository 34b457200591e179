/*
 * Brings an app forward for an agent, or starts it if it is not running. The asked name must first
 * pass the agent's app list. A running app then goes through the shared gate and is activated;
 * otherwise the application folders are searched, and the bundle found is held against the block
 * lists and the explicit-only rule before it is launched. The launch reports through a callback,
 * which fills a shared box and then resumes the waiting coroutine.
 */
#include "helper/operate/OpenApp.h"

#include "core/AppGate.h"
#include "core/AppLists.h"
#include "core/UnicodeText.h"
#include "helper/operate/AppLink.h"
#include "helper/operate/Gate.h"
#include "helper/operate/Steps.h"
#include "helper/spine/Apps.h"
#include "helper/spine/Context.h"
#include "helper/spine/Control.h"
#include "helper/spine/Texts.h"
#include "helper/spine/Tools.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <memory>

namespace tarn::helper {

namespace asio = boost::asio;

namespace {
// Every ".app" entry of the application folders, folder by folder, in listing order.
std::vector<std::string> candidates(const platform::Platform &d) {
    std::vector<std::string> folders{"/Applications", "/System/Applications",
                                     "/System/Applications/Utilities"};
    // The home folder comes last, so of two apps with the same name the one in a system-wide
    // folder is found first.
    if (d.files) folders.push_back(d.files->home() + "/Applications");
    std::vector<std::string> paths;
    // The empty list also protects installedApp, which uses its workspace pointer only inside the
    // loop over these paths or after a match.
    if (!d.workspace) return paths;
    for (const auto &folder : folders)
        if (auto entries = d.workspace->listFolder(folder))
            for (const auto &entry : *entries)
                if (entry.ends_with(".app")) paths.push_back(folder + "/" + entry);
    return paths;
}

// "/Applications/Notes.app" is cut after its last slash to "Notes.app" and then loses its
// extension; a path without a slash is taken whole.
std::string fileStem(const std::string &path) {
    auto slash = path.rfind('/');
    return withoutExtension(slash == std::string::npos ? path : path.substr(slash + 1));
}

// Kept out of the coroutine body: the initiation lambda must not sit inside a co_await.
} // namespace

// Gives the path of the first bundle whose file name or display name equals the asked name,
// ignoring case, or the refusal as an error result. Part of a name finds nothing.
core::Expected<std::string, ToolResult> installedApp(Context &ctx, const std::string &name,
                                                     const core::AppList &allowed) {
    platform::Platform &desk = ctx.desktop();
    auto *ws = desk.workspace;
    const std::string wanted = core::lowercased(name);
    std::optional<std::string> match;
    for (const auto &path : candidates(desk)) {
        if (core::lowercased(fileStem(path)) == wanted) {
            match = path;
            break;
        }
        // The bundle is read only when the file name does not match. Both tests run path by path,
        // so a display name in an earlier folder wins over a file name in a later one.
        if (auto facts = ws->bundle(path);
            facts && !facts->displayName.empty() &&
            core::lowercased(withoutExtension(facts->displayName)) == wanted) {
            match = path;
            break;
        }
    }
    if (!match)
        return core::unexpected(ToolResult::error(name + " ist auf diesem Mac nicht installiert."));

    // Read here again, since a match by file name leaves the loop without having read the bundle.
    const auto facts = ws->bundle(*match);
    const std::string bundleId = facts && facts->bundleId ? *facts->bundleId : "";
    const std::string base = core::lowercased(fileStem(*match));
    // The file name and the asked name can differ when the display name matched, so both are
    // checked. This comes before the agent's list, so listing an app does not lift a block.
    if (core::BLOCKED_BUNDLES.contains(bundleId) || core::BLOCKED_NAMES.contains(base) ||
        core::BLOCKED_NAMES.contains(wanted))
        return core::unexpected(ToolResult::error(name + " ist für Agenten gesperrt."));
    // Being listed under either name is enough and skips the explicit-only rule below.
    if (allowed.lists(wanted) || allowed.lists(base)) return *match;
    if (isExplicitOnly(ctx, bundleId.empty() ? std::nullopt : std::optional(bundleId), *match,
                       {base}))
        return core::unexpected(
            ToolResult::error(name + " gibt es nur, wenn sie einzeln in der App-Liste steht "
                                     "(Terminals, IDEs, Skript-Apps, Finder, Firefox, "
                                     "Thunderbird & Co.)."));
    return *match;
}

asio::awaitable<ToolResult> openApp(Tools &tools, const Args &args) {
    const auto name = argString(args, "app");
    if (!name || name->empty()) co_return ToolResult::error("app fehlt.");
    const CallArgs call = CallArgs::of(args);
    // Checked on the name alone, before it is looked up among running or installed apps.
    if (!call.allowedApps().admitsName(*name))
        co_return ToolResult::error(*name + " steht nicht in der App-Liste des Agenten.");

    auto *ws = tools.context().desktop().workspace;
    if (!ws) co_return ToolResult::error(*name + " ist auf diesem Mac nicht installiert.");
    if (auto running = findApp(tools.context(), *name)) {
        // The gate reads the app's window: an app that keeps it waiting holds a worker, and a
        // stop meanwhile leaves the app where it is.
        if (auto refused = co_await gateOffMain(tools.context(), running, call)) co_return *refused;
        if (auto reason = tools.context().control().pauseReason())
            co_return ToolResult::error(pausedAbortText(*reason));
        // Asked, not awaited: the app comes forward in its own time.
        ws->activate(running->pid);
        co_return ToolResult::text(running->localizedName.value_or(*name) + " ist vorn.");
    }

    auto found = installedApp(tools.context(), *name, call.allowedApps());
    if (!found) co_return found.error();
    // Shared with the launch callback, which writes the outcome that is read here after the wait.
    auto box = std::make_shared<AppLaunch>();
    // Created before the wait, so a pause that begins during the launch and is lifted again still
    // counts.
    const StopCheck stop(tools.context().control());
    const platform::OpenConfiguration config;
    co_await openApplication(tools.context(), *found, config, box);
    // A failed start is reported ahead of a pause, because the pause text below says that the app
    // was started.
    if (!box->app)
        co_return ToolResult::error(
            *name + " ließ sich nicht starten: " + box->error.value_or("unbekannter Fehler"));
    // The start was asked for before the stop and cannot be taken back; the agent hears both.
    if (auto reason = stop.reason())
        co_return ToolResult::error(pausedAbortText(*reason) + " " + *name +
                                    " war schon gestartet.");
    co_return ToolResult::text(*name + " gestartet.");
}

void registerOpenAppTool(Tools &tools) {
    tools.table().add({.name = "open_app",
                       .acting = true,
                       .helloPlace = 11,
                       .foreground = openApp,
                       .background = {}});
}

// Wraps the callback launch as an awaitable. The path, configuration and box are copied into the
// initiation, but ctx is held by reference and must outlive the launch. The workspace is used
// unchecked, so the caller must have made sure there is one, as openApp does.
asio::awaitable<void> openApplication(Context &ctx, const std::string &path,
                                      const platform::OpenConfiguration &config,
                                      std::shared_ptr<AppLaunch> box) {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&ctx, path, config, box](auto handler) {
            // The completion handler can only be moved; behind a shared pointer, the callback that
            // holds it can be copied.
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            auto &io = ctx.scheduler().io();
            ctx.desktop().workspace->openApplication(
                path, config,
                [box, h, &io](std::optional<platform::RunningApp> app,
                              std::optional<std::string> error) {
                    // The box is filled before the resumption is posted, so the coroutine finds
                    // the outcome there when it continues on the scheduler's io context.
                    box->app = std::move(app);
                    box->error = std::move(error);
                    // Resumed as its own step, also when the launch answers at once.
                    asio::post(io, [h] { std::move (*h)(); });
                });
        },
        asio::use_awaitable);
}

} // namespace tarn::helper
