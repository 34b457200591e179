#include "helper/automation/ShellRoute.h"

#include "helper/spine/Env.h"
#include "helper/automation/Runners.h"
#include "helper/automation/Shell.h"
#include "helper/spine/Tools.h"

#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace tarn::helper {

namespace {
std::string env(const char *name) {
    const char *v = std::getenv(name);
    return v ? v : "";
}

std::string firstExecutable(std::initializer_list<const char *> candidates) {
    for (const char *c : candidates)
        if (::access(c, X_OK) == 0) return c;
    return "";
}

struct ShellService {
    ProcessRunners runners;
    ShellContext context;
    ShellService(platform::Scheduler &sched, const platform::Programs &programs,
                 const platform::Files &files)
        : runners(sched, programs, files.home()), context{runners,
                                                          files.home(),
                                                          files.temporary(),
                                                          env("TARN_HELPER_TOKEN_FILE"),
                                                          env("TARN_NODE_DIR"),
                                                          120} {}
};

boost::asio::awaitable<ToolResult> runShell(ShellService &service, const Args &args) {
    return shellTool(args, service.context);
}
} // namespace

void registerShellTools(Tools &tools) {
    auto &d = desktop();
    if (!d.programs || !d.files) return;
    // One instance for the process: its runners outlive every call.
    static std::unique_ptr<ShellService> service;
    service = std::make_unique<ShellService>(tools.scheduler(), *d.programs, *d.files);
    ShellService *s = service.get();
    tools.setRoute("shell", {[s](Tools &, const Args &args) { return runShell(*s, args); }, {}});
}

void fillSystemPrograms(platform::ProgramTable &table, const std::string &selfDir) {
    table.set("/usr/bin/sandbox-exec", selfDir + "/tarn-sandbox");
    if (auto zsh = firstExecutable({"/bin/zsh", "/usr/bin/zsh"}); !zsh.empty())
        table.set("/bin/zsh", zsh);
    if (auto pkill = firstExecutable({"/usr/bin/pkill", "/bin/pkill"}); !pkill.empty())
        table.set("/usr/bin/pkill", pkill);
}

} // namespace tarn::helper
