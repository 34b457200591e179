#pragma once

#include "core/Clock.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace tarn::platform {

namespace asio = boost::asio;

class JobGroup;

// The main loop's clock, timers and worker pool.
//
// Real mode: timers are steady_timers on the main io_context.
// Virtual mode: time stands still until the loop is idle; runUntilIdle()/runFor() then jump the
// clock to the next deadline. Off-main work in flight counts as "not idle", so a test never
// skips time while a worker still computes.
class Scheduler final : public core::Clock {
public:
    enum class Mode { Real, Virtual };
    using TimerId = std::uint64_t;

    Scheduler(asio::io_context &io, Mode mode, double virtualWallStart = 1765000000.0,
              unsigned workers = 0);
    ~Scheduler() override;
    Scheduler(const Scheduler &) = delete;
    Scheduler &operator=(const Scheduler &) = delete;

    double now() const override;
    double wallNow() const override;
    Mode mode() const { return mode_; }
    bool isVirtual() const { return mode_ == Mode::Virtual; }

    asio::io_context &io() { return io_; }
    // The general worker pool, started on first use: a process that never works off the main
    // thread (or not yet, on its way to the hello) starts no threads. Any thread.
    asio::thread_pool &pool();
    // A private queue of an owner that must not share the general pool (a slow app's reads must
    // not hold it up). Made on first use; joined, like the general pool, before the scheduler
    // ends. Any thread.
    asio::thread_pool &privatePool(const std::string &name, unsigned threads);
    // Waits for every pool's work to end and its threads to stop; the destructor does the same.
    // Main thread, once the owners of the work have ended and before the desktop does.
    void joinWorkers();

    // Runs fn on the main io_context once `seconds` have passed. Any thread.
    TimerId after(double seconds, std::function<void()> fn);
    // A timer that already fired or was cancelled is ignored.
    void cancel(TimerId id);

    // Suspends the calling main-thread task for `seconds`.
    asio::awaitable<void> sleep(double seconds);
    // Drops every timer with what it would have run (a task asleep in sleep() ends with it, its
    // frame destroyed here); timers asked for later are dropped at once. Main thread, once the
    // loop has stopped for good and while what the timers' work uses still lives.
    void dropTimers();

    // Time spent blocking in a synchronous call (a slow app's answer). Real: the calling thread
    // sleeps. Virtual: inside off-main work (offMain) the worker sleeps until the loop's clock
    // reaches the end, so the main thread runs its timers and calls meanwhile; elsewhere the
    // clock moves on at once. A sleeping worker wakes early, unanswered, once its job group
    // stops or the workers are joined. Any thread.
    void consume(double seconds);

    // Virtual mode: runs ready work, waits for off-main jobs, then jumps to the next deadline,
    // until nothing is left or the clock passed `limit` seconds from now. Returns true when idle.
    bool runUntilIdle(double limit = 24 * 3600.0);
    // Virtual mode: runs like runUntilIdle but stops at now + seconds (the clock ends there).
    void runFor(double seconds);
    // Virtual mode: runs until pred() holds (checked whenever the loop is idle); false on limit.
    bool runUntil(const std::function<bool()> &pred, double limit = 24 * 3600.0);

    // The scheduler of the main thread, for onMain/offMain.
    static Scheduler *current();
    static void setCurrent(Scheduler *s);

    // Bookkeeping for off-main work: a job counts from jobStarted() until its continuation on
    // the main thread calls jobFinished(). Workers hand the continuation over with deliver(),
    // which wakes a virtual loop that waits for it.
    void jobStarted();
    void jobFinished();
    void deliver(std::function<void()> continuation);

    // Marks the calling worker thread as running counted off-main work of this scheduler (in
    // `group`, if any) for as long as it lives: consume() then sleeps instead of jumping.
    class WorkerScope {
    public:
        WorkerScope(Scheduler *s, const JobGroup *group);
        ~WorkerScope();
        WorkerScope(const WorkerScope &) = delete;
        WorkerScope &operator=(const WorkerScope &) = delete;

    private:
        Scheduler *prevScheduler_;
        const JobGroup *prevGroup_;
    };

private:
    struct Timer {
        double deadline;
        std::function<void()> fn;
    };
    bool step(double stopAt, bool &advanced);
    void drainReady();
    void sleepVirtual(double seconds, const JobGroup *group);
    void sleepReal(double seconds, const JobGroup *group);

    asio::io_context &io_;
    Mode mode_;
    unsigned workers_;
    std::mutex poolMu_;
    std::unique_ptr<asio::thread_pool> poolOwner_; // under poolMu_
    std::atomic<asio::thread_pool *> pool_{nullptr};

    mutable std::mutex mu_;
    std::condition_variable jobsCv_;
    double virtualMono_ = 1000.0;
    double wallOffset_;
    int jobsInFlight_ = 0;
    std::uint64_t delivered_ = 0;
    std::uint64_t seenDelivered_ = 0;
    TimerId nextId_ = 1;
    // Virtual timers ordered by (deadline, id) so equal deadlines fire in creation order.
    std::map<std::pair<double, TimerId>, std::function<void()>> virtualTimers_;
    std::map<TimerId, double> virtualIndex_;
    std::map<TimerId, std::shared_ptr<void>> realTimers_;
    std::map<std::string, std::unique_ptr<asio::thread_pool>> privatePools_;
    // Virtual mode: the wake times of workers asleep in consume(); the loop moves the clock to
    // the first of them once every job in flight sleeps.
    std::multiset<double> sleepers_;
    std::condition_variable sleepCv_;
    std::atomic<bool> joining_{false};
    bool timersDropped_ = false; // under mu_
};

// The main loop. Its destructor would destroy the work still queued or waiting in it (a task
// that never came back, with its frame) after everything else is gone; dropPending() does that
// earlier, while what the work uses still lives. Later work is dropped by the destructor.
class MainLoop : public asio::io_context {
public:
    void dropPending() { shutdown(); }
};

// A thread's own loop (the helper's tap thread runs one): runs the work handed to it, blocks and
// event-tap callbacks, on that thread until it is stopped. Work handed over with perform counts
// as work in flight on the scheduler until it has run, so virtual time never jumps past it.
class RunLoop {
public:
    explicit RunLoop(Scheduler *scheduler) : scheduler_(scheduler) {}
    RunLoop(const RunLoop &) = delete;
    RunLoop &operator=(const RunLoop &) = delete;
    ~RunLoop();

    // On the loop's thread: runs work until stop(). Work left over then is dropped.
    void run();
    // The loop's own thread (a block it runs): run() returns after this block.
    void stop();
    // Any thread: fn runs on the loop's thread. False (fn dropped) once the loop has ended.
    bool perform(std::function<void()> fn);
    // Runs fn on the loop's thread and waits until it ran (at once when called there). A loop
    // about to run is waited for. False once the loop has stopped: fn did not run.
    bool performAndWait(const std::function<void()> &fn);
    bool running() const;

private:
    struct Item {
        std::function<void()> fn;
        bool counted = false; // perform: a job on the scheduler
    };
    void finishJob();

    Scheduler *scheduler_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Item> queue_;
    bool started_ = false, stopping_ = false, ended_ = false;
    std::thread::id thread_;
};

// Runs fn on the main thread: at once when called there, else queued (the caller does not wait).
void onMain(std::function<void()> fn);

// The worker jobs of one owner. The owner holds the group and stops it before any state its jobs
// touch goes away: stopAndJoin() asks running jobs to give up (those that look at stopping())
// and waits until none runs or waits in a queue; a job that had not started by then is skipped.
class JobGroup {
public:
    JobGroup() = default;
    ~JobGroup() { stopAndJoin(); }
    JobGroup(const JobGroup &) = delete;
    JobGroup &operator=(const JobGroup &) = delete;

    // Queues work(skipped) on the pool; skipped is true when the group stopped before it ran.
    // Any thread.
    template <class F> void post(asio::thread_pool &pool, F work) {
        enter();
        asio::post(pool, [this, work = std::move(work)]() mutable {
            work(stopping());
            leave(); // the group may end from here on
        });
    }
    // True once the owner is ending. Any thread.
    bool stopping() const { return stopping_.load(); }
    void stopAndJoin();

private:
    void enter();
    void leave();

    std::atomic<bool> stopping_{false};
    std::mutex mu_;
    std::condition_variable idle_;
    int jobs_ = 0; // under mu_
};

// The completion of a coroutine nobody awaits: a throw that ends it is logged under `what`
// rather than lost.
struct LogFailure {
    const char *what;
    void operator()(std::exception_ptr e) const;
};
inline LogFailure logFailure(const char *what) {
    return {what};
}

namespace detail {
template <class R> struct OffMainBox {
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
    std::exception_ptr error;
};

// Kept out of the coroutine body: GCC 12 mishandles capturing lambdas inside co_await.
template <class R, class F>
asio::awaitable<void> startOffMain(Scheduler *s, asio::thread_pool *pool, JobGroup *group,
                                   std::shared_ptr<OffMainBox<R>> box, F work) {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [s, pool, group, box, work = std::move(work)](auto handler) mutable {
            s->jobStarted();
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            auto job = [s, group, box, h, work = std::move(work)](bool skipped) mutable {
                try {
                    Scheduler::WorkerScope scope(s, group);
                    if (skipped) throw std::runtime_error("the job's owner ended before it ran");
                    if constexpr (std::is_void_v<R>) {
                        work();
                        box->value.emplace(true);
                    } else {
                        box->value.emplace(work());
                    }
                } catch (...) {
                    box->error = std::current_exception();
                }
                s->deliver([s, h]() mutable {
                    s->jobFinished();
                    (*h)();
                });
            };
            asio::thread_pool &on = pool ? *pool : s->pool();
            if (group)
                group->post(on, std::move(job));
            else
                asio::post(on, [job = std::move(job)]() mutable { job(false); });
        },
        asio::use_awaitable);
}
} // namespace detail

// Runs blocking work on the worker pool and resumes the awaiting main-thread task with its
// result. Exceptions of the work are rethrown in the task. Work that touches an owner's state
// goes through the owner's group, so that it ends before that state does.
template <class F> asio::awaitable<std::invoke_result_t<F>> offMain(JobGroup &group, F work) {
    using R = std::invoke_result_t<F>;
    auto box = std::make_shared<detail::OffMainBox<R>>();
    co_await detail::startOffMain<R>(Scheduler::current(), nullptr, &group, box, std::move(work));
    if (box->error) std::rethrow_exception(box->error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*box->value);
}
// The same on an owner's private pool (Scheduler::privatePool) of the given scheduler.
template <class F>
asio::awaitable<std::invoke_result_t<F>> offMain(Scheduler &s, asio::thread_pool &pool,
                                                 JobGroup &group, F work) {
    using R = std::invoke_result_t<F>;
    auto box = std::make_shared<detail::OffMainBox<R>>();
    co_await detail::startOffMain<R>(&s, &pool, &group, box, std::move(work));
    if (box->error) std::rethrow_exception(box->error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*box->value);
}
// Work that needs nothing but what it captured by value.
template <class F> asio::awaitable<std::invoke_result_t<F>> offMain(F work) {
    using R = std::invoke_result_t<F>;
    auto box = std::make_shared<detail::OffMainBox<R>>();
    co_await detail::startOffMain<R>(Scheduler::current(), nullptr, nullptr, box, std::move(work));
    if (box->error) std::rethrow_exception(box->error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*box->value);
}

} // namespace tarn::platform
