#include "helper/automation/Runners.h"

#include "core/DisclaimedSpawn.h"
#include "core/Log.h"
#include "core/UnicodeText.h"
#include "helper/spine/Texts.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tarn::helper {

namespace asio = boost::asio;
using platform::Scheduler;

namespace {
constexpr std::size_t kBufferLimit = 200000;
constexpr std::size_t kTextLimit = 20000;
} // namespace

// What outlives the runners: threads ask it before they post to the main loop.
struct ProcessRunners::Life {
    std::mutex mu;
    bool alive = true;
    Scheduler *sched = nullptr;
    std::vector<std::weak_ptr<Run>> runs;
};

struct ProcessRunners::Run {
    bool disclaimed = false;
    int pid = -1;
    int output = -1;
    int wake[2] = {-1, -1}; // closing wake[1] tells the reader to stop
    std::string logicalPath;
    std::shared_ptr<Life> life;
    std::optional<std::string> pkill; // inheriting runner: the executable behind pkill
    std::map<std::string, std::string> env;
    RunDelays delays;

    // Shared with the reader and waiter threads.
    std::mutex mu;
    std::string buffer;
    bool exited = false;
    bool timedOut = false;
    bool finished = false;
    bool statusKnown = false;
    int status = 0;
    bool wakeClosed = false;

    // Main thread only.
    std::function<void()> resume;
    std::optional<ToolResult> result;
    std::optional<std::string> stoppedFor; // the pause that ended the child
    Scheduler::TimerId timeoutTimer = 0;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;

    void stopReader() {
        std::lock_guard lock(mu);
        if (wakeClosed) return;
        wakeClosed = true;
        ::close(wake[1]);
    }
};

namespace {

using Run = ProcessRunners::Run;
using Life = ProcessRunners::Life;

// Posts fn to the main loop unless the runners are gone. Any thread.
bool postToMain(const std::shared_ptr<Life> &life, std::function<void()> fn) {
    std::lock_guard lock(life->mu);
    if (!life->alive) return false;
    // deliver() also wakes a virtual loop that waits for this run.
    life->sched->deliver(std::move(fn));
    return true;
}

// Drains the pipe for the life of the run so the child never blocks on a full pipe. The reader
// counts as work in flight until it has taken in what the child wrote before it exited (the
// pipe ran dry or closed after the exit), so a virtual clock never settles the run before its
// output is in.
void readerLoop(std::shared_ptr<Run> run) {
    pollfd fds[2] = {{run->output, POLLIN, 0}, {run->wake[0], POLLIN, 0}};
    std::vector<char> buf(64 * 1024);
    bool caughtUp = false;
    auto catchUp = [&] {
        if (caughtUp) return;
        caughtUp = true;
        postToMain(run->life, [run] { run->life->sched->jobFinished(); });
    };
    for (;;) {
        int n = ::poll(fds, 2, caughtUp ? -1 : 20);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (!caughtUp && (n == 0 || fds[0].fd < 0)) {
            bool exited;
            {
                std::lock_guard lock(run->mu);
                exited = run->exited;
            }
            if (exited) catchUp();
        }
        if (fds[1].revents) break;
        if (fds[0].revents) {
            ssize_t got = ::read(run->output, buf.data(), buf.size());
            if (got > 0) {
                std::lock_guard lock(run->mu);
                if (!run->finished && run->buffer.size() < kBufferLimit)
                    run->buffer.append(buf.data(), static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                // End of file: leftover descendants closed it too. Wait for the stop.
                fds[0].fd = -1;
            }
        }
    }
    catchUp();
    ::close(run->output);
    ::close(run->wake[0]);
}

void finish(const std::shared_ptr<Run> &run);

void onExited(const std::shared_ptr<Run> &run) {
    Scheduler &s = *run->life->sched;
    s.jobFinished();
    // A time-out that has not begun never runs.
    if (run->timeoutTimer) s.cancel(run->timeoutTimer);
    s.after(run->delays.settle, [run] { finish(run); });
}

// Waits for exactly this child. The exit is seen first without reaping, so that a signal sent
// under the lock can never reach a recycled pid.
void waiterLoop(std::shared_ptr<Run> run) {
    siginfo_t info{};
    int r;
    do {
        r = ::waitid(P_PID, static_cast<id_t>(run->pid), &info, WEXITED | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    {
        std::lock_guard lock(run->mu);
        if (r == 0) {
            int st = 0;
            pid_t w;
            do {
                w = ::waitpid(run->pid, &st, 0);
            } while (w < 0 && errno == EINTR);
            if (w == run->pid) {
                run->statusKnown = true;
                run->status = st;
            }
        }
        run->exited = true;
    }
    postToMain(run->life, [run] { onExited(run); });
}

// Starts a helper program (pkill); waits for it when asked, else reaps it on its own thread.
void runQuietly(const std::string &exe, std::vector<std::string> args,
                const std::map<std::string, std::string> &env, bool wait) {
    auto res = core::spawnOrdinary(exe, args, env, std::nullopt);
    if (!res) return;
    const auto *s = &*res;
    ::close(s->output);
    int pid = s->pid;
    auto reap = [pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    };
    if (wait)
        reap();
    else
        std::thread(reap).detach();
}

void disclaimedTimeout(const std::shared_ptr<Run> &run) {
    {
        std::lock_guard lock(run->mu);
        if (run->exited) return;
        run->timedOut = true;
        ::kill(-run->pid, SIGTERM);
    }
    int pid = run->pid;
    run->life->sched->after(run->delays.kill, [pid] { ::kill(-pid, SIGKILL); });
}

// The child is frozen at once (it can neither work on nor start anything), then its children
// end, then the child: so its exit, which ends the call, comes after theirs, and its children
// are still its own when pkill looks for them.
void stopInheriting(const std::shared_ptr<Run> &run) {
    {
        std::lock_guard lock(run->mu);
        if (!run->exited) ::kill(run->pid, SIGSTOP);
    }
    std::thread([run] {
        if (run->pkill)
            runQuietly(*run->pkill, {"-KILL", "-P", std::to_string(run->pid)}, run->env, true);
        std::lock_guard lock(run->mu);
        if (!run->exited) ::kill(run->pid, SIGKILL);
    }).detach();
}

// Frozen like that too while its children get SIGTERM, so that it cannot start another one
// that the signal misses; then the child gets SIGTERM and runs on to handle it. Whatever still
// runs after the grace ends as at a stop.
void inheritingTimeout(const std::shared_ptr<Run> &run) {
    {
        std::lock_guard lock(run->mu);
        if (run->exited) return;
        ::kill(run->pid, SIGSTOP);
    }
    // pkill is waited for off the main thread.
    std::thread([run] {
        std::string pid = std::to_string(run->pid);
        if (run->pkill) runQuietly(*run->pkill, {"-TERM", "-P", pid}, run->env, true);
        {
            std::lock_guard lock(run->mu);
            if (!run->exited) {
                ::kill(run->pid, SIGTERM);
                ::kill(run->pid, SIGCONT);
            }
        }
        postToMain(run->life, [run] {
            run->life->sched->after(run->delays.kill, [run] {
                {
                    std::lock_guard lock(run->mu);
                    if (run->exited) return;
                }
                stopInheriting(run);
            });
        });
    }).detach();
}

ToolResult formatResult(const Run &run, const std::string &bytes, bool statusKnown, int status,
                        bool timedOut) {
    std::string out = runOutputText(bytes);
    if (run.stoppedFor) {
        ToolResult r = ToolResult::text(pausedAbortText(*run.stoppedFor) +
                                        " Der laufende Befehl wurde beendet; was er bis dahin "
                                        "getan hat, bleibt.\n" +
                                        out);
        r.isError = true;
        return r;
    }
    if (!statusKnown) return ToolResult::error("abgebrochen (Status unbekannt)\n" + out);
    auto d = core::DisclaimedSpawn::decode(status);
    std::string line;
    bool isError;
    if (!d.exited) {
        if (run.disclaimed)
            line = timedOut ? "abgebrochen (Zeitgrenze)"
                            : "abgebrochen (Signal " + std::to_string(d.signal) + ")";
        else
            line = "abgebrochen (Zeitgrenze)";
        isError = true;
    } else {
        line = "Exit " + std::to_string(d.code);
        isError = d.code != 0;
    }
    ToolResult r = ToolResult::text(line + "\n" + out);
    r.isError = isError;
    return r;
}

void finish(const std::shared_ptr<Run> &run) {
    std::string bytes;
    bool known, timedOut;
    int status;
    {
        std::lock_guard lock(run->mu);
        if (run->finished) return;
        run->finished = true;
        bytes = std::move(run->buffer);
        known = run->statusKnown;
        status = run->status;
        timedOut = run->timedOut;
    }
    // Nothing more is read; bytes still in the pipe are lost.
    run->stopReader();
    run->guard.reset();
    run->result = formatResult(*run, bytes, known, status, timedOut);
    auto resume = std::move(run->resume);
    run->resume = nullptr;
    if (resume) resume();
}

// Suspends the calling task until the run finishes; the result waits in run->result. A plain
// function: the capturing lambda stays out of the coroutine.
asio::awaitable<void> awaitRun(std::shared_ptr<Run> run) {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [run](auto handler) mutable {
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            run->resume = [h]() mutable { (*h)(); };
            Scheduler &s = *run->life->sched;
            run->guard.emplace(s.io().get_executor());
            s.jobStarted(); // the run, until its exit is seen
            s.jobStarted(); // its output, until the reader caught up
            std::thread(readerLoop, run).detach();
            std::thread(waiterLoop, run).detach();
        },
        asio::use_awaitable);
}

std::shared_ptr<Run> makeRun(bool disclaimed, const core::DisclaimedSpawn::Started &started,
                             const std::shared_ptr<Life> &life) {
    auto run = std::make_shared<Run>();
    run->disclaimed = disclaimed;
    run->pid = started.pid;
    run->output = started.output;
    run->life = life;
    if (::pipe2(run->wake, O_CLOEXEC) != 0) {
        run->wake[0] = run->wake[1] = -1;
    }
    std::lock_guard lock(life->mu);
    std::erase_if(life->runs, [](const std::weak_ptr<Run> &w) { return w.expired(); });
    life->runs.push_back(run);
    return run;
}

} // namespace

std::string runOutputText(std::string_view bytes) {
    // Round trip through UTF-16 turns every invalid sequence into U+FFFD.
    std::string text =
        core::isAscii(bytes) ? std::string(bytes) : core::toUtf8(core::toUtf16(bytes));
    for (char &c : text)
        if (c == '\n') c = ' ';
    // Counting graphemes is costly; fewer bytes than the limit means fewer characters too.
    if (text.size() > kTextLimit && core::graphemeCount(text) > kTextLimit)
        text = core::graphemePrefix(text, kTextLimit - 1) + "…";
    return text;
}

ProcessRunners::ProcessRunners(Scheduler &scheduler, const platform::Programs &programs,
                               std::string home, RunDelays delays)
    : sched_(scheduler), programs_(programs), delays_(delays), life_(std::make_shared<Life>()) {
    env_ = {{"PATH", "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
            {"HOME", std::move(home)},
            {"LANG", "de_DE.UTF-8"}};
    life_->sched = &scheduler;
}

ProcessRunners::~ProcessRunners() {
    // Children still running when the helper goes are ended; their threads then stop quietly.
    std::lock_guard lock(life_->mu);
    life_->alive = false;
    for (auto &w : life_->runs) {
        auto run = w.lock();
        if (!run) continue;
        {
            std::lock_guard l(run->mu);
            if (!run->exited) ::kill(run->disclaimed ? -run->pid : run->pid, SIGKILL);
        }
        run->stopReader();
    }
}

void ProcessRunners::stopAll(const std::string &reason) {
    std::vector<std::shared_ptr<Run>> runs;
    {
        std::lock_guard lock(life_->mu);
        for (auto &w : life_->runs)
            if (auto run = w.lock()) runs.push_back(std::move(run));
    }
    for (auto &run : runs) {
        {
            // A child that ended by itself answers as it ended.
            std::lock_guard lock(run->mu);
            if (run->exited || run->finished) continue;
            run->stoppedFor = reason;
            // Not reaped yet, so the pid (and the group it leads) is still this child's.
            if (run->disclaimed) ::kill(-run->pid, SIGKILL);
        }
        if (!run->disclaimed) stopInheriting(run);
    }
}

StopRunsOnHalt::StopRunsOnHalt(Control &control, ProcessRunners &runners)
    : control_(control),
      id_(control.onStop([&runners](const std::string &reason) { runners.stopAll(reason); })) {}

StopRunsOnHalt::~StopRunsOnHalt() {
    control_.removeStopListener(id_);
}

asio::awaitable<ToolResult> ProcessRunners::runDisclaimed(std::string path,
                                                          std::vector<std::string> args,
                                                          std::optional<std::string> cwd,
                                                          double timeout) {
    auto exe = programs_.resolve(path);
    core::Expected<core::DisclaimedSpawn::Started, core::SpawnError> res = core::unexpected(
        core::SpawnError{std::string("Start fehlgeschlagen: ") + std::strerror(ENOENT)});
    if (exe || !programs_.disclaimAvailable())
        res = core::DisclaimedSpawn::start(exe.value_or(path), args, env_, cwd,
                                           programs_.disclaimAvailable());
    if (!res) {
        const std::string &why = res.error().text();
        core::helperLog("shell", path + ": ohne die Rechte der Tarn-App nicht startbar (" + why +
                                     ") — verweigert");
        co_return ToolResult::error(
            "Tarnd startet das nur ohne die Rechte der Tarn-App (Bedienungshilfen, "
            "Bildschirmaufnahme) — das geht auf diesem Mac gerade nicht (" +
            why + "). Nichts ausgeführt.");
    }
    auto run = makeRun(true, *res, life_);
    run->logicalPath = path;
    run->delays = delays_;
    run->timeoutTimer = sched_.after(timeout, [run] { disclaimedTimeout(run); });
    co_await awaitRun(run);
    co_return std::move(*run->result);
}

asio::awaitable<ToolResult> ProcessRunners::runInheriting(std::string path,
                                                          std::vector<std::string> args,
                                                          std::optional<std::string> cwd,
                                                          double timeout) {
    auto exe = programs_.resolve(path);
    core::Expected<core::DisclaimedSpawn::Started, int> res = core::unexpected(ENOENT);
    if (exe) res = core::spawnOrdinary(*exe, args, env_, cwd);
    if (!res)
        co_return ToolResult::error(std::string("Start fehlgeschlagen: ") +
                                    std::strerror(res.error()));
    auto run = makeRun(false, *res, life_);
    run->logicalPath = path;
    run->delays = delays_;
    run->env = env_;
    run->pkill = programs_.resolve("/usr/bin/pkill");
    run->timeoutTimer = sched_.after(timeout, [run] { inheritingTimeout(run); });
    co_await awaitRun(run);
    co_return std::move(*run->result);
}

} // namespace tarn::helper
