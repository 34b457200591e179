// How the node connection meets the rest of the helper in the running process.

#include "helper/app/Wiring.h"

#include "helper/link/Connection.h"
#include "helper/spine/Context.h"
#include "helper/spine/Control.h"
#include "helper/spine/Presence.h"
#include "helper/spine/ScreenLock.h"
#include "helper/spine/Tools.h"

#include <unistd.h>

#include <cstdlib>

namespace tarn::helper {

namespace {

std::optional<std::string> envValue(const char *name) {
    if (const char *v = std::getenv(name)) return std::string(v);
    return std::nullopt;
}

nlohmann::ordered_json helperState(Context &ctx) {
    auto &d = ctx.desktop();
    // Both permissions are read without any prompt, accessibility first.
    bool ax = d.ax && d.ax->isTrusted(false);
    bool screen = d.windows && d.windows->captureAccessGranted();

    auto &control = ctx.control();
    auto reason = control.pauseReason();
    auto activity = control.activity();
    return stateSnapshot(ax, screen, screenIsLocked(d.windows), reason, activity,
                         control.pauseReason());
}

} // namespace

std::shared_ptr<NodeConnection> connectHelper(Tools &tools, std::function<void(int status)> exit,
                                              SocketFactory sockets,
                                              std::function<bool()> parentGone) {
    auto &scheduler = tools.scheduler();
    Context &ctx = tools.context();
    NodeConnection::Services s;
    s.sockets = sockets ? std::move(sockets) : beastSockets(scheduler.io());
    s.tools = tools.table().announced();
    // The call's coroutine takes the name and arguments into its own frame.
    s.call = [&tools](std::string tool, Args args) {
        return tools.call(std::move(tool), std::move(args));
    };
    s.callAtOnce = [&tools](const std::string &tool, const Args &args) {
        return tools.callAtOnce(tool, args);
    };
    s.control = [&ctx](const std::string &action, const std::optional<std::string> &run) {
        ctx.control().control(action, run);
    };
    s.state = [&ctx] { return helperState(ctx); };
    s.hookChange = [&ctx](std::function<void()> hook) { ctx.control().onChange = std::move(hook); };
    s.avatarKnown = [&avatars = tools.context().avatars()](const std::string &key) {
        return avatars.knownOrRejected(key);
    };
    // The parent that started us; once we are someone else's child it is gone, whether the
    // orphan went to init or to a sub-reaper.
    pid_t parent = ::getppid();
    s.parentGone =
        parentGone ? std::move(parentGone) : [parent, processes = ctx.desktop().processes] {
            if (processes && processes->parentPid() == 1) return true;
            return ::getppid() != parent;
        };
    s.exit = std::move(exit);
    NodeConnection::Environment env;
    if (auto *files = ctx.desktop().files) {
        env.nodeDirEnv = files->nodeDir();
        env.tokenFileEnv = files->tokenFiles();
        env.home = files->home();
    } else {
        env.home = envValue("HOME").value_or("");
    }
    return NodeConnection::create(scheduler, std::move(s), std::move(env));
}

} // namespace tarn::helper
