/*
 * Runs SessionStart::run against scripted steps and compares its outcome and the order of the
 * steps with a table. A Fake holds both the script and the log; stepsFor wraps it in callbacks,
 * and runStart drives the coroutine to its end on an io_context of its own. The scripted steps
 * change the pause or the interrupt after they have suspended, so a scenario passes only if the
 * run looks at both again once a step returns. A second test checks what the abort callback tells
 * the steps.
 */
#include "helper/visible/SessionStart.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using tarn::helper::SessionStart;
using Outcome = SessionStart::Outcome;
namespace asio = boost::asio;

namespace session_start_test {

// A scripted visible-operation side: records every step and changes the pause or the user's
// input at the moments a scenario names.
struct Fake {
    bool forward = true;
    bool ready = true;
    std::optional<std::string> pauseDuringForward{};
    bool interruptDuringForward = false;
    std::optional<std::string> pauseDuringWait{};
    bool interruptDuringWait = false;

    std::optional<std::string> pause{};
    bool interrupt = false;
    std::vector<std::string> log{};
    // Both start at the opposite of what the calm and the touched runs below expect, so those
    // checks can't pass if the step never ran.
    bool abortSeenInForward = true;
    bool abortSeenInWait = false;
    std::optional<bool> tap{}; // whether the tap is in place; none: the step is not given
};

asio::awaitable<bool> fakeBringForward(Fake *f, SessionStart::Abort abort) {
    f->log.push_back("bringForward");
    // Sampled before the scripted change, so it shows the state the step was entered with.
    // fakeWaitKeyWindow samples after its change and so shows that abort follows a change made
    // during the step.
    f->abortSeenInForward = abort();
    // Really suspend, as switching apps does.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    if (f->pauseDuringForward) f->pause = f->pauseDuringForward;
    if (f->interruptDuringForward) f->interrupt = true;
    // The result doesn't depend on the pause or the interrupt set above, so a case can combine a
    // failed switch with an interrupt and show which one decides the outcome.
    co_return f->forward;
}

asio::awaitable<bool> fakeWaitKeyWindow(Fake *f, SessionStart::Abort abort) {
    f->log.push_back("waitKeyWindow");
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    if (f->pauseDuringWait) f->pause = f->pauseDuringWait;
    if (f->interruptDuringWait) f->interrupt = true;
    f->abortSeenInWait = abort();
    co_return f->ready;
}

// The text also goes into the log through fakeRestore, so the table can check which outcome the
// restoration was given: paused("P") is logged as "restore paused(P)".
std::string describe(const Outcome &o) {
    switch (o.kind) {
    case Outcome::Kind::started:
        return o.ready ? "started(ready)" : "started(not ready)";
    case Outcome::Kind::paused:
        return "paused(" + o.reason + ")";
    case Outcome::Kind::notForward:
        return "notForward";
    case Outcome::Kind::interrupted:
        return "interrupted";
    case Outcome::Kind::tapRefused:
        return "tapRefused";
    }
    return "?";
}

asio::awaitable<bool> fakeTapReady(Fake *f) {
    f->log.push_back("tapReady");
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    // Safe to dereference because stepsFor hands out this step only when tap has a value.
    co_return *f->tap;
}

asio::awaitable<void> fakeRestore(Fake *f, Outcome o) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    // Logged after the suspension: "restore ..." stands before "finishTap" only if the run waits
    // for the restoration to end.
    f->log.push_back("restore " + describe(o));
}

// The callbacks keep the bare pointer, so the Fake must outlive the run. runStart ensures this by
// not returning before io.run() has.
SessionStart::Steps stepsFor(Fake *f) {
    SessionStart::Steps s;
    s.armTap = [f] { f->log.push_back("armTap"); };
    // Without a scripted answer the step stays unset, and the run is expected to go straight from
    // armTap to bringForward.
    if (f->tap) s.tapReady = [f] { return fakeTapReady(f); };
    s.bringForward = [f](SessionStart::Abort a) { return fakeBringForward(f, std::move(a)); };
    s.waitKeyWindow = [f](SessionStart::Abort a) { return fakeWaitKeyWindow(f, std::move(a)); };
    s.paused = [f] { return f->pause; };
    s.interrupted = [f] { return f->interrupt; };
    s.disarmTap = [f] { f->log.push_back("disarmTap"); };
    s.restore = [f](Outcome o) { return fakeRestore(f, std::move(o)); };
    s.finishTap = [f] { f->log.push_back("finishTap"); };
    return s;
}

Outcome runStart(Fake &f) {
    asio::io_context io;
    std::optional<Outcome> out;
    asio::co_spawn(io, SessionStart::run(stepsFor(&f)), [&out](std::exception_ptr e, Outcome o) {
        // An exception from the coroutine leaves through io.run() and fails the calling test.
        if (e) std::rethrow_exception(e);
        out = std::move(o);
    });
    io.run();
    EXPECT_TRUE(out.has_value());
    // The fallback lets the test go on to report its own mismatch after the failed expectation,
    // instead of reading an empty optional.
    return out.value_or(Outcome::notForward());
}

TEST(SessionStart, RunsStepsInOrder) {
    const std::vector<std::string> success{"armTap", "bringForward", "waitKeyWindow"};
    // Builds the log of a start that gave up. failed("wait", "interrupted") gives armTap,
    // bringForward, waitKeyWindow, disarmTap, restore interrupted, finishTap; with "forward" the
    // waitKeyWindow entry is missing.
    auto failed = [](const std::string &after, const std::string &outcome) {
        std::vector<std::string> log{"armTap", "bringForward"};
        if (after == "wait") log.push_back("waitKeyWindow");
        log.insert(log.end(), {"disarmTap", "restore " + outcome, "finishTap"});
        return log;
    };
    struct Case {
        const char *name;
        Fake fake;
        Outcome outcome;
        std::vector<std::string> log{};
    } cases[] = {
        {"ready", Fake{}, Outcome::started(true), success},
        {"key window not ready still starts", Fake{.ready = false}, Outcome::started(false),
         success},
        {"not forward", Fake{.forward = false}, Outcome::notForward(),
         failed("forward", "notForward")},
        {"paused while switching", Fake{.pauseDuringForward = "Not-Aus"},
         Outcome::paused("Not-Aus"), failed("forward", "paused(Not-Aus)")},
        {"interrupt beats not forward", Fake{.forward = false, .interruptDuringForward = true},
         Outcome::interrupted(), failed("forward", "interrupted")},
        {"pause beats interrupt", Fake{.pauseDuringForward = "P", .interruptDuringForward = true},
         Outcome::paused("P"), failed("forward", "paused(P)")},
        {"paused while waiting", Fake{.pauseDuringWait = "Pause"}, Outcome::paused("Pause"),
         failed("wait", "paused(Pause)")},
        {"interrupted while waiting", Fake{.ready = false, .interruptDuringWait = true},
         Outcome::interrupted(), failed("wait", "interrupted")},
        {"tap in place",
         Fake{.tap = true},
         Outcome::started(true),
         {"armTap", "tapReady", "bringForward", "waitKeyWindow"}},
        // The app is never asked to come forward.
        {"tap refused",
         Fake{.tap = false},
         Outcome::tapRefused(),
         {"armTap", "tapReady", "disarmTap", "restore tapRefused", "finishTap"}},
    };
    // Taken by reference because the run writes its log into the case's own Fake, which is
    // compared below.
    for (auto &c : cases) {
        Outcome got = runStart(c.fake);
        EXPECT_EQ(got, c.outcome) << c.name << ": " << describe(got);
        EXPECT_EQ(c.fake.log, c.log) << c.name;
    }
}

TEST(SessionStart, AbortFollowsPauseAndInput) {
    Fake calm;
    runStart(calm);
    EXPECT_FALSE(calm.abortSeenInForward);

    Fake pausedFirst;
    pausedFirst.pause = "schon pausiert";
    EXPECT_EQ(runStart(pausedFirst), Outcome::paused("schon pausiert"));
    EXPECT_TRUE(pausedFirst.abortSeenInForward);

    // ready stays true here, so the interrupt alone turns a start that would succeed into an
    // interrupted one.
    Fake touched{.interruptDuringWait = true};
    EXPECT_EQ(runStart(touched), Outcome::interrupted());
    EXPECT_TRUE(touched.abortSeenInWait);
}

} // namespace session_start_test
