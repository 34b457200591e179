#include "helper/spine/Tools.h"

#include "core/AppLists.h"
#include "core/UnicodeText.h"
#include "helper/spine/AX.h"
#include "helper/spine/BundleInfo.h"
#include "helper/spine/Control.h"
#include "helper/spine/Env.h"
#include "helper/spine/Presence.h"
#include "helper/spine/Sessions.h"
#include "helper/spine/VisibleSession.h"

namespace tarn::helper {

std::optional<std::string> argString(const Args &args, const char *key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

Tools::Tools(platform::Scheduler &scheduler) : turns(scheduler.io()), scheduler_(scheduler) {}

const std::set<std::string> &Tools::acting() {
    static const std::set<std::string> names{"click",      "type",      "key",      "scroll",
                                             "drag",       "ui_action", "open_app", "clipboard",
                                             "automation", "shell"};
    return names;
}

const std::set<std::string> &Tools::targetsLastApp() {
    static const std::set<std::string> names{"click", "type", "key", "scroll", "drag", "ui_action"};
    return names;
}

void Tools::setRoute(const std::string &tool, Route route) {
    routes_[tool] = std::move(route);
}

boost::asio::awaitable<ToolResult> Tools::call(std::string tool, Args args) {
    if (!args.is_object()) args = Args::object();
    const std::string agent = argString(args, "_agent").value_or("");
    co_await turns.enter(agent);

    std::optional<std::string> runId = argString(args, "_run");
    if (runId && runId->empty()) runId.reset();
    bool booked = false;
    if (runId) {
        static const std::set<std::string> confirmable{"type", "key", "ui_action", "click"};
        const bool confirmed = args.contains("_confirmed");
        if (confirmable.count(tool) &&
            core::SessionPolicy::lateConfirmAbort(Sessions::shared().exists(*runId), confirmed)) {
            turns.leave(agent);
            co_return ToolResult::error(std::string(core::SessionPolicy::lateConfirmText));
        }
        Sessions::shared().run(*runId)->holds.startCall();
        booked = true;
    }

    auto &visible = VisibleSessions::shared();
    if (visible.active()) {
        std::optional<std::int32_t> appPid;
        if (auto name = argString(args, "app"); name && !name->empty())
            if (auto app = findApp(*name)) appPid = app->pid;
        co_await visible.observeCall(appPid, agent, targetsLastApp().count(tool) > 0);
    }

    ToolResult result;
    try {
        result = co_await dispatch(tool, args);
    } catch (const std::exception &) {
        // Every call gets its one answer, also when a tool fails unexpectedly.
        result = ToolResult::error("Interner Fehler bei „" + tool +
                                   "“ — der Schritt wurde nicht ausgeführt.");
    }
    if (booked) Sessions::shared().callEnded(*runId);
    turns.leave(agent);
    co_return result;
}

boost::asio::awaitable<ToolResult> Tools::dispatch(const std::string &tool, const Args &args) {
    const bool isActing = acting().count(tool) > 0;
    if (isActing) {
        if (auto reason = Control::shared().pauseReason())
            co_return ToolResult::error("Pausiert (" + *reason + "). Weiter in Tarnd.");
    }
    if (tool != "installed_apps" && !permissionsAsked) {
        auto &d = desktop();
        const bool trusted = d.ax && d.ax->isTrusted(false);
        const bool capture = d.windows && d.windows->captureAccessGranted();
        if (!trusted || !capture) {
            permissionsAsked = true;
            if (d.ax) d.ax->isTrusted(true);
            if (d.windows) d.windows->requestCaptureAccess();
        }
    }
    const bool background = argString(args, "_mode") == std::optional<std::string>("background");
    if (isActing) {
        auto run = argString(args, "_run");
        Presence::shared().unattended = background && (!run || run->empty());
    }
    if (args.contains("_agentAvatar")) Presence::shared().registerLook(args);

    if (tool == "drag" && !background)
        co_return ToolResult::error("Ziehen geht nur mit einem Tarnd, das im Hintergrund bedient.");
    auto it = routes_.find(tool);
    if (it == routes_.end()) co_return ToolResult::error("Unbekanntes Werkzeug: " + tool);
    const Handler &handler =
        background && it->second.background ? it->second.background : it->second.foreground;
    if (!handler) co_return ToolResult::error("Unbekanntes Werkzeug: " + tool);
    co_return co_await handler(*this, args);
}

std::optional<std::string> bundleFileStem(const std::optional<std::string> &bundlePath) {
    if (!bundlePath || bundlePath->empty()) return std::nullopt;
    std::string path = *bundlePath;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    auto slash = path.rfind('/');
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    auto dot = file.rfind('.');
    if (dot != std::string::npos && dot > 0) file.resize(dot);
    if (file.empty()) return std::nullopt;
    return file;
}

std::vector<std::string> Tools::appNames(const platform::RunningApp &app) {
    std::vector<std::string> names;
    if (app.localizedName) names.push_back(core::lowercased(*app.localizedName));
    if (auto stem = bundleFileStem(app.bundlePath)) names.push_back(core::lowercased(*stem));
    if (app.bundleId) names.push_back(core::lowercased(*app.bundleId));
    return names;
}

std::optional<platform::RunningApp> Tools::findApp(const std::string &name) {
    auto *ws = desktop().workspace;
    // Every name contains the empty one: without this an empty name would pick an arbitrary app.
    if (!ws || name.empty()) return std::nullopt;
    const std::string wanted = core::lowercased(name);
    std::vector<platform::RunningApp> regular;
    for (auto &app : ws->runningApplications())
        if (app.policy == platform::ActivationPolicy::Regular) regular.push_back(std::move(app));
    for (const auto &app : regular) {
        auto names = appNames(app);
        if (std::find(names.begin(), names.end(), wanted) != names.end()) return app;
    }
    for (const auto &app : regular)
        if (app.localizedName &&
            core::lowercased(*app.localizedName).find(wanted) != std::string::npos)
            return app;
    return std::nullopt;
}

bool isBlocked(const platform::RunningApp &app) {
    if (auto *p = desktop().processes; p && app.pid == p->parentPid()) return true;
    if (core::BLOCKED_BUNDLES.contains(app.bundleId.value_or(""))) return true;
    if (app.localizedName && core::BLOCKED_NAMES.contains(core::lowercased(*app.localizedName)))
        return true;
    if (auto stem = bundleFileStem(app.bundlePath);
        stem && core::BLOCKED_NAMES.contains(core::lowercased(*stem)))
        return true;
    return false;
}

bool isExplicitOnly(const std::optional<std::string> &bundleId,
                    const std::optional<std::string> &bundlePath,
                    const std::vector<std::string> &names) {
    std::vector<std::string> frameworks, executables;
    if (bundlePath) {
        frameworks = BundleInfo::of(*bundlePath).frameworks;
        executables = BundleInfo::executables(*bundlePath);
    }
    return core::isExplicitOnlyApp(bundleId, names, frameworks, executables);
}

bool isExplicitOnly(const platform::RunningApp &app) {
    std::vector<std::string> names;
    if (app.localizedName) names.push_back(*app.localizedName);
    if (auto stem = bundleFileStem(app.bundlePath)) names.push_back(*stem);
    return isExplicitOnly(app.bundleId, app.bundlePath, names);
}

bool isTerminal(const std::optional<platform::RunningApp> &app) {
    if (!app) return false;
    if (core::TERMINAL_BUNDLES.contains(app->bundleId.value_or(""))) return true;
    return core::TERMINAL_NAMES.contains(core::lowercased(app->localizedName.value_or("")));
}

bool isTarnTitled(const platform::Element &el) {
    auto title = AX::string(el, platform::axattr::Title);
    return title && core::isTarnWindowTitle(*title);
}

bool showsTarn(const platform::RunningApp &app) {
    auto *a = desktop().ax;
    if (!a) return false;
    auto window = AX::element(a->application(app.pid), platform::axattr::FocusedWindow);
    return window && isTarnTitled(*window);
}

} // namespace tarn::helper
