// The helper's end and the front: a give-back under way, a brief step's front, and a failed
// start's target still held are all waited for within the end's limit, until the user's app is in
// front and what was hidden is hidden again. The desktop is read at the moment the end lets the
// process go, in virtual time.

#include "helper/app/Shutdown.h"

#include "SpineFixture.h"
#include "helper/presence/Foreground.h"
#include "helper/presence/FrontKeeper.h"
#include "helper/spine/Presence.h"
#include "helper/visible/VisibleSessions.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace front_at_end_test {

using namespace tarn;
using helper::presence::Foreground;
using nlohmann::json;

// The user works in Notiz (10); Zeichner (20) lies behind it, hidden. Each app's activations
// asked by the helper land after its delay.
json scene(double userMs, double targetMs) {
    json s = json::parse(R"({"pointer":[700,650],"apps":[
      {"pid":10,"name":"Notiz","path":"/Applications/Notiz.app","active":true,
       "windows":[{"id":100,"frame":[600,100,500,500],"ax":{"children":[
         {"id":"feld","role":"AXTextArea","value":"","focused":true,
          "frame":[610,110,300,100]}]}}]},
      {"pid":20,"name":"Zeichner","path":"/Applications/Zeichner.app","hidden":true,
       "windows":[{"id":200,"frame":[40,100,500,500],"ax":{"children":[
         {"id":"leinwand","role":"AXTextArea","value":"","focused":true,
          "frame":[50,110,300,100]}]}}]}]})");
    s["apps"][0]["behaviour"] = {{"activationDelayMs", userMs}};
    s["apps"][1]["behaviour"] = {{"activationDelayMs", targetMs}};
    return s;
}

struct AtExit {
    std::int32_t front = 0;
    bool zeichnerHidden = false;
    double after = 0; // seconds from the signal
};

struct Desk {
    explicit Desk(const json &s) : spine(s.dump()), ctx(spine.ctx()) {
        ctx.control().start();
        spine.sched.runFor(0.01);
    }
    platform::RunningApp app(std::int32_t pid) {
        return *ctx.desktop().workspace->application(pid);
    }
    // The signal now; runs until the end let the process go.
    AtExit endNow() {
        std::optional<AtExit> exited;
        const double signal = spine.sched.now();
        helper::ProcessEnd end{
            ctx, [&](int) {
                exited = AtExit{spine.sim->frontPid(), app(20).hidden, spine.sched.now() - signal};
            }};
        end.begin(0);
        spine.sched.runUntil([&] { return exited.has_value(); }, 120);
        EXPECT_TRUE(exited.has_value());
        return exited.value_or(AtExit{});
    }
    test::Spine spine;
    helper::Context &ctx;
};

boost::asio::awaitable<void> briefStep(helper::Context &ctx, platform::RunningApp app,
                                       double seconds) {
    Foreground::Body body = [&ctx, seconds]() -> boost::asio::awaitable<helper::ToolResult> {
        co_await ctx.scheduler().sleep(seconds);
        co_return helper::ToolResult::text("fertig");
    };
    co_await Foreground::brief(ctx, std::move(app), "Klick", {}, body);
}

// Zeichner comes forward by itself after a step and Notiz is asked back; the end comes right
// after. It waits for the give-back within its 8 s: a Notiz just faster than the limit comes back
// before the process goes, and Zeichner is hidden again; one slower than the limit does not hold
// the process past it.
TEST(FrontAtEnd, AGiveBackUnderWayIsWaitedForWithinTheLimit) {
    struct Case {
        double userSeconds;
        std::int32_t front;
        bool hidden;
        double after; // when the process may go, seconds from the signal
    };
    const Case cases[] = {
        {1.5, 10, true, 1.5},
        {7.5, 10, true, 7.5},
        {8.5, 20, false, helper::ProcessEnd::limit},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("Notiz kommt nach " + std::to_string(c.userSeconds) + " s");
        Desk d(scene(c.userSeconds * 1000, 0));
        d.ctx.foregroundWatch().watch(d.app(20), d.app(10), d.spine.sched.now(), 1.5);
        ASSERT_FALSE(d.spine.sim->user(json::array({{{"kind", "activate"}, {"pid", 20}}})));
        d.spine.sched.runFor(0.01);
        ASSERT_EQ(d.spine.sim->frontPid(), 20);
        const auto out = d.endNow();
        EXPECT_EQ(out.front, c.front);
        EXPECT_EQ(out.zeichnerHidden, c.hidden);
        EXPECT_NEAR(out.after, c.after, 0.11);
        // One round of requests for Notiz, however long it takes: the write, and the open once
        // the write did not bring it within 0.3 s.
        int writes = 0, opens = 0;
        for (const auto &e : d.spine.sim->log()) {
            if (e.value("kind", "") == "write" && e.value("attribute", "") == "AXFrontmost" &&
                e.value("pid", 0) == 10)
                ++writes;
            if (e.value("kind", "") == "launch" && e.value("path", "") == "/Applications/Notiz.app")
                ++opens;
        }
        EXPECT_EQ(writes, 1);
        EXPECT_EQ(opens, 1);
    }
}

// A brief step holds the front with Zeichner when the end comes; Notiz takes 1.5 s to come back.
TEST(FrontAtEnd, ABriefStepsFrontGoesBackAndTheHiddenAppIsHiddenAgain) {
    Desk d(scene(1500, 0));
    boost::asio::co_spawn(d.spine.io, briefStep(d.ctx, d.app(20), 3.0), boost::asio::detached);
    d.spine.sched.runFor(0.5);
    ASSERT_EQ(d.spine.sim->frontPid(), 20);
    const auto out = d.endNow();
    EXPECT_EQ(out.front, 10);
    EXPECT_TRUE(out.zeichnerHidden);
    EXPECT_GE(out.after, 1.5);
    EXPECT_LT(out.after, 2.5);
}

// A visible session's start gave up on a slow Zeichner (2.5 s), which is held back; the end comes
// at 2 s, before Zeichner lands. The end waits until it landed and was sent back.
TEST(FrontAtEnd, AFailedStartsHeldTargetIsWaitedForAndSentBack) {
    Desk d(scene(0, 2500));
    auto &sessions = helper::visible::VisibleSessions::of(d.ctx);
    bool answered = false;
    auto start = [](helper::visible::VisibleSessions &s, platform::RunningApp app,
                    bool *done) -> boost::asio::awaitable<void> {
        co_await s.begin(std::move(app), "", helper::defaultAgent, "Klick");
        *done = true;
    };
    boost::asio::co_spawn(d.spine.io, start(sessions, d.app(20), &answered), boost::asio::detached);
    d.spine.sched.runFor(2.0);
    ASSERT_TRUE(answered);
    ASSERT_TRUE(helper::presence::FrontKeeper::of(d.ctx).holding(20));
    ASSERT_EQ(d.spine.sim->frontPid(), 10);
    const auto out = d.endNow();
    EXPECT_EQ(out.front, 10);
    EXPECT_TRUE(out.zeichnerHidden);
    EXPECT_GE(out.after, 0.5) << "Zeichner landed 0.5 s after the signal";
    d.spine.sched.runFor(5);
    EXPECT_EQ(d.spine.sim->frontPid(), 10);
}

} // namespace front_at_end_test
