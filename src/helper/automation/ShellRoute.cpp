#include "helper/automation/ShellRoute.h"

#include "helper/automation/Runners.h"
#include "helper/automation/Shell.h"
#include "helper/spine/Context.h"
#include "helper/spine/Tools.h"
#include "platform/Files.h"

#include <cstdlib>
#include <memory>

namespace tarn::helper {

namespace {
// The shell tool's runners and settings, made on the first shell call and kept with the
// helper's context, so its runners outlive every call and end with the context.
struct ShellService {
    ProcessRunners runners;
    ShellContext context;
    StopRunsOnHalt stop;
    explicit ShellService(Context &c)
        : runners(c.scheduler(), *c.desktop().programs, c.desktop().files->home()),
          context{runners,
                  c.desktop().files->home(),
                  c.desktop().files->temporary(),
                  c.desktop().files->tokenFiles().value_or(""),
                  c.desktop().files->nodeDir().value_or(""),
                  120},
          stop(c.control(), runners) {}
};

// The context's store makes only what has a default constructor: the service is made here.
struct ShellSlot {
    std::unique_ptr<ShellService> service;
};
ShellService &shellService(Context &ctx) {
    auto &slot = ctx.store<ShellSlot>().service;
    if (!slot) slot = std::make_unique<ShellService>(ctx);
    return *slot;
}

boost::asio::awaitable<ToolResult> runShell(Tools &tools, const Args &args) {
    return shellTool(args, shellService(tools.context()).context);
}
} // namespace

void registerShellTool(Tools &tools) {
    auto &d = tools.context().desktop();
    // Without the program table or the folders there is nothing to run commands with.
    if (!d.programs || !d.files) {
        tools.table().add({.name = "shell", .acting = true, .helloPlace = 14});
        return;
    }
    tools.table().add({.name = "shell", .acting = true, .helloPlace = 14, .foreground = runShell});
}

} // namespace tarn::helper
