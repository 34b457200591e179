// Process entry: the command line, the desktop, the spine in its fixed order, then the main loop.

#include "core/Log.h"
#include "helper/app/Programs.h"
#include "helper/app/RegisterTools.h"
#include "helper/app/Shutdown.h"
#include "helper/app/Usage.h"
#include "helper/app/Wiring.h"
#include "helper/presence/CursorPreview.h"
#include "helper/presence/ForegroundWatch.h"
#include "helper/presence/Presence.h"
#include "helper/spine/Control.h"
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
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace asio = boost::asio;
using namespace tarn;

// The folder of the running executable; the sandbox runner is built beside it.
static std::string selfDirectory() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return ".";
    return self.parent_path().string();
}

int main(int argc, char **argv) {
    const auto line = helper::readCommandLine(std::vector<std::string_view>(argv + 1, argv + argc));
    switch (line.mode) {
    case helper::CommandLine::Mode::help:
        std::fputs(helper::usageText().data(), stdout);
        return 0;
    case helper::CommandLine::Mode::refused:
        std::fprintf(stderr, "%s\n", line.refusal.c_str());
        return 2;
    case helper::CommandLine::Mode::preview:
        if (auto error = helper::presence::renderCursorPreview(line.previewPath, line.mascot)) {
            std::fprintf(stderr, "tarn-helper: --render-cursor-preview: %s\n", error->c_str());
            return 1;
        }
        return 0;
    case helper::CommandLine::Mode::run:
        break;
    }
    const bool askPermissions = line.askPermissions;

    platform::MainLoop io;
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
    const platform::Platform desktop = sim->platform(&files, &programs);
    if (const char *control = std::getenv("TARN_SIM_CONTROL"); control && *control) {
        if (auto error = sim->startControl(control)) {
            std::fprintf(stderr, "tarn-helper: Steuer-Socket %s: %s\n", control, error->c_str());
            return 2;
        }
    }

    if (askPermissions) {
        // Neither answer is awaited or read.
        if (desktop.ax) desktop.ax->isTrusted(true);
        if (desktop.windows) desktop.windows->requestCaptureAccess();
    }

    // Every accessibility call without a time-out of its own inherits this one.
    if (desktop.ax) {
        auto systemWide = desktop.ax->systemWide();
        desktop.ax->setMessagingTimeout(systemWide, 1.0);
    }

    // The tool object owns every service of the helper. The control authority starts first, so
    // a persisted stop is in the latch before the first hello.
    auto tools = std::make_unique<helper::Tools>(scheduler, desktop,
                                                 helper::Control::standardHalt(desktop.files));
    helper::presence::installPresence(tools->context());
    tools->context().install(std::make_unique<helper::presence::ForegroundWatch>(tools->context()));
    tools->context().control().start();
    helper::registerAllTools(*tools);

    // Every way out gives the user back what the helper holds before the process ends.
    int status = 0;
    helper::ProcessEnd processEnd(tools->context(), [&io, &status](int s) {
        status = s;
        io.stop();
    });
    processEnd.catchSignals();
    auto connection = helper::connectHelper(*tools, [&processEnd](int s) { processEnd.begin(s); });
    processEnd.serve(connection);
    connection->start();

    auto work = asio::make_work_guard(io);
    io.run();

    // For the tests: the desktop as the helper left it.
    if (const char *path = std::getenv("TARN_SIM_FINAL_STATE"); path && *path)
        std::ofstream(path) << sim->state().dump() << '\n';

    // Owners before what their work reads, and what still waits in the loop before the tools it
    // uses; only then the desktop.
    helper::endInOrder(io, connection, tools);
    sim.reset();
    return status;
}
