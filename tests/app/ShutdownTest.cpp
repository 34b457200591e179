// The helper's end, in virtual time: a signal or the helper's own exit gives the user back his
// clipboard, the front a step holds and a visible session's pointer, front and hidden app before
// the process may end. The desktop is read back at the moment the end is allowed to happen.

#include "helper/app/Shutdown.h"

#include "SpineFixture.h"
#include "helper/presence/ClipboardSwap.h"
#include "helper/presence/Foreground.h"
#include "helper/visible/VisibleSessions.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

namespace shutdown_test {

using namespace tarn;
using helper::presence::ClipboardSwap;
using nlohmann::json;

// The user works in Notiz (10) with his clipboard; Zeichner (20) lies behind it, hidden.
const char *kScene = R"({"pointer":[700,650],"apps":[
  {"pid":10,"name":"Notiz","bundleId":"de.test.notiz","path":"/Applications/Notiz.app",
   "active":true,"windows":[{"id":100,"frame":[600,100,500,500],"ax":{"children":[
     {"id":"feld","role":"AXTextArea","value":"","focused":true,"frame":[610,110,300,100]}]}}]},
  {"pid":20,"name":"Zeichner","bundleId":"de.test.zeichner","path":"/Applications/Zeichner.app",
   "hidden":true,"windows":[{"id":200,"frame":[40,100,500,500],"ax":{"children":[
     {"id":"leinwand","role":"AXTextArea","value":"","focused":true,"frame":[50,110,300,100]}]}}]}],
  "pasteboard":[
    {"public.utf8-plain-text":"Einkaufsliste","public.html":"<b>Einkaufsliste</b>"},
    {"public.utf8-plain-text":"zweites Stück"}]
})";

// What the desktop looked like when the end let the process go.
struct AtExit {
    int status = -1;
    std::vector<platform::PasteboardItem> clipboard;
    std::int32_t front = 0;
    bool zeichnerHidden = false;
    json pointer;
    double at = 0;
};

struct Desk {
    test::Spine spine{kScene};
    helper::Context &ctx = spine.ctx();
    std::optional<AtExit> exited;
    helper::ProcessEnd end{ctx, [this](int status) {
                               AtExit a;
                               a.status = status;
                               a.clipboard = spine.sim->pasteboard().items();
                               a.front = spine.sim->frontPid();
                               a.zeichnerHidden = app(20).hidden;
                               a.pointer = spine.sim->state()["pointer"];
                               a.at = spine.sched.now();
                               exited = a;
                           }};

    Desk() {
        ctx.control().start();
        spine.sched.runFor(0.01);
    }
    platform::RunningApp app(std::int32_t pid) {
        return *ctx.desktop().workspace->application(pid);
    }
    std::vector<platform::PasteboardItem> clipboard() { return spine.sim->pasteboard().items(); }
    // A visible session in Zeichner, begun as a step begins it; null when it did not begin.
    helper::visible::VisibleSessions::Session beginSession() {
        using Sessions = helper::visible::VisibleSessions;
        auto begun = std::make_shared<std::optional<Sessions::Session>>();
        boost::asio::co_spawn(
            spine.io,
            [](Sessions &s, platform::RunningApp app,
               decltype(begun) out) -> boost::asio::awaitable<void> {
                auto started = co_await s.begin(std::move(app), "", "Ada", "Klick");
                *out = started.first;
            }(Sessions::of(ctx), app(20), begun),
            boost::asio::detached);
        spine.sched.runUntil([&] { return begun->has_value(); }, 60);
        return begun->value_or(nullptr);
    }
    // Runs until the end let the process go.
    void untilExit() {
        spine.sched.runUntil([&] { return exited.has_value(); }, 60);
    }
};

TEST(Shutdown, EverySignalGivesTheUsersClipboardBackBeforeTheProcessEnds) {
    // A paste that could not be confirmed: its restore waits 3 s, and the helper ends at once.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        Desk d;
        const auto users = d.clipboard();
        d.end.catchSignals();
        auto token = ClipboardSwap::put(d.ctx, "Geheimer Agententext");
        ASSERT_TRUE(token.has_value());
        ClipboardSwap::restoreLater(d.ctx, *token, 3.0);
        EXPECT_TRUE(d.clipboard().empty());

        const double raised = d.spine.sched.now();
        ASSERT_EQ(::raise(sig), 0);
        d.untilExit();
        ASSERT_TRUE(d.exited) << "the signal ended the helper";
        EXPECT_EQ(d.exited->status, 0);
        EXPECT_LT(d.exited->at - raised, 1.0) << "at once, not after the 3 s";
        EXPECT_EQ(d.exited->clipboard, users);
        EXPECT_EQ(d.ctx.control().pauseReason(),
                  std::optional<std::string>(helper::ProcessEnd::pauseReason));
        // A second signal during or after the end changes nothing.
        ASSERT_EQ(::raise(sig), 0);
        d.spine.sched.runFor(1);
        EXPECT_EQ(d.clipboard(), users);
    }
}

TEST(Shutdown, TheHelpersOwnExitRestoresTheClipboardOfAPasteUnderWayOrWaiting) {
    struct Case {
        const char *name;
        bool waiting;    // the paste was unconfirmed and its restore waits
        bool userCopies; // the user copied after the paste: his copy stays
    };
    const std::vector<Case> cases = {
        {"under way", false, false},
        {"waiting", true, false},
        {"under way, user copied", false, true},
        {"waiting, user copied", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        const auto users = d.clipboard();
        auto token = ClipboardSwap::put(d.ctx, "Agententext");
        ASSERT_TRUE(token.has_value());
        if (c.waiting) ClipboardSwap::restoreLater(d.ctx, *token, 3.0);
        if (c.userCopies) {
            auto err = d.spine.sim->user(json::array({{{"kind", "copy"}, {"text", "Neu"}}}));
            ASSERT_FALSE(err) << *err;
            d.spine.sched.runFor(0.01);
        }
        // The node closed with 4001: the exit's status comes through.
        d.end.begin(3);
        d.untilExit();
        ASSERT_TRUE(d.exited);
        EXPECT_EQ(d.exited->status, 3);
        if (c.userCopies) {
            ASSERT_EQ(d.exited->clipboard.size(), 1u);
            const auto *copied = d.exited->clipboard[0].data(platform::kPlainTextType);
            ASSERT_TRUE(copied);
            EXPECT_EQ(*copied, "Neu");
        } else {
            EXPECT_EQ(d.exited->clipboard, users);
        }
        // The paste's own restore, should it come later, finds nothing to do.
        if (!c.waiting) ClipboardSwap::restore(d.ctx, *token);
        d.spine.sched.runFor(5);
        EXPECT_EQ(d.clipboard(), d.exited->clipboard);
    }
}

// A brief step holds Zeichner in front and its body is stuck in a slow app when the end comes.
TEST(Shutdown, AFrontAStepHoldsGoesBackAndAHiddenAppIsHiddenAgain) {
    Desk d;
    auto result = std::make_shared<std::optional<helper::ToolResult>>();
    boost::asio::co_spawn(
        d.spine.io,
        [](helper::Context &ctx, platform::RunningApp app,
           decltype(result) out) -> boost::asio::awaitable<void> {
            *out = co_await helper::presence::Foreground::brief(
                ctx, std::move(app), "Einfügen (⌘V)", {},
                [&ctx]() -> boost::asio::awaitable<helper::ToolResult> {
                    co_await ctx.scheduler().sleep(60);
                    co_return helper::ToolResult::text("getan");
                });
        }(d.ctx, d.app(20), result),
        boost::asio::detached);
    d.spine.sched.runUntil([&] { return d.spine.sim->frontPid() == 20; }, 5);
    ASSERT_EQ(d.spine.sim->frontPid(), 20) << "the step holds the front";
    d.spine.sched.runFor(0.5);

    const double begun = d.spine.sched.now();
    d.end.begin(0);
    d.untilExit();
    ASSERT_TRUE(d.exited);
    EXPECT_FALSE(result->has_value()) << "the step's body still waits";
    EXPECT_EQ(d.exited->front, 10) << "the user's app is in front again";
    EXPECT_TRUE(d.exited->zeichnerHidden);
    EXPECT_LT(d.exited->at - begun, 2.0);
}

TEST(Shutdown, AVisibleSessionEndsWithItsRestorationBeforeTheProcessEnds) {
    Desk d;
    auto &sessions = helper::visible::VisibleSessions::of(d.ctx);
    const auto session = d.beginSession();
    ASSERT_TRUE(session) << "the session began";
    EXPECT_EQ(d.spine.sim->frontPid(), 20);
    // The agent moved the pointer, as a visible step does.
    d.ctx.desktop().events->warpPointer({200, 250});
    d.ctx.control().anchorMouse({200, 250});

    d.end.begin(0);
    d.untilExit();
    ASSERT_TRUE(d.exited);
    EXPECT_EQ(d.exited->front, 10);
    EXPECT_EQ(d.exited->pointer, json::array({700, 650}));
    EXPECT_TRUE(d.exited->zeichnerHidden);
    EXPECT_TRUE(session->ended.has_value());
    EXPECT_FALSE(sessions.session()) << "the restoration is done";
}

// The user's app takes seconds to come forward, so the session's restoration is slow: the lent
// clipboard goes back first and never waits behind it.
TEST(Shutdown, TheClipboardGoesBackFirstAndNeverWaitsBehindASlowSessionEnd) {
    Desk d;
    ASSERT_FALSE(d.spine.sim->apply(
        {{"apps", {{{"pid", 10}, {"behaviour", {{"activationDelayMs", 3000}}}}}}}));
    const auto session = d.beginSession();
    ASSERT_TRUE(session) << "the session began";
    const auto users = d.clipboard();
    ASSERT_TRUE(ClipboardSwap::put(d.ctx, "Agententext").has_value());

    const double begunAt = d.spine.sched.now();
    d.end.begin(0);
    d.spine.sched.runFor(0.05);
    EXPECT_EQ(d.clipboard(), users) << "the clipboard is back at once";
    EXPECT_FALSE(d.exited) << "the session's restoration is still under way";
    d.untilExit();
    ASSERT_TRUE(d.exited);
    EXPECT_GT(d.exited->at - begunAt, 1.0) << "the end waited for the slow app";
    EXPECT_EQ(d.exited->clipboard, users);
    EXPECT_EQ(d.exited->front, 10);
}

// Nothing to give back: the end comes at once, with the status of the first way out.
TEST(Shutdown, WithNothingToGiveBackTheEndComesAtOnce) {
    Desk d;
    const double before = d.spine.sched.now();
    d.end.begin(0);
    d.end.begin(3);
    d.untilExit();
    ASSERT_TRUE(d.exited);
    EXPECT_EQ(d.exited->status, 0) << "only the first begin counts";
    EXPECT_EQ(d.exited->at, before);
    EXPECT_EQ(d.exited->front, 10);
    EXPECT_TRUE(d.exited->zeichnerHidden);
}

} // namespace shutdown_test
