// How the node connection meets the rest of the helper in the running process.

#include "helper/link/Connection.h"
#include "helper/spine/Control.h"
#include "helper/spine/Env.h"
#include "helper/spine/Presence.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tarn::helper {

namespace {

std::optional<std::string> envValue(const char *name) {
    if (const char *v = std::getenv(name)) return std::string(v);
    return std::nullopt;
}

nlohmann::ordered_json helperState() {
    auto &d = desktop();
    // Both permissions are read without any prompt, accessibility first.
    bool ax = d.ax && d.ax->isTrusted(false);
    bool screen = d.windows && d.windows->captureAccessGranted();
    std::optional<nlohmann::json> dict;
    bool asleep = false;
    if (d.windows) {
        if (auto s = d.windows->session())
            dict = nlohmann::json{{"CGSSessionScreenIsLocked", s->screenLocked},
                                  {"kCGSSessionOnConsoleKey", s->onConsole}};
        asleep = d.windows->displayAsleep();
    }
    auto &control = Control::shared();
    auto reason = control.pauseReason();
    auto activity = control.activity();
    return stateSnapshot(ax, screen, screenLocked(dict, asleep), reason, activity,
                         control.pauseReason());
}

} // namespace

std::shared_ptr<NodeConnection> NodeConnection::forHelper(platform::Scheduler &scheduler,
                                                          CallTool call) {
    Services s;
    s.sockets = beastSockets(scheduler.io());
    s.call = std::move(call);
    s.control = [](const std::string &action, const std::optional<std::string> &run) {
        Control::shared().control(action, run);
    };
    s.state = helperState;
    s.hookChange = [](std::function<void()> hook) { Control::shared().onChange = std::move(hook); };
    s.avatarKnown = [](const std::string &key) { return Avatars::knownOrRejected(key); };
    // The parent that started us; once we are someone else's child it is gone, whether the
    // orphan went to init or to a sub-reaper.
    pid_t parent = ::getppid();
    s.parentGone = [parent] {
        auto *processes = desktop().processes;
        if (processes && processes->parentPid() == 1) return true;
        return ::getppid() != parent;
    };
    s.exit = [](int status) {
        // Immediate: nothing is closed, unregistered or written on the way out.
        std::fflush(nullptr);
        std::_Exit(status);
    };
    Environment env;
    env.tokenFileEnv = envValue("TARN_HELPER_TOKEN_FILE");
    env.nodeDirEnv = envValue("TARN_NODE_DIR");
    if (desktop().files)
        env.home = desktop().files->home();
    else
        env.home = envValue("HOME").value_or("");
    return create(scheduler, std::move(s), std::move(env));
}

} // namespace tarn::helper
