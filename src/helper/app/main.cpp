// Process entry: the command line, the desktop, the spine in its fixed order, then the main loop.

#include "core/Log.h"
#include "helper/link/Connection.h"
#include "helper/spine/Control.h"
#include "helper/spine/Env.h"
#include "helper/automation/ShellRoute.h"
#include "helper/app/Routes.h"
#include "helper/spine/Sessions.h"
#include "helper/spine/Tools.h"
#include "platform/Files.h"
#include "platform/Programs.h"
#include "platform/Runtime.h"
#include "platform/sim/SimDesktop.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace asio = boost::asio;
using namespace tarn;

namespace {
// Owns the tool name and arguments for as long as the call runs, whatever Tools::call takes by
// reference: the call starts only when awaited.
asio::awaitable<helper::ToolResult> callTool(helper::Tools &tools, std::string tool,
                                             helper::Args args) {
    co_return co_await tools.call(tool, std::move(args));
}
} // namespace

// The folder of the running executable; the sandbox runner is built beside it.
static std::string selfDirectory() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return ".";
    return self.parent_path().string();
}

int main(int argc, char **argv) {
    // The arguments in order, the program path included; only the first preview option counts.
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]) != "--render-cursor-preview") continue;
        if (i == argc - 1) break; // without a path the option is ignored
        // No picture rather than a wrong one: the caller must not mistake this for a sheet.
        std::fprintf(stderr,
                     "tarn-helper: --render-cursor-preview: die Vorschau des Agenten-Cursors ist "
                     "noch nicht gebaut; %s wurde nicht geschrieben.\n",
                     argv[i + 1]);
        return 1;
    }
    bool askPermissions = false;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--permissions") askPermissions = true;

    asio::io_context io;
    platform::Scheduler scheduler(io, platform::Scheduler::Mode::Real);
    platform::Scheduler::setCurrent(&scheduler);

    // The desktop: TARN_SIM_SCENE or the built-in scene. A broken scene ends here, before any
    // connection, with its one message.
    auto made = platform::sim::SimDesktop::fromEnvironment(scheduler);
    if (auto *error = std::get_if<std::string>(&made)) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 2;
    }
    auto sim = std::move(std::get<std::unique_ptr<platform::sim::SimDesktop>>(made));
    platform::LinuxFiles files;
    platform::ProgramTable programs;
    helper::fillSystemPrograms(programs, selfDirectory());
    helper::setDesktop(sim->platform(&files, &programs));
    if (const char *control = std::getenv("TARN_SIM_CONTROL"); control && *control) {
        if (auto error = sim->startControl(control)) {
            std::fprintf(stderr, "tarn-helper: Steuer-Socket %s: %s\n", control, error->c_str());
            return 2;
        }
    }

    auto &d = helper::desktop();
    if (askPermissions) {
        // Neither answer is awaited or read.
        if (d.ax) d.ax->isTrusted(true);
        if (d.windows) d.windows->requestCaptureAccess();
    }

    // Every accessibility call without a time-out of its own inherits this one.
    if (d.ax) {
        auto systemWide = d.ax->systemWide();
        d.ax->setMessagingTimeout(systemWide, 1.0);
    }

    // The control authority first, so a persisted stop is in the latch before the first hello.
    helper::Control::install(
        std::make_unique<helper::Control>(scheduler, helper::Control::standardHalt()));
    helper::Control::shared().start();

    helper::Sessions::install(std::make_unique<helper::Sessions>(scheduler));
    helper::Tools tools(scheduler);
    helper::registerAllTools(tools);
    auto connection =
        helper::NodeConnection::forHelper(scheduler, [&tools](std::string tool, helper::Args args) {
            return callTool(tools, std::move(tool), std::move(args));
        });
    connection->start();

    auto work = asio::make_work_guard(io);
    io.run();
    return 0;
}
