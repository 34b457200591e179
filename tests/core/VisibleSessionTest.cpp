#include "core/VisibleSession.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace asio = boost::asio;
using namespace tarn::core;
using Outcome = SessionStart::Outcome;
using Effect = VisibleSessionState::CallEffect;

TEST(SessionEnd, Labels) {
    EXPECT_EQ(SessionEnd::paused("Not-Aus").label(), "pausiert (Not-Aus)");
    EXPECT_EQ(SessionEnd::idle().label(), "10 s Pause");
    EXPECT_EQ(SessionEnd::runEnded().label(), "Lauf zu Ende");
    EXPECT_EQ(SessionEnd::cardOpen().label(), "Karte offen");
    EXPECT_EQ(SessionEnd::humanInput().label(), "Eingabe deines Menschen");
    EXPECT_EQ(SessionEnd::targetNotFront().label(), "App nicht mehr vorn");
    EXPECT_EQ(SessionEnd::otherApp().label(), "Aufruf an eine andere App");
}

TEST(VisibleSessionState, EndRules) {
    struct Case {
        const char *name;
        int busy;
        double since; // seconds since the last activity
        std::optional<std::string> paused;
        bool human, runEnded, card, front;
        std::optional<SessionEnd> end;
    } cases[] = {
        {"busy, long idle", 1, 30, std::nullopt, false, false, false, true, std::nullopt},
        {"idle exactly 10 s", 0, 10, std::nullopt, false, false, false, true, SessionEnd::idle()},
        {"idle 9.9 s", 0, 9.9, std::nullopt, false, false, false, true, std::nullopt},
        {"human before not-front", 0, 0, std::nullopt, true, false, false, false,
         SessionEnd::humanInput()},
        {"pause beats all", 0, 30, "Pause", true, true, true, false, SessionEnd::paused("Pause")},
        {"run ended before card", 0, 0, std::nullopt, false, true, true, false,
         SessionEnd::runEnded()},
        {"card before not-front", 0, 0, std::nullopt, false, false, true, false,
         SessionEnd::cardOpen()},
        {"not front", 2, 0, std::nullopt, false, false, false, false, SessionEnd::targetNotFront()},
    };
    for (const auto &c : cases) {
        VisibleSessionState s(100);
        s.busy = c.busy;
        EXPECT_EQ(s.end(100 + c.since, c.paused, c.human, c.runEnded, c.card, c.front), c.end)
            << c.name;
    }
}

TEST(VisibleSessionState, ActivityAndSteps) {
    VisibleSessionState s(50);
    EXPECT_EQ(s.started, 50);
    EXPECT_EQ(s.lastActivity, 50);
    EXPECT_EQ(s.busy, 0);
    s.stepEnded(51);
    EXPECT_EQ(s.busy, 0);
    EXPECT_EQ(s.lastActivity, 51);
    s.touch(40); // never backwards
    EXPECT_EQ(s.lastActivity, 51);
    s.stepStarted(60);
    s.stepStarted(61);
    s.stepEnded(62);
    EXPECT_EQ(s.busy, 1);
    EXPECT_EQ(s.lastActivity, 62);
}

TEST(VisibleSessionState, CallEffectAndSmallRules) {
    struct Case {
        std::optional<std::int32_t> app;
        bool sameAgent, acting;
        Effect effect;
    } cases[] = {
        {7, false, true, Effect::none},
        {std::nullopt, false, true, Effect::none},
        {std::nullopt, true, true, Effect::hold},
        {std::nullopt, true, false, Effect::none},
        {8, true, false, Effect::end},
        {7, true, false, Effect::hold},
        {7, true, true, Effect::hold},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VisibleSessionState::call(c.app, 7, c.sameAgent, c.acting), c.effect);

    EXPECT_TRUE(VisibleSessionState::mayStart(10, 10, 9, false));
    EXPECT_FALSE(VisibleSessionState::mayStart(10, 10.01, 9, false));
    EXPECT_FALSE(VisibleSessionState::mayStart(10, 9, 10.5, false));
    EXPECT_FALSE(VisibleSessionState::mayStart(10, 9, 9, true));
    EXPECT_TRUE(VisibleSessionState::restorePointer(false));
    EXPECT_FALSE(VisibleSessionState::restorePointer(true));
    EXPECT_TRUE(VisibleSessionState::giveBack(true, false));
    EXPECT_FALSE(VisibleSessionState::giveBack(false, false));
    EXPECT_FALSE(VisibleSessionState::giveBack(true, true));
}

namespace {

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
    bool abortSeenInForward = true;
    bool abortSeenInWait = false;
};

asio::awaitable<bool> fakeBringForward(Fake *f, SessionStart::Abort abort) {
    f->log.push_back("bringForward");
    f->abortSeenInForward = abort();
    // Really suspend, as switching apps does.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    if (f->pauseDuringForward) f->pause = f->pauseDuringForward;
    if (f->interruptDuringForward) f->interrupt = true;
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
    }
    return "?";
}

asio::awaitable<void> fakeRestore(Fake *f, Outcome o) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    f->log.push_back("restore " + describe(o));
}

SessionStart::Steps stepsFor(Fake *f) {
    SessionStart::Steps s;
    s.armTap = [f] { f->log.push_back("armTap"); };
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
        if (e) std::rethrow_exception(e);
        out = std::move(o);
    });
    io.run();
    EXPECT_TRUE(out.has_value());
    return out.value_or(Outcome::notForward());
}

} // namespace

TEST(SessionStart, RunsStepsInOrder) {
    const std::vector<std::string> success{"armTap", "bringForward", "waitKeyWindow"};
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
    };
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

    Fake touched{.interruptDuringWait = true};
    EXPECT_EQ(runStart(touched), Outcome::interrupted());
    EXPECT_TRUE(touched.abortSeenInWait);
}
