/*
 * Builds a helper on a simulated desktop and lets a test call its tools as if they were plain
 * functions. Spine puts together the loop, scheduler, temporary folder, desktop and tools; start()
 * queues a tool call as a coroutine, and call() also drives the scheduler until the result is in.
 * Construction makes its scheduler the current one and destruction clears that, so two Spines
 * alive on one thread would get in each other's way.
 */
#pragma once

// A helper spine on a small simulated desktop, in virtual time.

#include "helper/app/RegisterTools.h"
#include "helper/presence/ForegroundWatch.h"
#include "helper/spine/Context.h"
#include "helper/spine/Control.h"
#include "helper/spine/Sessions.h"
#include "helper/spine/Tools.h"
#include "platform/sim/SimDesktop.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tarn::test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        // mkdtemp() writes the unique name over the X's, so the template must be a writable array.
        char tmpl[] = "/tmp/tarn-test-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        // With an error code, remove_all() reports a failed clean-up instead of throwing out of a
        // destructor, which would end the test program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Files whose application data folder lies in a temporary folder.
class TestFiles final : public platform::Files {
public:
    explicit TestFiles(std::string root) : root_(std::move(root)) {}
    std::string applicationSupport() const override { return root_ + "/support"; }
    std::string home() const override { return root_ + "/home"; }
    std::string temporary() const override { return root_ + "/tmp/"; }
    std::string rootVolumeName() const override { return "Macintosh HD"; }

private:
    std::string root_;
};

struct Spine {
    // The order of declaration matters: sched is built on io and files on dir, and members are
    // destroyed in reverse.
    boost::asio::io_context io;
    platform::Scheduler sched;
    TempDir dir;
    TestFiles files{dir.path()};
    platform::ProgramTable programs;
    std::unique_ptr<platform::sim::SimDesktop> sim;
    std::unique_ptr<helper::Tools> tools;
    int changes = 0;

    // Real time only for a test that must race a job on another thread against the main one.
    explicit Spine(const std::string &scene = "{}",
                   platform::Scheduler::Mode mode = platform::Scheduler::Mode::Virtual)
        : sched(io, mode) {
        platform::Scheduler::setCurrent(&sched);
        auto made = platform::sim::SimDesktop::fromSceneText(scene, sched);
        if (auto *err = std::get_if<std::string>(&made)) {
            ADD_FAILURE() << "scene: " << *err;
            // The test counts as failed by now; an empty scene still gives it a desktop, so that
            // std::get<0> below has one to take.
            made = platform::sim::SimDesktop::fromSceneText("{}", sched);
        }
        sim = std::move(std::get<0>(made));
        // A fresh helper: its own context, control, runs, caches and stores.
        tools = std::make_unique<helper::Tools>(sched, sim->platform(&files, &programs),
                                                core::HaltStore(haltPath()));
        tools->context().install(
            std::make_unique<helper::presence::ForegroundWatch>(tools->context()));
        helper::registerAllTools(*tools);
        tools->context().control().onChange = [this] { ++changes; };
    }
    ~Spine() {
        // The tools go first, while the scheduler is still current and the desktop, files and
        // programs they were given still exist.
        tools.reset();
        platform::Scheduler::setCurrent(nullptr);
    }

    helper::Context &ctx() { return tools->context(); }
    std::string haltPath() const { return dir.path() + "/support/Tarn Helper/halt-test.json"; }

    // Starts a call; its result lands in the returned slot once the loop ran.
    std::shared_ptr<std::optional<helper::ToolResult>> start(std::string tool,
                                                             helper::Args args = {}) {
        auto slot = std::make_shared<std::optional<helper::ToolResult>>();
        boost::asio::co_spawn(io, runCall(*tools, std::move(tool), std::move(args), slot),
                              boost::asio::detached);
        return slot;
    }
    helper::ToolResult call(std::string tool, helper::Args args = {}) {
        auto slot = start(std::move(tool), std::move(args));
        sched.runUntil([&] { return slot->has_value(); }, 3600);
        if (!slot->has_value()) {
            ADD_FAILURE() << "call did not finish";
            // Something to return after the failure, as the empty slot must not be dereferenced.
            return helper::ToolResult::error("-");
        }
        return **slot;
    }

private:
    // Takes everything but the tools by value, so the coroutine's frame keeps the arguments after
    // start() has returned. The slot is filled only once the tool call has ended, which is what
    // call() waits for.
    static boost::asio::awaitable<void>
    runCall(helper::Tools &tools, std::string tool, helper::Args args,
            std::shared_ptr<std::optional<helper::ToolResult>> slot) {
        *slot = co_await tools.call(std::move(tool), std::move(args));
    }
};

} // namespace tarn::test
