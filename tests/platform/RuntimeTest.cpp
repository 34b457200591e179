/*
 * Checks the scheduler's virtual and real clocks, the handoffs between the loop's thread and
 * workers, and how a job group stops. Most tests queue work on a VirtualLoop with after, post or
 * co_spawn, then drive it with runUntilIdle or runFor and read what the callbacks recorded; queued
 * work does not run before the loop is driven. The RealTime tests drive a plain io_context for a
 * span of real time instead. Callbacks capture the test's locals by reference, so the loop has to
 * be driven while those still exist.
 */
#include "platform/Runtime.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "VirtualLoop.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace tarn::platform;

// The coroutine sleeps 120 s on the scheduler's clock. With nothing else due, the loop moves the
// clock to the next deadline instead of waiting, so the steady clock must show less than half a
// second.
TEST(VirtualTime, LongWaitFinishesInMillisecondsOfRealTime) {
    VirtualLoop loop;
    double start = loop.sched.now();
    double woke = -1;
    asio::co_spawn(
        loop.io,
        [&]() -> asio::awaitable<void> {
            co_await loop.sched.sleep(120.0);
            woke = loop.sched.now();
        },
        asio::detached);
    auto realStart = std::chrono::steady_clock::now();
    EXPECT_TRUE(loop.sched.runUntilIdle());
    auto realMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - realStart)
                      .count();
    EXPECT_DOUBLE_EQ(woke - start, 120.0);
    EXPECT_LT(realMs, 500);
}

// Armed in the order 5, 1, 2, 2 and expected as 2, 22, 5: the deadline decides first, and two
// timers with the same deadline fire in the order they were armed.
TEST(VirtualTime, TimersFireInDeadlineOrderAndCancelledOnesNever) {
    VirtualLoop loop;
    std::vector<int> order;
    loop.sched.after(5, [&] { order.push_back(5); });
    auto cancelled = loop.sched.after(1, [&] { order.push_back(1); });
    loop.sched.after(2, [&] { order.push_back(2); });
    loop.sched.after(2, [&] { order.push_back(22); });
    loop.sched.cancel(cancelled);
    loop.sched.runUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{2, 22, 5}));
}

TEST(VirtualTime, RunForStopsAtItsEndAndLeavesLaterTimers) {
    VirtualLoop loop;
    int beats = 0;
    // The beat arms itself again on every run, so the loop never becomes idle; only runFor, which
    // has an end, can drive it. It is a named std::function because the lambda has to refer to
    // itself.
    std::function<void()> beat = [&] {
        ++beats;
        loop.sched.after(3.0, beat);
    };
    loop.sched.after(3.0, beat);
    double start = loop.sched.now();
    loop.sched.runFor(10.0);
    // Beats fall at 3, 6 and 9 s; the next, at 12 s, stays armed. The clock must then read 10, the
    // end asked for, and not 9, the time of the last beat.
    EXPECT_EQ(beats, 3);
    EXPECT_DOUBLE_EQ(loop.sched.now() - start, 10.0);
}

TEST(VirtualTime, ConsumeMovesTheClockWithoutSleeping) {
    VirtualLoop loop;
    double start = loop.sched.now();
    double wallStart = loop.sched.wallNow();
    // Called on the test's own thread with no worker involved, consume moves the clock directly.
    // The monotonic and the wall clock must advance by the same amount.
    loop.sched.consume(1.5);
    EXPECT_DOUBLE_EQ(loop.sched.now() - start, 1.5);
    EXPECT_DOUBLE_EQ(loop.sched.wallNow() - wallStart, 1.5);
}

// A worker that consumes time (an app that answers late) sleeps on the loop's clock: timers
// that come due meanwhile fire first, in order, and the worker wakes at its own end. Two workers
// wake in the order of their ends, and a stopped group's sleeper gives up unanswered.
TEST(VirtualTime, AWorkerConsumingTimeSleepsOnTheLoopsClockWhileTimersFire) {
    VirtualLoop loop;
    const double start = loop.sched.now();
    std::vector<std::pair<std::string, double>> seen;
    auto at = [&](std::string what) {
        seen.emplace_back(std::move(what), loop.sched.now() - start);
    };
    JobGroup group;
    for (double answer : {5.0, 2.0})
        asio::co_spawn(
            loop.io,
            [&, answer]() -> asio::awaitable<void> {
                // The answer is copied into both lambdas, because the loop variable is gone by the
                // time the coroutine runs. The slower worker is started first, so the expected
                // order can come only from the ends of their sleeps.
                co_await offMain(group, [&, answer] { loop.sched.consume(answer); });
                at("worker " + std::to_string(static_cast<int>(answer)));
            },
            asio::detached);
    loop.sched.after(0.05, [&] { at("timer"); });
    loop.sched.after(3.0, [&] { at("late timer"); });
    EXPECT_TRUE(loop.sched.runUntilIdle());
    const std::vector<std::pair<std::string, double>> expected{
        {"timer", 0.05}, {"worker 2", 2.0}, {"late timer", 3.0}, {"worker 5", 5.0}};
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen[i].first, expected[i].first) << i;
        EXPECT_NEAR(seen[i].second, expected[i].second, 1e-9) << i;
    }

    // A sleeper whose group stops wakes at once, and the clock stays where it was.
    std::promise<void> asleep;
    std::atomic<bool> done{false};
    const double before = loop.sched.now();
    std::thread owner([&] {
        boost::asio::thread_pool pool(1);
        JobGroup mine;
        mine.post(pool, [&](bool) {
            // Ties this pool thread to the loop's scheduler and to the group, so that consume
            // sleeps as a worker and can be woken by that group's stop. The offMain calls above
            // are given their group directly.
            Scheduler::WorkerScope scope(&loop.sched, &mine);
            asleep.set_value();
            loop.sched.consume(3600);
            done = true;
        });
        // The stop comes only after the job has begun, so it meets a running job and not one still
        // in the queue.
        asleep.get_future().wait();
        mine.stopAndJoin();
        pool.join();
    });
    owner.join();
    EXPECT_TRUE(done);
    EXPECT_DOUBLE_EQ(loop.sched.now(), before);
}

TEST(Handoffs, OnMainRunsAtOnceOnTheMainThreadAndLaterFromAWorker) {
    VirtualLoop loop;
    std::vector<std::string> seen;
    asio::post(loop.io, [&] {
        onMain([&] { seen.push_back("inline"); });
        seen.push_back("after-inline");
    });
    loop.sched.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"inline", "after-inline"}));

    seen.clear();
    // The worker is joined before seen is read, so the check below looks at a finished handoff and
    // does not race with it.
    std::thread worker([&] { onMain([&] { seen.push_back("from-worker"); }); });
    worker.join();
    EXPECT_TRUE(seen.empty()); // queued, not run on the worker
    loop.sched.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"from-worker"}));
}

TEST(Handoffs, TwoOffMainJobsRunAtTheSameTimeWhileTheMainThreadServesOthers) {
    VirtualLoop loop;
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::atomic<bool> release{false};
    auto work = [&]() {
        int now = ++running;
        int p = peak.load();
        // Raises peak to the highest number of jobs running at once. A failed exchange reloads p,
        // and the loop ends as soon as another thread has stored a value at least as high.
        while (now > p && !peak.compare_exchange_weak(p, now)) {
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!release.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        --running;
        return std::this_thread::get_id();
    };
    std::vector<std::thread::id> results;
    bool mainServed = false;
    for (int i = 0; i < 2; ++i) {
        asio::co_spawn(
            loop.io,
            [&]() -> asio::awaitable<void> {
                auto id = co_await offMain(work);
                // After the await the coroutine is back on the loop's thread, so both coroutines
                // can append to results without a lock.
                EXPECT_TRUE(loop.io.get_executor().running_in_this_thread());
                results.push_back(id);
            },
            asio::detached);
    }
    asio::post(loop.io, [&] { mainServed = true; });
    // Release comes only once both jobs have been counted as running together. Each job holds its
    // thread until then, which is why the two thread ids must differ.
    std::thread releaser([&] {
        while (peak.load() < 2)
            std::this_thread::yield();
        release = true;
    });
    loop.sched.runUntilIdle();
    releaser.join();
    EXPECT_TRUE(mainServed);
    EXPECT_EQ(peak.load(), 2);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_NE(results[0], results[1]);
}

TEST(Handoffs, OffMainPassesTheWorksExceptionToTheTask) {
    VirtualLoop loop;
    std::string caught;
    asio::co_spawn(
        loop.io,
        [&]() -> asio::awaitable<void> {
            try {
                co_await offMain([]() -> int { throw std::runtime_error("kaputt"); });
            } catch (const std::exception &e) {
                caught = e.what();
            }
        },
        asio::detached);
    loop.sched.runUntilIdle();
    EXPECT_EQ(caught, "kaputt");
}

// The first job holds the pool's only thread until the stop, so the second is still queued at that
// moment. It is called all the same, with skipped set: the result 1 means skipped, 0 would mean
// run normally, and -1 never called.
TEST(JobGroup, StopLetsTheRunningJobGiveUpWaitsForItAndSkipsQueuedOnes) {
    boost::asio::thread_pool pool(1);
    JobGroup group;
    std::promise<void> started;
    std::atomic<bool> firstEnded{false};
    std::atomic<int> secondSkipped{-1};
    group.post(pool, [&](bool skipped) {
        EXPECT_FALSE(skipped);
        started.set_value();
        while (!group.stopping())
            std::this_thread::yield();
        firstEnded = true;
    });
    // Queued behind the first on the pool's one thread.
    group.post(pool, [&](bool skipped) { secondSkipped = skipped ? 1 : 0; });
    // Without this wait the stop could reach the first job while it is still queued, and it would
    // be called as skipped.
    started.get_future().wait();
    group.stopAndJoin();
    EXPECT_TRUE(firstEnded);
    EXPECT_EQ(secondSkipped.load(), 1);
    pool.join();
}

TEST(RealTime, ShortTimerFiresOnTheLoop) {
    asio::io_context io;
    Scheduler sched(io, Scheduler::Mode::Real);
    bool fired = false;
    sched.after(0.01, [&] { fired = true; });
    // Returns as soon as the loop has no work left, so the two seconds are an upper limit and not
    // the usual duration.
    io.run_for(std::chrono::seconds(2));
    EXPECT_TRUE(fired);
}

TEST(RealTime, ATimerArmedFromAWorkerAndCancelledOnMainNeverFires) {
    asio::io_context io;
    Scheduler sched(io, Scheduler::Mode::Real);
    bool fired = false;
    Scheduler::TimerId id = 0;
    std::thread worker([&] { id = sched.after(0.0, [&] { fired = true; }); });
    worker.join();
    // The arming is still queued on the loop; the cancel must win over it.
    sched.cancel(id);
    io.run_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fired);
}

TEST(Handoffs, ACoroutineNobodyAwaitsLogsItsThrow) {
    VirtualLoop loop;
    testing::internal::CaptureStderr();
    asio::co_spawn(
        loop.io,
        []() -> asio::awaitable<void> {
            // The co_return after the throw is never reached, but it makes the lambda a coroutine.
            // Without it the exception would leave the plain call and not reach the completion
            // handler.
            throw std::runtime_error("kaputt");
            co_return;
        },
        logFailure("probe"));
    loop.sched.runUntilIdle();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("] fehler: probe: kaputt"), std::string::npos) << err;
}
