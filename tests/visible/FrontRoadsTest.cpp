// Every road on which the helper asks an app forward, with the request landing late while the
// user keeps working: his keys never reach an app he did not choose, and the app he chose (his
// own, a third one, or the target by its window, its Dock icon, the app switcher or its menu) is
// in front at the end; a shortcut that switches nothing chooses nothing. The
// desktop is read back after each case: the front app, every app's field, hidden apps.

#include "SpineFixture.h"
#include "helper/presence/Foreground.h"
#include "helper/presence/FrontKeeper.h"
#include "helper/presence/SessionTap.h"
#include "helper/spine/Context.h"
#include "helper/spine/Presence.h"
#include "helper/visible/VisibleSessions.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarn;
using helper::presence::Foreground;
using helper::presence::FrontKeeper;
using nlohmann::json;
using Sessions = helper::visible::VisibleSessions;

namespace front_roads_test {

// Notiz (10) is the user's app, Zeichner (20) the agent's target, Dritte (30) a third app, and
// the Dock (90) has the icons.
json scene(double targetMs, double userMs) {
    json s = json::parse(R"({"pointer":[700,650],
      "dock":{"pid":90,"bars":[[400,913,712,69]]},
      "apps":[
      {"pid":10,"name":"Notiz","path":"/Applications/Notiz.app","active":true,
       "windows":[{"id":100,"frame":[600,100,500,500],"ax":{"children":[
         {"id":"mein","role":"AXTextArea","value":"","focused":true,"frame":[610,110,300,100]}]}}]},
      {"pid":20,"name":"Zeichner","path":"/Applications/Zeichner.app",
       "windows":[{"id":200,"frame":[40,100,500,400],"ax":{"children":[
         {"id":"leinwand","role":"AXTextArea","value":"","focused":true,
          "frame":[50,110,300,100]}]}}]},
      {"pid":30,"name":"Dritte","path":"/Applications/Dritte.app",
       "windows":[{"id":300,"frame":[40,600,400,200],"ax":{"children":[
         {"id":"drittes","role":"AXTextArea","value":"","focused":true,
          "frame":[50,610,300,100]}]}}]}]})");
    s["apps"][0]["behaviour"] = {{"activationDelayMs", userMs}};
    s["apps"][1]["behaviour"] = {{"activationDelayMs", targetMs}};
    return s;
}

enum class Road { sessionStart, briefStep, giveBack };
enum class Act { typeOwn, clickThird, clickTarget, dockTarget, switcherTarget, menuFront, chord };

const char *roadName(Road r) {
    switch (r) {
    case Road::sessionStart:
        return "Sitzungsstart";
    case Road::briefStep:
        return "kurzer Schritt";
    case Road::giveBack:
        return "Rückgabe";
    }
    return "";
}
const char *actName(Act a) {
    switch (a) {
    case Act::typeOwn:
        return "tippt in seiner App";
    case Act::clickThird:
        return "klickt in eine dritte App";
    case Act::clickTarget:
        return "klickt ins Ziel";
    case Act::dockTarget:
        return "Ziel über das Dock";
    case Act::switcherTarget:
        return "Ziel mit ⌘⇥";
    case Act::menuFront:
        return "klickt ins Menü der App vorn";
    case Act::chord:
        return "Tastenkürzel ohne Wechsel";
    }
    return "";
}

json wait(double seconds) {
    return {{"kind", "wait"}, {"ms", seconds * 1000}};
}
json typed(const char *text) {
    return {{"kind", "type"}, {"text", text}};
}

// The user's act 50 ms before the late request lands, a key 20 ms after it, and his last key
// 1.5 s after it, when every road is done with the front.
json userInput(Act act, double lands, std::int32_t target, json targetAt) {
    json events = json::array({wait(lands - 0.05)});
    switch (act) {
    case Act::typeOwn:
        events.push_back(typed("a"));
        break;
    case Act::clickThird:
        events.push_back({{"kind", "click"}, {"at", {200, 700}}});
        break;
    case Act::clickTarget:
        events.push_back({{"kind", "click"}, {"at", targetAt}});
        break;
    case Act::dockTarget:
        events.push_back({{"kind", "dock"}, {"pid", target}});
        break;
    case Act::switcherTarget:
        events.push_back({{"kind", "switcher"}, {"pid", target}});
        break;
    case Act::menuFront:
        events.push_back({{"kind", "click"}, {"at", {300, 10}}});
        break;
    case Act::chord:
        events.push_back({{"kind", "key"}, {"keys", "ctrl+cmd+f"}});
        break;
    }
    events.push_back(wait(0.07));
    events.push_back(typed("b"));
    events.push_back(wait(1.5));
    events.push_back(typed("c"));
    return events;
}

boost::asio::awaitable<void> startSession(Sessions &s, platform::RunningApp app, bool *done) {
    co_await s.begin(std::move(app), "", helper::defaultAgent, "Klick");
    *done = true;
}

boost::asio::awaitable<void> briefStep(helper::Context &ctx, platform::RunningApp app, bool *done) {
    Foreground::Body body = []() -> boost::asio::awaitable<helper::ToolResult> {
        co_return helper::ToolResult::text("fertig");
    };
    co_await Foreground::brief(ctx, std::move(app), "Klick", {}, body);
    *done = true;
}

struct Outcome {
    std::int32_t front;
    std::string mein, leinwand, drittes;
};

Outcome runRoad(Road road, Act act, double lands) {
    // On the give-back road the late request is the user's own app coming back; the target is
    // the app that came forward by itself, already in front when he acts.
    const bool giveBack = road == Road::giveBack;
    test::Spine s(scene(giveBack ? 0 : lands * 1000, giveBack ? lands * 1000 : 0).dump());
    auto &ctx = s.tools->context();
    ctx.control().start();
    s.sched.runFor(0.01);
    auto app = [&](std::int32_t pid) { return *ctx.desktop().workspace->application(pid); };
    bool done = false;
    switch (road) {
    case Road::sessionStart:
        boost::asio::co_spawn(s.io, startSession(Sessions::of(ctx), app(20), &done),
                              boost::asio::detached);
        break;
    case Road::briefStep:
        boost::asio::co_spawn(s.io, briefStep(ctx, app(20), &done), boost::asio::detached);
        break;
    case Road::giveBack:
        ctx.foregroundWatch().watch(app(20), app(10), s.sched.now(), 1.5);
        EXPECT_FALSE(s.sim->user(json::array({{{"kind", "activate"}, {"pid", 20}}})));
        done = true;
        break;
    }
    EXPECT_FALSE(s.sim->user(userInput(act, lands, 20, json::array({200, 300}))));
    s.sched.runFor(lands + 2.0);
    EXPECT_TRUE(done);
    // Past every hold's bound: nothing moves any more.
    s.sched.runFor(FrontKeeper::holdLimit + 1);
    EXPECT_FALSE(FrontKeeper::of(ctx).holding(20));
    return {s.sim->frontPid(), s.sim->attribute("mein", "value").get<std::string>(),
            s.sim->attribute("leinwand", "value").get<std::string>(),
            s.sim->attribute("drittes", "value").get<std::string>()};
}

TEST(FrontRoads, TheUsersKeysReachOnlyTheAppHeChoseAndHisChoiceStands) {
    const Road roads[] = {Road::sessionStart, Road::briefStep, Road::giveBack};
    const Act acts[] = {Act::typeOwn,        Act::clickThird, Act::clickTarget, Act::dockTarget,
                        Act::switcherTarget, Act::menuFront,  Act::chord};
    const double late[] = {0.2, 0.4, 2.0, 5.0, 9.9};
    for (Road road : roads)
        for (double lands : late)
            for (Act act : acts) {
                SCOPED_TRACE(std::string(roadName(road)) + ", kommt nach " + std::to_string(lands) +
                             " s, Mensch " + actName(act));
                // A session start still under way takes the user's first input as the end of
                // the start and swallows it: then no app was chosen.
                const bool swallowed = road == Road::sessionStart && lands < 1.5;
                std::int32_t chosen = 10;
                if (!swallowed && act == Act::clickThird) chosen = 30;
                if (!swallowed && (act == Act::clickTarget || act == Act::dockTarget ||
                                   act == Act::switcherTarget))
                    chosen = 20;
                // The menu bar shows the menus of the app in front: the target only where it
                // came by itself before he acts.
                if (act == Act::menuFront && road == Road::giveBack) chosen = 20;
                const auto out = runRoad(road, act, lands);
                EXPECT_EQ(out.front, chosen);
                // His last key lands in the app he chose; nothing of his in any other.
                const std::string last = out.front == 10   ? out.mein
                                         : out.front == 20 ? out.leinwand
                                                           : out.drittes;
                EXPECT_TRUE(!last.empty() && last.back() == 'c') << last;
                if (chosen != 20) EXPECT_EQ(out.leinwand, "");
                if (chosen != 30) EXPECT_EQ(out.drittes, "");
                if (chosen != 10) {
                    const std::string own = act == Act::typeOwn ? "a" : "";
                    EXPECT_EQ(out.mein, own);
                }
            }
}

} // namespace front_roads_test

namespace front_hold_test {

using front_roads_test::scene;

struct HoldDesk {
    explicit HoldDesk(double targetMs) : s(scene(targetMs, 0).dump()), ctx(s.tools->context()) {
        ctx.control().start();
        s.sched.runFor(0.01);
    }
    platform::RunningApp app(std::int32_t pid) {
        return *ctx.desktop().workspace->application(pid);
    }
    // A session start for Zeichner; its answer lands in `answer`.
    std::shared_ptr<std::optional<std::optional<std::string>>> start() {
        auto answer = std::make_shared<std::optional<std::optional<std::string>>>();
        boost::asio::co_spawn(s.io, begin(Sessions::of(ctx), app(20), answer),
                              boost::asio::detached);
        return answer;
    }
    void user(const json &events) { ASSERT_FALSE(s.sim->user(events)); }
    bool tapInstalled() { return !s.sim->state()["taps"].empty(); }
    std::string value(const char *id) { return s.sim->attribute(id, "value").get<std::string>(); }

    test::Spine s;
    helper::Context &ctx;

private:
    static boost::asio::awaitable<void>
    begin(Sessions &sessions, platform::RunningApp app,
          std::shared_ptr<std::optional<std::optional<std::string>>> answer) {
        auto [session, problem] =
            co_await sessions.begin(std::move(app), "", helper::defaultAgent, "Klick");
        *answer = session ? std::nullopt : problem;
    }
};

// The start gives up after 1.5 s; Zeichner lands at 2 s. The user clicks into Dritte 5 to 40 ms
// before and types: only his choice of Zeichner itself would be his, so Zeichner goes back
// behind Dritte, which gets his keys.
TEST(FrontHold, AClickIntoAThirdAppJustBeforeTheHeldTargetLandsIsHisChoice) {
    for (double before : {0.005, 0.02, 0.04}) {
        SCOPED_TRACE(before);
        HoldDesk d(2000);
        auto answer = d.start();
        d.user(json::array({front_roads_test::wait(2.0 - before),
                            {{"kind", "click"}, {"at", {200, 700}}},
                            front_roads_test::wait(0.3),
                            front_roads_test::typed("abc")}));
        d.s.sched.runFor(3);
        ASSERT_TRUE(answer->has_value());
        EXPECT_TRUE(answer->value().has_value()) << "the start gave up";
        EXPECT_EQ(d.s.sim->frontPid(), 30);
        EXPECT_EQ(d.value("drittes"), "abc");
        EXPECT_EQ(d.value("leinwand"), "");
    }
}

// The app the user chose last quits before the held target lands: his choice cannot stand, so
// the target goes back behind the app that came forward in its place, which gets his keys.
TEST(FrontHold, AHeldTargetGoesBackWhenTheAppHeChoseQuitBeforeItLanded) {
    HoldDesk d(2000);
    auto answer = d.start();
    d.user(json::array({front_roads_test::wait(1.7),
                        {{"kind", "click"}, {"at", {200, 700}}},
                        front_roads_test::wait(0.6),
                        front_roads_test::typed("abc")}));
    d.s.sched.runFor(1.8);
    ASSERT_EQ(d.s.sim->frontPid(), 30);
    ASSERT_FALSE(d.s.sim->apply({{"apps", {{{"pid", 30}, {"terminated", true}}}}}));
    d.s.sched.runFor(0.1);
    ASSERT_EQ(d.s.sim->frontPid(), 10);
    d.s.sched.runFor(1.5);
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ(d.s.sim->frontPid(), 10);
    EXPECT_EQ(d.value("mein"), "abc");
    EXPECT_EQ(d.value("leinwand"), "");
}

// What ends a hold: the target quitting, a new start for it (which takes the request over), and
// the bound 10 s after the request when it never lands.
TEST(FrontHold, TheHoldEndsWhenTheTargetQuitsOrANewStartTakesItOrAtItsBound) {
    {
        SCOPED_TRACE("quits");
        HoldDesk d(5000);
        auto answer = d.start();
        d.s.sched.runFor(2);
        ASSERT_TRUE(FrontKeeper::of(d.ctx).holding(20));
        ASSERT_FALSE(d.s.sim->apply({{"apps", {{{"pid", 20}, {"terminated", true}}}}}));
        d.s.sched.runFor(0.3);
        EXPECT_FALSE(FrontKeeper::of(d.ctx).holding(20));
        EXPECT_FALSE(d.tapInstalled()) << "nothing is held, the tap goes";
    }
    {
        SCOPED_TRACE("a new start");
        // The first start's request lands at 1.7 s, while the second start waits for it.
        HoldDesk d(1700);
        auto first = d.start();
        d.s.sched.runFor(1.55);
        ASSERT_TRUE(first->has_value());
        ASSERT_TRUE(FrontKeeper::of(d.ctx).holding(20));
        auto second = d.start();
        d.s.sched.runFor(1.0);
        ASSERT_TRUE(second->has_value());
        EXPECT_FALSE(second->value().has_value()) << second->value().value_or("");
        d.s.sched.runFor(1.0);
        EXPECT_EQ(d.s.sim->frontPid(), 20) << "the session keeps its app";
        ASSERT_TRUE(Sessions::of(d.ctx).session());
        EXPECT_FALSE(Sessions::of(d.ctx).session()->ended);
    }
    {
        SCOPED_TRACE("never lands");
        HoldDesk d(30000);
        auto answer = d.start();
        d.s.sched.runFor(FrontKeeper::holdLimit - 0.5);
        EXPECT_TRUE(FrontKeeper::of(d.ctx).holding(20));
        d.s.sched.runFor(1.0);
        EXPECT_FALSE(FrontKeeper::of(d.ctx).holding(20));
        d.s.sched.runFor(0.2);
        EXPECT_FALSE(d.tapInstalled());
    }
}

} // namespace front_hold_test
