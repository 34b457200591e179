// A step's messages to its target app wait on a worker, never on the main loop: while an app
// keeps a message waiting, the emergency stop (the node's "stop", the hot key) takes hold at
// once, other calls are answered, and the step acts on nothing once it comes back.

#include "../operate/OperateDesk.h"
#include "Awaitables.h"

#include "helper/background/AppMessages.h"
#include "helper/spine/AX.h"

#include "helper/reading/Locate.h"
#include "helper/spine/Control.h"
#include "helper/spine/Sessions.h"

#include <gtest/gtest.h>

#include <functional>

namespace tarn::test {
namespace app_messages_test {

using nlohmann::json;

// Beside the slow and the hung app, "Zäh" and "Netz" answer after 0.3 s, past the 0.25 s
// time-out of a write or press.
const std::string kScene = withSlowAndHungApps(R"(
    {"pid": 44, "name": "Zäh", "bundleId": "com.example.zaeh",
     "behaviour": {"latencyMs": 300},
     "windows": [{"id": 440, "frame": [750, 550, 400, 200], "ax": {"children": [
       {"id": "toughSave", "role": "AXButton", "title": "Sichern", "frame": [1000, 600, 100, 30]},
       {"id": "toughSend", "role": "AXButton", "title": "Weiter", "frame": [800, 600, 100, 30]},
       {"id": "toughField", "role": "AXTextArea", "value": "Hallo", "frame": [800, 660, 300, 60]}]}}],
     "menuBar": {"children": [{"role": "AXMenuBarItem", "title": "Ablage", "children": [
       {"role": "AXMenu", "children": [
         {"id": "toughSaveItem", "role": "AXMenuItem", "title": "Sichern"},
         {"id": "toughPrintItem", "role": "AXMenuItem", "title": "Drucken"}]}]}]}},
    {"pid": 45, "name": "Netz", "bundleId": "com.example.netz", "path": "/Applications/Netz.app",
     "frameworks": ["Electron Framework.framework"], "behaviour": {"latencyMs": 300},
     "windows": [{"id": 450, "frame": [1350, 100, 300, 200], "ax": {"children": [
       {"id": "netField", "role": "AXTextField", "value": "Hallo", "frame": [1360, 120, 280, 24]}]}}]})");

struct Desk : OperateDesk {
    Desk() : OperateDesk(kScene) {}
    helper::Control &control() { return s.tools->context().control(); }
    static json args(const std::string &app, double x, double y) {
        return {{"app", app},
                {"x", x},
                {"y", y},
                {"_mode", "background"},
                {"_allowedApps", json::array({"*"})}};
    }
    // Log entries of the kinds by which a step acts on an app. Handing the front back to the
    // user's own app ("Vorn") after a brief front is no act on the target.
    std::vector<json> acts(std::size_t from) const {
        std::vector<json> out;
        const auto log = s.sim->log();
        for (std::size_t i = from; i < log.size(); ++i) {
            const std::string kind = log[i].value("kind", "");
            const bool frontBack =
                log[i].value("attribute", "") == "AXFrontmost" && log[i].value("pid", 0) == 20;
            if ((kind == "post" || kind == "action" || kind == "write") && !frontBack)
                out.push_back(log[i]);
        }
        return out;
    }
    // The same, sent at or after `at`: an app takes each message its latency after it was sent,
    // also one whose sender gave up waiting.
    std::vector<json> sentFrom(std::size_t from, double at) const {
        std::vector<json> out;
        for (auto &e : acts(from)) {
            const int pid = e.value("pid", 0);
            const double latency = pid == 41 ? 0.2 : pid == 44 || pid == 45 ? 0.3 : 0;
            if (e.value("t", 0.0) - latency >= at - 1e-9) out.push_back(e);
        }
        return out;
    }
};

struct LaterCase {
    const char *name;
    const char *tool;
    json args;
    // What the agent did before the step: a locate id, a field clicked into. None: nothing.
    std::function<json(Desk &, json)> before = {};
};

// ui_action on an element an earlier locate found, by its id.
json byId(Desk &d, json args, const char *sceneId, std::int32_t pid, const char *role,
          const char *title) {
    args["id"] = helper::locatedStore(d.s.ctx()).put(
        helper::Located{d.s.sim->element(sceneId), pid, role, title, std::nullopt}, "e");
    return args;
}

json background(json a) {
    a["_mode"] = "background";
    a["_allowedApps"] = json::array({"*"});
    return a;
}

// The field a click in an earlier step left for type.
std::function<json(Desk &, json)> clickedInto(std::int32_t pid, const char *sceneId) {
    return [pid, sceneId](Desk &d, json a) {
        d.s.tools->context().sessions().run("r")->fields[pid] = d.s.sim->element(sceneId);
        return a;
    };
}

struct StopCase {
    const char *name;
    const char *tool;
    json args;
    bool hotKey; // else the node's "stop"
    std::function<json(Desk &, json)> before = {};
    // Into the step, while the app keeps a message of it waiting.
    double stopAfter = 0.05;
    const char *answer = "Abgebrochen — pausiert (Not-Aus).";
};

TEST(AppMessages, TheStopTakesHoldAtOnceWhileAnAppKeepsAMessageWaitingAndNothingActsAfterIt) {
    const StopCase cases[] = {
        {"slow app, node stop", "click", Desk::args("Langsam", 400, 135), false},
        {"slow app, hot key", "click", Desk::args("Langsam", 400, 135), true},
        {"hung app, node stop", "click", Desk::args("Hängt", 200, 615), false},
        {"hung app, hot key", "click", Desk::args("Hängt", 200, 615), true},
        {"ui_action on a button, hot key", "ui_action", background({}), true,
         [](Desk &d, json a) { return byId(d, a, "toughSend", 44, "AXButton", "Weiter"); }, 1.0},
        {"menu command through a window button, node stop", "ui_action", background({}), false,
         [](Desk &d, json a) { return byId(d, a, "toughSaveItem", 44, "AXMenuItem", "Sichern"); },
         2.0},
        {"type through the value route, hot key", "type",
         background({{"app", "Netz"}, {"text", "Welt"}, {"_run", "r"}}), true,
         clickedInto(45, "netField"), 12.0, "Abgebrochen — nichts eingefügt."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        const json args = c.before ? c.before(d, c.args) : c.args;
        const std::size_t from = d.s.sim->log().size();
        const double t0 = d.s.sched.now();
        auto slot = d.s.start(c.tool, args);
        // The stop comes while the app still keeps an answer of the step waiting.
        std::optional<double> stoppedAt;
        bool answeredBeforeStop = false;
        if (c.hotKey) {
            ASSERT_FALSE(
                d.s.sim->user(json::array({{{"kind", "wait"}, {"ms", c.stopAfter * 1000}},
                                           {{"kind", "key"}, {"keys", "ctrl+alt+cmd+."}}})));
        } else {
            d.s.sched.after(c.stopAfter, [&] { d.control().control("stop", std::nullopt); });
        }
        ASSERT_TRUE(d.s.sched.runUntil([&] { return d.control().pauseReason().has_value(); }, 60));
        stoppedAt = d.s.sched.now();
        answeredBeforeStop = slot->has_value();
        EXPECT_LE(*stoppedAt - t0 - c.stopAfter, 0.1) << "the stop waited for the app";
        EXPECT_FALSE(answeredBeforeStop) << "the step did not wait on the app at all";
        EXPECT_EQ(d.control().pauseReason(), std::optional<std::string>("Not-Aus"));

        // Other calls are answered while the step still waits.
        auto other = d.s.start("no_such_tool", {{"_agent", "Zweiter"}});
        ASSERT_TRUE(d.s.sched.runUntil([&] { return other->has_value(); }, 0.1));
        EXPECT_FALSE(slot->has_value());

        ASSERT_TRUE(d.s.sched.runUntil([&] { return slot->has_value(); }, 60));
        ASSERT_TRUE((*slot)->isError);
        EXPECT_EQ((*slot)->content.at(0).value("text", ""), c.answer);
        EXPECT_TRUE(d.sentFrom(from, *stoppedAt).empty()) << json(d.acts(from)).dump();
        EXPECT_EQ(d.value("slowStatus"), "");
        EXPECT_EQ(d.s.sim->frontPid(), 20);
    }
}

// A slow app's answers come back in the order of the loop's clock: the step sees every message
// take its time, and the press it sends still lands.
TEST(AppMessages, ASlowAppsStepTakesItsTimeOffTheMainLoopAndStillActs) {
    Desk d;
    const double t0 = d.s.sched.now();
    auto slot = d.s.start("click", Desk::args("Langsam", 400, 135));
    // Timers of the main loop keep their time while the app is slow.
    std::vector<double> ticks;
    for (int i = 1; i <= 5; ++i)
        d.s.sched.after(0.1 * i, [&] { ticks.push_back(d.s.sched.now() - t0); });
    ASSERT_TRUE(d.s.sched.runUntil([&] { return slot->has_value(); }, 60));
    ASSERT_FALSE((*slot)->isError) << (*slot)->content.at(0).dump();
    EXPECT_EQ(d.value("slowStatus"), "gesendet");
    EXPECT_EQ(d.pressesOf("slowSend"), 1);
    EXPECT_GE(d.s.sched.now() - t0, 1.0);
    ASSERT_EQ(ticks.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(ticks[i], 0.1 * (i + 1), 1e-9) << i;
}

// Every message of the step, the late ones too (the app's no-content facts, the resting cursor's
// focus, the row a click selects), waits off the main loop: a timer ticking every 50 ms through
// the whole step is never held up by more than 0.1 s, and wherever in the step the stop comes, it
// takes hold at once and nothing acts after it.
TEST(AppMessages, NoMessageOfTheStepHoldsTheMainLoopAndTheStopTakesHoldWhereverItComes) {
    const auto bg = &background;
    const LaterCase cases[] = {
        {"click on a hung app", "click", Desk::args("Hängt", 200, 615)},
        {"key on a hung app", "key", bg({{"app", "Hängt"}, {"keys", "cmd+s"}})},
        {"scroll on a hung app", "scroll",
         bg({{"app", "Hängt"}, {"x", 200}, {"y", 650}, {"dy", 3}})},
        {"click on an app answering after the press time-out", "click",
         Desk::args("Zäh", 850, 615)},
        {"ui_action on a hung app's button", "ui_action", bg({}),
         [](Desk &d, json a) { return byId(d, a, "hungSend", 43, "AXButton", "Weiter"); }},
        {"ui_action pressing a button of an app answering after the press time-out", "ui_action",
         bg({}), [](Desk &d, json a) { return byId(d, a, "toughSend", 44, "AXButton", "Weiter"); }},
        {"menu command of an app answering after the press time-out", "ui_action", bg({}),
         [](Desk &d, json a) { return byId(d, a, "toughPrintItem", 44, "AXMenuItem", "Drucken"); }},
        {"menu command through a window button of an app answering after the press time-out",
         "ui_action", bg({}),
         [](Desk &d, json a) { return byId(d, a, "toughSaveItem", 44, "AXMenuItem", "Sichern"); }},
        {"type as keys into an app answering after the press time-out", "type",
         bg({{"app", "Zäh"}, {"text", "Welt"}, {"_run", "r"}}), clickedInto(44, "toughField")},
        {"type through the value route into an app answering after the press time-out", "type",
         bg({{"app", "Netz"}, {"text", "Welt"}, {"_run", "r"}}), clickedInto(45, "netField")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        double length = 0;
        {
            Desk d;
            const json args = c.before ? c.before(d, c.args) : c.args;
            const double t0 = d.s.sched.now();
            auto slot = d.s.start(c.tool, args);
            double longest = 0, longestAt = 0;
            std::function<void(double)> tick = [&](double due) {
                const double late = d.s.sched.now() - due;
                if (late > longest) longest = late, longestAt = due - t0;
                if (!slot->has_value())
                    d.s.sched.after(0.05, [&, due = d.s.sched.now() + 0.05] { tick(due); });
            };
            d.s.sched.after(0.05, [&, due = t0 + 0.05] { tick(due); });
            ASSERT_TRUE(d.s.sched.runUntil([&] { return slot->has_value(); }, 120));
            length = d.s.sched.now() - t0;
            EXPECT_LE(longest, 0.1) << "the main loop was held " << longest << " s at " << longestAt
                                    << " s into the step";
        }
        ASSERT_GT(length, 0.5) << "the step did not wait on the app";
        for (double share : {0.3, 0.6, 0.9}) {
            const double at = length * share;
            SCOPED_TRACE(at);
            Desk d;
            const json args = c.before ? c.before(d, c.args) : c.args;
            const double t0 = d.s.sched.now();
            auto slot = d.s.start(c.tool, args);
            d.s.sched.after(at, [&] { d.control().control("stop", std::nullopt); });
            ASSERT_TRUE(
                d.s.sched.runUntil([&] { return d.control().pauseReason().has_value(); }, 120));
            EXPECT_LE(d.s.sched.now() - t0 - at, 0.1) << "the stop waited for the app";
            const std::size_t stoppedAt = d.s.sim->log().size();
            const double stopTime = d.s.sched.now();
            ASSERT_TRUE(d.s.sched.runUntil([&] { return slot->has_value(); }, 120));
            EXPECT_TRUE(d.sentFrom(stoppedAt, stopTime).empty()) << json(d.acts(stoppedAt)).dump();
        }
    }
}

// open_app on a running app asks through the gate whether its window shows Tarnd: a hung app
// keeps that read waiting on a worker, the stop takes hold at once, and the app is neither brought
// forward nor acted on afterwards.
TEST(AppMessages, OpenAppAsksARunningAppOffTheMainLoopAndAStopLeavesItWhereItIs) {
    const struct {
        const char *name;
        json args;
    } cases[] = {
        {"foreground", {{"app", "Hängt"}, {"_allowedApps", json::array({"*"})}}},
        {"background", background({{"app", "Hängt"}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        const std::size_t from = d.s.sim->log().size();
        const double t0 = d.s.sched.now();
        auto slot = d.s.start("open_app", c.args);
        d.s.sched.after(0.05, [&] { d.control().control("stop", std::nullopt); });
        ASSERT_TRUE(d.s.sched.runUntil([&] { return d.control().pauseReason().has_value(); }, 60));
        EXPECT_LE(d.s.sched.now() - t0, 0.15) << "the stop waited for the app";
        EXPECT_FALSE(slot->has_value()) << "open_app did not wait on the app at all";
        auto other = d.s.start("no_such_tool", {{"_agent", "Zweiter"}});
        ASSERT_TRUE(d.s.sched.runUntil([&] { return other->has_value(); }, 0.1));

        ASSERT_TRUE(d.s.sched.runUntil([&] { return slot->has_value(); }, 60));
        ASSERT_TRUE((*slot)->isError);
        EXPECT_EQ((*slot)->content.at(0).value("text", ""), "Abgebrochen — pausiert (Not-Aus).");
        EXPECT_EQ(d.s.sim->frontPid(), 20);
        for (std::size_t i = from; i < d.s.sim->log().size(); ++i)
            EXPECT_NE(d.s.sim->log()[i].value("kind", ""), "activate") << d.s.sim->log()[i].dump();
        EXPECT_TRUE(d.acts(from).empty()) << json(d.acts(from)).dump();
    }
}

std::size_t writesOf(Spine &s, const std::string &attribute) {
    std::size_t n = 0;
    for (const auto &e : s.sim->log())
        if (e.value("kind", "") == "write" && e.value("attribute", "") == attribute) ++n;
    return n;
}

TEST(AppMessages, EnableTreeSetsTheSwitchOncePerInstanceAndRetriesRefusals) {
    Spine s(R"({"apps":[
        {"pid":20,"path":"/Applications/Web.app","info":{"CrAppModeShortcutID":"x"},
         "behaviour":{"tree":"manual","latencyMs":100},"windows":[{"ax":{"title":"Inhalt"}}]},
        {"pid":21,"path":"/Applications/Stur.app","info":{"CrAppModeShortcutID":"x"},
         "behaviour":{"tree":"off","latencyMs":100}},
        {"pid":22,"path":"/Applications/Nativ.app","behaviour":{"tree":"manual","latencyMs":100}}]})");
    auto &ax = s.sim->accessibility();
    auto running = [&](std::int32_t pid) {
        auto app = s.sim->workspace().application(pid);
        EXPECT_TRUE(app) << pid;
        return app.value_or(platform::RunningApp{});
    };
    auto enable = [&](const platform::RunningApp &app) {
        EXPECT_TRUE(awaitResult(
            s, [](helper::Context &ctx, platform::RunningApp a) -> boost::asio::awaitable<bool> {
                co_await helper::enableTreeOffMain(ctx, a);
                co_return true;
            }(s.ctx(), app)));
    };

    auto web = running(20);
    // Before the switch the window holds only its empty shell, no title text.
    auto shell = helper::AXWith::of(s.ctx()).elements(ax.application(20), "AXWindows");
    ASSERT_EQ(shell.size(), 1u);
    for (auto &kid : helper::AXWith::of(s.ctx()).elements(shell.front(), "AXChildren"))
        EXPECT_NE(*ax.copyAttribute(kid, "AXRole").string(), "AXStaticText");
    enable(web);
    enable(web);
    EXPECT_EQ(writesOf(s, "AXManualAccessibility"), 1u);
    EXPECT_EQ(helper::AXWith::of(s.ctx()).elements(ax.application(20), "AXWindows").size(), 1u);

    // A refusing app is asked again on every call: each try costs one call's latency.
    auto stubborn = running(21);
    double t0 = s.sched.now();
    for (int i = 0; i < 3; ++i)
        enable(stubborn);
    EXPECT_NEAR(s.sched.now() - t0, 0.3, 1e-9);

    // An app on the events route is never touched.
    t0 = s.sched.now();
    enable(running(22));
    EXPECT_EQ(s.sched.now(), t0);
    EXPECT_EQ(writesOf(s, "AXManualAccessibility"), 1u);
}

} // namespace app_messages_test
} // namespace tarn::test
