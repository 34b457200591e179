#include "helper/automation/Runners.h"

#include "ProcessTable.h"
#include "ReadyPipe.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarn;
using namespace tarn::helper;
namespace asio = boost::asio;

namespace runner_test {

// A plain coroutine rather than a capturing lambda, which GCC 12 mishandles.
asio::awaitable<void> storeInto(asio::awaitable<ToolResult> call, std::optional<ToolResult> *out) {
    ToolResult r = co_await std::move(call);
    *out = std::move(r);
}

using test::ReadyPipe;

// Waits for one result on a real-time loop; the children here are real processes.
struct RealLoop {
    asio::io_context io;
    platform::Scheduler sched{io, platform::Scheduler::Mode::Real};
    platform::ProgramTable programs;

    RealLoop() {
        platform::Scheduler::setCurrent(&sched);
        programs.set("/bin/sh", "/bin/sh");
        programs.set("/usr/bin/env", "/usr/bin/env");
        programs.set("/usr/bin/pkill", "/usr/bin/pkill");
    }

    ToolResult await(asio::awaitable<ToolResult> call, double *seconds = nullptr) {
        std::optional<ToolResult> out;
        double start = sched.now();
        // The loop stops itself whenever it runs out of work; start it again.
        io.restart();
        asio::co_spawn(io, storeInto(std::move(call), &out), asio::detached);
        while (!out)
            io.run_one();
        if (seconds) *seconds = sched.now() - start;
        return *out;
    }

    // Like await, for a child that writes a line to `ready` once it is where the test wants it
    // (its trap set, its background child started): the loop, which fires the time-out, runs on
    // only after that line, however long the start took on a loaded machine. `said` gets the
    // line; `sinceReady` the seconds from it to the result, `total` those from the start.
    ToolResult awaitReady(asio::awaitable<ToolResult> call, ReadyPipe &ready,
                          std::string *said, double *sinceReady, double *total = nullptr);
};

std::string tempFile(const char *name) {
    return std::string(::testing::TempDir()) + "/runner-" + name + "-" + std::to_string(::getpid());
}

ToolResult RealLoop::awaitReady(asio::awaitable<ToolResult> call, ReadyPipe &ready,
                                std::string *said, double *sinceReady, double *total) {
    std::optional<ToolResult> out;
    double start = sched.now();
    io.restart();
    asio::co_spawn(io, storeInto(std::move(call), &out), asio::detached);
    // The call starts its child and arms its time-out, then waits for the child's end.
    io.poll();
    *said = ready.line();
    double readyAt = sched.now();
    while (!out)
        io.run_one();
    *sinceReady = sched.now() - readyAt;
    if (total) *total = sched.now() - start;
    return *out;
}

enum class Kind { disclaimed, inheriting };

asio::awaitable<ToolResult> runWith(ProcessRunners &r, Kind k, std::string path,
                                    std::vector<std::string> args, double timeout = 120,
                                    std::optional<std::string> cwd = std::nullopt) {
    if (k == Kind::disclaimed)
        return r.runDisclaimed(std::move(path), std::move(args), std::move(cwd), timeout);
    return r.runInheriting(std::move(path), std::move(args), std::move(cwd), timeout);
}

// Dead or a zombie waiting for its new parent: in both cases it runs no more.
bool stillRuns(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, comm, state;
    if (!(stat >> pidText >> comm >> state)) return false;
    return state != "Z" && state != "X";
}

class BothRunners : public ::testing::TestWithParam<Kind> {};
INSTANTIATE_TEST_SUITE_P(Runner, BothRunners,
                         ::testing::Values(Kind::disclaimed, Kind::inheriting));

TEST_P(BothRunners, ResultTextAndStatus) {
    RealLoop loop;
    ProcessRunners runners(loop.sched, loop.programs, "/home/nutzer");
    struct Case {
        const char *script;
        std::string text;
        bool isError;
    };
    const Case cases[] = {
        {"printf 'a\\nb\\n'", "Exit 0\na b ", false},
        {"exit 2", "Exit 2\n", true},
        {"echo out; echo err >&2; exit 1", "Exit 1\nout err ", true},
        {"printf 'x\\377y'", "Exit 0\nx\xEF\xBF\xBDy", false},
        {"printf '%25000s' '' | tr ' ' x", "Exit 0\n" + std::string(19999, 'x') + "…", false},
        {"printf '%20000s' '' | tr ' ' x", "Exit 0\n" + std::string(20000, 'x'), false},
        // Characters, not bytes: 20,000 umlauts are 40,000 bytes and stay whole.
        {"i=0; while [ $i -lt 2000 ]; do printf 'üüüüüüüüüü'; i=$((i+1)); done",
         "Exit 0\n" +
             [] {
                 std::string s;
                 for (int i = 0; i < 20000; ++i)
                     s += "ü";
                 return s;
             }(),
         false},
    };
    for (const auto &c : cases) {
        ToolResult r = loop.await(runWith(runners, GetParam(), "/bin/sh", {"-c", c.script}));
        EXPECT_EQ(r.firstText(), c.text) << c.script;
        EXPECT_EQ(r.isError, c.isError) << c.script;
        EXPECT_FALSE(r.approval || r.request || r.foreground);
    }
}

TEST_P(BothRunners, ChildGetsOnlyTheMinimalEnvironmentAndTheFolder) {
    ::setenv("TARN_HELPER_TOKEN_FILE", "/geheim/helper.json", 1);
    RealLoop loop;
    ProcessRunners runners(loop.sched, loop.programs, "/home/nutzer");
    ToolResult r = loop.await(runWith(runners, GetParam(), "/usr/bin/env", {}));
    EXPECT_EQ(r.firstText(),
              "Exit 0\nHOME=/home/nutzer LANG=de_DE.UTF-8 "
              "PATH=/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin ");
    r = loop.await(runWith(runners, GetParam(), "/bin/sh", {"-c", "pwd -P"}, 120, "/usr/lib"));
    EXPECT_EQ(r.firstText(), "Exit 0\n/usr/lib ");
    ::unsetenv("TARN_HELPER_TOKEN_FILE");
}

TEST_P(BothRunners, MuchOutputNeverBlocksTheChild) {
    RealLoop loop;
    ProcessRunners runners(loop.sched, loop.programs, "/");
    // 2 MB: far beyond the pipe and the buffer; the child must still end normally.
    ToolResult r = loop.await(runWith(runners, GetParam(), "/bin/sh",
                                      {"-c", "head -c 2000000 /dev/zero | tr '\\0' y"}, 5));
    std::string text = r.firstText();
    EXPECT_EQ(text.substr(0, 7), "Exit 0\n");
    EXPECT_EQ(text, "Exit 0\n" + std::string(19999, 'y') + "…");
}

TEST_P(BothRunners, MainThreadStaysFreeWhileAChildRuns) {
    RealLoop loop;
    ProcessRunners runners(loop.sched, loop.programs, "/");
    bool ticked = false;
    loop.sched.after(0.05, [&] { ticked = true; });
    bool tickedBeforeResult = false;
    std::optional<ToolResult> out;
    auto call = runWith(runners, GetParam(), "/bin/sh", {"-c", "sleep 0.3"});
    asio::co_spawn(loop.io, storeInto(std::move(call), &out), asio::detached);
    while (!out) {
        loop.io.run_one();
        if (out) tickedBeforeResult = ticked;
    }
    EXPECT_TRUE(tickedBeforeResult);
    EXPECT_EQ(out->firstText(), "Exit 0\n");
}

// Each child below tells `ready` when the time-out may come. The grace before SIGKILL is far
// beyond what the signals take even on a loaded machine: a result before it shows that SIGTERM
// did the work.
constexpr double kLongGrace = 10;

TEST(Runner, DisclaimedTimeoutEndsTheWholeGroup) {
    RealLoop loop;
    ProcessRunners runners(loop.sched, loop.programs, "/", RunDelays{kLongGrace, 0.2});
    ReadyPipe ready(tempFile("bereit"));
    std::string said;
    double sinceReady = 0, total = 0;
    ToolResult r = loop.awaitReady(
        runners.runDisclaimed(
            "/bin/sh", {"-c", "echo los; sleep 30 & echo $! > " + ready.path() + "; sleep 30"},
            std::nullopt, 0.5),
        ready, &said, &sinceReady, &total);
    EXPECT_EQ(r.firstText(), "abgebrochen (Zeitgrenze)\nlos ");
    EXPECT_TRUE(r.isError);
    EXPECT_GE(total, 0.5);
    EXPECT_LT(sinceReady, kLongGrace);
    int bg = std::atoi(said.c_str());
    ASSERT_GT(bg, 0) << said;
    EXPECT_FALSE(stillRuns(bg));
}

TEST(Runner, DisclaimedChildIgnoringTermIsKilled) {
    RealLoop loop;
    ProcessRunners runners(loop.sched, loop.programs, "/", RunDelays{0.3, 0.2});
    ReadyPipe ready(tempFile("bereit"));
    std::string said;
    double sinceReady = 0, total = 0;
    ToolResult r = loop.awaitReady(
        runners.runDisclaimed("/bin/sh",
                              {"-c", "trap '' TERM; echo zäh; echo bereit > " + ready.path() +
                                         "; while :; do sleep 0.05; done"},
                              std::nullopt, 0.3),
        ready, &said, &sinceReady, &total);
    EXPECT_EQ(said, "bereit");
    EXPECT_EQ(r.firstText(), "abgebrochen (Zeitgrenze)\nzäh ");
    EXPECT_GE(total, 0.6);
}

TEST(Runner, DisclaimedChildLeavingNormallyAfterTermReportsItsExit) {
    RealLoop loop;
    // The shell runs its trap only once its current sleep has ended.
    ProcessRunners runners(loop.sched, loop.programs, "/", RunDelays{kLongGrace, 0.2});
    ReadyPipe ready(tempFile("bereit"));
    std::string said;
    double sinceReady = 0;
    ToolResult r = loop.awaitReady(
        runners.runDisclaimed("/bin/sh",
                              {"-c", "trap 'exit 5' TERM; echo bereit > " + ready.path() +
                                         "; while :; do sleep 0.05; done"},
                              std::nullopt, 0.3),
        ready, &said, &sinceReady);
    EXPECT_EQ(said, "bereit");
    // The shell may still report its ended sleep after the status line.
    EXPECT_EQ(r.firstText().substr(0, 7), "Exit 5\n");
    EXPECT_TRUE(r.isError);
}

TEST(Runner, SignalFromOutsideBeforeTheTimeout) {
    RealLoop loop;
    ProcessRunners runners(loop.sched, loop.programs, "/");
    ToolResult r = loop.await(
        runners.runDisclaimed("/bin/sh", {"-c", "echo weg; kill -9 $$"}, std::nullopt, 120));
    EXPECT_EQ(r.firstText(), "abgebrochen (Signal 9)\nweg ");
    EXPECT_TRUE(r.isError);
    // The inheriting runner calls every death by signal a time-out.
    r = loop.await(runners.runInheriting("/bin/sh", {"-c", "kill -SEGV $$"}, std::nullopt, 120));
    EXPECT_EQ(r.firstText(), "abgebrochen (Zeitgrenze)\n");
    EXPECT_TRUE(r.isError);
}

// The disclaimed child leads a process group and a session of its own: the time-out and the
// stop signal that group, and a new session has no terminal to push input into. The inheriting
// child stays in the helper's.
TEST(Runner, OnlyTheDisclaimedChildLeadsASessionOfItsOwn) {
    RealLoop loop;
    ProcessRunners runners(loop.sched, loop.programs, "/");
    // The shell's pid, process group and session: its stat line past the name.
    const std::vector<std::string> args{"-c",
                                        "set -- $(sed 's/.*) //' /proc/$$/stat); echo $$ $3 $4"};
    struct Ids {
        long pid = 0, group = 0, session = 0;
    };
    auto idsOf = [](const ToolResult &r) {
        Ids ids;
        EXPECT_EQ(std::sscanf(r.firstText().c_str(), "Exit 0\n%ld %ld %ld", &ids.pid, &ids.group,
                              &ids.session),
                  3)
            << r.firstText();
        return ids;
    };
    Ids own = idsOf(loop.await(runners.runDisclaimed("/bin/sh", args, std::nullopt, 120)));
    EXPECT_GT(own.pid, 0);
    EXPECT_EQ(own.group, own.pid);
    EXPECT_EQ(own.session, own.pid);
    Ids plain = idsOf(loop.await(runners.runInheriting("/bin/sh", args, std::nullopt, 120)));
    EXPECT_EQ(plain.group, ::getpgrp());
    EXPECT_EQ(plain.session, ::getsid(0));
}

TEST(Runner, InheritingTimeoutEndsTheChildAndItsChildren) {
    RealLoop loop;
    ProcessRunners runners(loop.sched, loop.programs, "/", RunDelays{kLongGrace, 0.2});
    ReadyPipe ready(tempFile("bereit"));
    std::string said;
    double sinceReady = 0;
    ToolResult r = loop.awaitReady(
        runners.runInheriting("/bin/sh",
                              {"-c", "echo los; sleep 30 & echo $! > " + ready.path() +
                                         "; while :; do sleep 0.05; done"},
                              std::nullopt, 0.5),
        ready, &said, &sinceReady);
    // The shell may report its ended sleep before the signal reaches it.
    EXPECT_EQ(r.firstText().substr(0, 29), "abgebrochen (Zeitgrenze)\nlos ");
    EXPECT_LT(sinceReady, kLongGrace);
    int bg = std::atoi(said.c_str());
    ASSERT_GT(bg, 0) << said;
    EXPECT_FALSE(stillRuns(bg));
}

// While its children get their signal the child may start another one: a shell whose loop
// starts the next sleep as soon as the last one ended, and one that ignores SIGTERM (as its
// background child then does too) until SIGKILL comes. No sleep may outlive the call.
TEST(Runner, InheritingTimeoutLeavesNoChildStartedMeanwhile) {
    struct Case {
        const char *name;
        std::string trap, script; // around the line to `ready`
        std::string mark;         // the length of its sleeps
    };
    const std::string loopMark = test::ownSleepSeconds("29.25"),
                      ignoringMark = test::ownSleepSeconds("29.5");
    const Case cases[] = {
        {"a loop of sleeps", "", "while :; do sleep " + loopMark + "; done", loopMark},
        {"SIGTERM ignored", "trap '' TERM; ",
         "sleep " + ignoringMark + " & while :; do sleep 0.05; done", ignoringMark},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RealLoop loop;
        ProcessRunners runners(loop.sched, loop.programs, "/", RunDelays{0.3, 0.2});
        ReadyPipe ready(tempFile("bereit"));
        std::string said;
        double sinceReady = 0;
        ToolResult r = loop.awaitReady(
            runners.runInheriting(
                "/bin/sh", {"-c", c.trap + "echo bereit > " + ready.path() + "; " + c.script},
                std::nullopt, 0.3),
            ready, &said, &sinceReady);
        EXPECT_EQ(said, "bereit");
        // The shell may report its ended sleep.
        EXPECT_EQ(r.firstText().rfind("abgebrochen (Zeitgrenze)\n", 0), 0u) << r.firstText();
        EXPECT_FALSE(test::sleepRuns(c.mark));
    }
}

TEST(Runner, RefusedStarts) {
    RealLoop loop;
    ProcessRunners runners(loop.sched, loop.programs, "/");
    std::string noEnt = std::string("Start fehlgeschlagen: ") + std::strerror(ENOENT);

    loop.programs.set("/usr/bin/fehlt", "/nonexistent/fehlt");
    ::testing::internal::CaptureStderr();
    ToolResult r = loop.await(runners.runDisclaimed("/usr/bin/fehlt", {}, std::nullopt, 120));
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.firstText(),
              "Tarnd startet das nur ohne die Rechte der Tarn-App (Bedienungshilfen, "
              "Bildschirmaufnahme) — das geht auf diesem Mac gerade nicht (" +
                  noEnt + "). Nichts ausgeführt.");
    EXPECT_TRUE(r.isError);
    EXPECT_NE(log.find("] shell: /usr/bin/fehlt: ohne die Rechte der Tarn-App nicht startbar (" +
                       noEnt + ") — verweigert"),
              std::string::npos)
        << log;

    // A logical path the program table does not know is a program that does not exist.
    r = loop.await(runners.runDisclaimed("/usr/bin/unbekannt", {}, std::nullopt, 120));
    EXPECT_NE(r.firstText().find("(" + noEnt + ")"), std::string::npos);

    r = loop.await(runners.runInheriting("/usr/bin/fehlt", {}, std::nullopt, 120));
    EXPECT_EQ(r.firstText(), noEnt);
    EXPECT_TRUE(r.isError);

    loop.programs.setDisclaimAvailable(false);
    r = loop.await(runners.runDisclaimed("/bin/sh", {"-c", "touch /tmp/never"}, std::nullopt, 120));
    EXPECT_NE(r.firstText().find("(Diese macOS-Version erlaubt keinen Start ohne die Rechte der "
                                 "Tarn-App). Nichts ausgeführt."),
              std::string::npos);
    // The inheriting runner needs no disclaiming.
    r = loop.await(runners.runInheriting("/bin/sh", {"-c", "echo ja"}, std::nullopt, 120));
    EXPECT_EQ(r.firstText(), "Exit 0\nja ");
}

TEST(Runner, VirtualTimeWaitsForTheChildThenSettles) {
    asio::io_context io;
    platform::Scheduler sched(io, platform::Scheduler::Mode::Virtual);
    platform::Scheduler::setCurrent(&sched);
    platform::ProgramTable programs;
    programs.set("/bin/sh", "/bin/sh");
    ProcessRunners runners(sched, programs, "/");
    std::optional<ToolResult> out;
    double start = sched.now();
    auto call = runners.runDisclaimed("/bin/sh", {"-c", "sleep 0.1; echo spät"}, std::nullopt, 120);
    asio::co_spawn(io, storeInto(std::move(call), &out), asio::detached);
    // The clock must not jump to the time-out while the child still works.
    EXPECT_TRUE(sched.runUntilIdle());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->firstText(), "Exit 0\nspät ");
    EXPECT_NEAR(sched.now() - start, 0.2, 1e-9);
}

} // namespace runner_test
