/*
 * Runs the waiting for a quiet moment, the bringing forward and giving back of the front, and
 * whole steps in front against a simulated desktop with a virtual clock. A test builds a Desk from
 * scene(), alters it with JSON patches and spawns or finishes one coroutine. It then checks the
 * answer, the virtual time taken, the front app and the simulator's log. Time passes when the
 * scheduler runs, so input, pauses and stops have to be queued before the task is run to its end.
 * A Desk holds the stderr capture until takeLog() or its destruction, so two of them must not live
 * at once.
 */
#include "helper/presence/Foreground.h"

#include "helper/presence/ForegroundWatch.h"
#include "helper/spine/Control.h"
#include "helper/spine/Presence.h"
#include "helper/spine/Texts.h"
#include "platform/WindowServer.h"

#include "LoopWatch.h"
#include "SpineFixture.h"

#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace tarn;
using helper::ToolResult;
using helper::presence::Foreground;
using nlohmann::json;
using platform::RunningApp;
using test::Spine;
namespace asio = boost::asio;

namespace foreground_test {

// The agent cursor's stand-in, recording every switch of its pausing state.
struct PausingRecord final : helper::AgentCursor {
    // Belongs to the Desk; this class just appends to it.
    std::vector<bool> *calls;
    explicit PausingRecord(std::vector<bool> *c) : calls(c) {}
    void setPausing(bool on) override {
        // Records each call, also one that repeats the current state. A result of exactly {true,
        // false} therefore proves one switch on and one off. The base class is called too, so that
        // pausing() keeps answering rightly.
        calls->push_back(on);
        helper::AgentCursor::setPausing(on);
    }
};

// The user works in Notizen; Rechner lies behind it, partly under the user's window; Fern has
// its only window on the second Space.
json scene(json rechner = json::object(), json notizen = json::object()) {
    // The order of the apps in the returned array is fixed, and tests rely on it: index 0 is
    // Notizen, 1 is Rechner, 2 is Fern.
    json n = {{"pid", 10},
              {"name", "Notizen"},
              {"path", "/Applications/Notizen.app"},
              {"active", true},
              {"windows",
               {{{"id", 1000}, {"frame", {100, 100, 600, 400}}, {"ax", {{"title", "Liste"}}}}}}};
    // Frames are x, y, width, height. Notizen covers x 100 to 700 and y 100 to 500, Rechner x 300
    // to 900 and y 200 to 600, so they share the area from (300, 200) to (700, 500).
    json r = {{"pid", 20},
              {"name", "Rechner"},
              {"path", "/Applications/Rechner.app"},
              {"windows",
               {{{"id", 2000}, {"frame", {300, 200, 600, 400}}, {"ax", {{"id", "rechner.win"}}}}}}};
    json f = {{"pid", 30},
              {"name", "Fern"},
              {"path", "/Applications/Fern.app"},
              {"windows", {{{"id", 3000}, {"space", 2}, {"frame", {50, 50, 400, 300}}}}}};
    // A merge patch removes a key whose value is null, which is how a case makes an app without a
    // path. Arrays are replaced whole: a patch that names "windows" must give the full list.
    n.merge_patch(notizen);
    r.merge_patch(rechner);
    return {{"apps", {n, r, f}}};
}

// A spine with the recording cursor, started control and captured stderr, plus the helpers to run
// coroutines and to read the desktop. Members shared by the tests are the list of pausing switches
// and the log.
struct Desk : Spine {
    std::vector<bool> pausing;
    std::string log;
    // True while this desk still holds the stderr capture. It lets the destructor end the capture
    // exactly when takeLog() has not done so.
    bool capturing = true;

    explicit Desk(const json &s = scene()) : Spine(s.dump()) {
        tools->context().install(std::make_unique<PausingRecord>(&pausing));
        ctx().control().start();
        // Lets the start-up work settle before the capture begins, so the log holds what the test
        // itself causes.
        sched.runUntilIdle(1);
        testing::internal::CaptureStderr();
    }
    ~Desk() {
        // GoogleTest allows one stderr capture at a time, so a test that never reads its log must
        // still release it before the next desk is built.
        if (capturing) testing::internal::GetCapturedStderr();
    }
    // Ends the capture, so call it once per desk and after the last action whose log lines matter.
    // The text also stays in `log`.
    std::string takeLog() {
        capturing = false;
        return log = testing::internal::GetCapturedStderr();
    }

    helper::Context &ctx() { return tools->context(); }
    // The pid must belong to a running app, since the lookup's result is dereferenced unchecked.
    // Ask again after a change to see new facts, as the result is a value.
    RunningApp app(std::int32_t pid) { return *sim->workspace().application(pid); }
    void user(const json &events) {
        // A failed assertion leaves this helper, not the test that called it.
        auto err = sim->user(events);
        ASSERT_FALSE(err.has_value()) << *err;
    }
    // Window numbers on screen, front to back.
    std::vector<std::uint32_t> order() {
        std::vector<std::uint32_t> out;
        // A failed listing counts as an empty one. Windows on other layers, such as floating
        // overlays, are dropped, so the order compares the apps' ordinary windows.
        auto list = sim->windowServer().copyWindowInfo(platform::winlist::OnScreenOnly, 0);
        for (const auto &w : list.value_or(std::vector<platform::WindowInfo>{}))
            if (w.number && w.layer == 0) out.push_back(*w.number);
        return out;
    }
    // False also when either window is not on screen, so a negative answer does not prove the
    // opposite order.
    bool above(std::uint32_t a, std::uint32_t b) {
        auto o = order();
        auto ia = std::find(o.begin(), o.end(), a), ib = std::find(o.begin(), o.end(), b);
        return ia != o.end() && ib != o.end() && ia < ib;
    }
    int entries(const std::string &kind, std::int32_t pid = 0) {
        // A pid of 0 counts the entries of any app. An entry without a kind or pid is read as ""
        // or 0 and so does not match a named one.
        int n = 0;
        for (const auto &e : sim->log())
            if (e.value("kind", "") == kind && (!pid || e.value("pid", 0) == pid)) ++n;
        return n;
    }

    template <class T> std::shared_ptr<std::optional<T>> spawn(asio::awaitable<T> task) {
        // Empty until the task has ended. The completion handler shares ownership, so the slot
        // outlives a caller that drops it. For a task that itself returns an optional the two
        // levels differ: has_value() says it ended, and **slot is its answer, which may be
        // nullopt.
        auto slot = std::make_shared<std::optional<T>>();
        asio::co_spawn(io, std::move(task), [slot](std::exception_ptr e, T v) {
            // An exception from the task comes out of the scheduler run that completes it and is
            // not stored in the slot.
            if (e) std::rethrow_exception(e);
            *slot = std::move(v);
        });
        return slot;
    }
    // Runs a task to its end; the virtual seconds it took land in `took`.
    template <class T> T finish(asio::awaitable<T> task, double *took = nullptr) {
        const double start = sched.now();
        auto slot = spawn(std::move(task));
        // The limit of 400 virtual seconds lies well above the gate's two minutes, so reaching it
        // means the task hangs.
        sched.runUntil([&] { return slot->has_value(); }, 400);
        if (took) *took = sched.now() - start;
        // After a timeout the test goes on with a default value, so T must be default
        // constructible, and further expectations may fail in its wake.
        if (!slot->has_value()) {
            ADD_FAILURE() << "task did not finish";
            return T{};
        }
        return std::move(**slot);
    }
};

// Moves on by one character after a hit, so overlapping hits count too: "aa" is found twice in
// "aaa".
std::size_t count(const std::string &text, const std::string &part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A key press every `gapMs` for `seconds`, with mouse moves between them.
json typing(double seconds, int gapMs) {
    // The second wait takes the rest of the gap, so an odd gap keeps its length. For 5 s and 400
    // ms the keys fall at 0, 0.4 and so on up to 4.8 s: 13 keys, with the events ending at 5.2 s.
    json events = json::array();
    for (int t = 0; t < seconds * 1000; t += gapMs) {
        events.push_back({{"kind", "key"}, {"keys", "a"}});
        events.push_back({{"kind", "wait"}, {"ms", gapMs / 2}});
        events.push_back({{"kind", "mouseMove"}, {"at", {400 + t % 50, 300}}});
        events.push_back({{"kind", "wait"}, {"ms", gapMs - gapMs / 2}});
    }
    return events;
}

// The full refusal for the action "Klick"; a test that passes another action name cannot compare
// with it.
const std::string noPause =
    "Dein Mensch arbeitet seit 120 s ohne Pause. Klick müsste kurz nach vorn — versuch es später "
    "erneut, oder nimm einen Weg im Hintergrund (locate, ui_action, click auf einen Knopf). Nie "
    "die App auf anderem Weg nach vorn holen.";

// --- the quiet gate ---

TEST(QuietGate, OpensTwoSecondsAfterTheLastKeyWhileMouseMovesDoNotHoldIt) {
    // The last key falls at 4.8 s while the mouse moves on until about 10.2 s. If moves counted as
    // activity, the gate would open after 12 s, far outside the window checked below.
    Desk d;
    // Keys for 5 s, then only the mouse for another 5 s.
    json events = typing(5, 400);
    for (int i = 0; i < 20; ++i) {
        events.push_back({{"kind", "mouseMove"}, {"at", {200 + i, 200}}});
        events.push_back({{"kind", "wait"}, {"ms", 250}});
    }
    d.user(events);
    // Lets the first key arrive before the gate is asked. Without it the user would look idle and
    // the gate could pass at once.
    d.sched.runFor(0.1);
    auto slot = d.spawn(Foreground::waitQuiet(d.ctx(), "Klick", std::nullopt));
    d.sched.runFor(2);
    EXPECT_FALSE(slot->has_value());
    EXPECT_TRUE(d.ctx().cursor().pausing());
    d.sched.runUntil([&] { return slot->has_value(); }, 60);
    ASSERT_TRUE(slot->has_value());
    EXPECT_EQ(**slot, std::nullopt);
    const double lastKey = d.ctx().control().lastUserAction;
    // Measured from the last key that control saw, not from the start of the wait. The 0.6 s above
    // the quiet time leave room for the gate to notice the pause.
    EXPECT_GE(d.sched.now() - lastKey, 2.0);
    EXPECT_LE(d.sched.now() - lastKey, 2.6);
    EXPECT_EQ(d.pausing, (std::vector<bool>{true, false}));
    auto log = d.takeLog();
    EXPECT_EQ(count(log, "tor: Klick: warte auf eine Pause (2 s ohne Taste/Klick)"), 1u) << log;
    EXPECT_EQ(count(log, "tor: Klick: Pause erkannt — weiter"), 1u) << log;
}

// A click counts as activity just like a key, but 3 s exceed the 2 s of quiet. The time starts at
// -1, so the 0 checked below must have been written by finish().
TEST(QuietGate, AUserIdleForThreeSecondsPassesAtOnceWithoutLogOrCursor) {
    Desk d;
    d.user(json::array({{{"kind", "click"}, {"at", {150, 150}}}}));
    d.sched.runFor(3);
    double took = -1;
    EXPECT_EQ(d.finish(Foreground::waitQuiet(d.ctx(), "Klick", d.app(20)), &took), std::nullopt);
    EXPECT_EQ(took, 0);
    EXPECT_TRUE(d.pausing.empty());
    EXPECT_EQ(d.takeLog().find("tor:"), std::string::npos);
}

// The gate reads the input, the clock and the cursor of the context it is given, also while a
// newer one (idle, on its own clock) lives beside it.
TEST(QuietGate, WaitsOnTheInputAndClockOfItsOwnContext) {
    Desk d;
    // A plain Spine, because a second Desk would start a second stderr capture. Its user is idle
    // and its clock is never run, so a gate that read this context would not behave as checked
    // here.
    Spine newer(scene().dump());
    d.user(typing(3, 400));
    d.sched.runFor(0.1);
    auto slot = d.spawn(Foreground::waitQuiet(d.ctx(), "Klick", d.app(20)));
    d.sched.runFor(1);
    EXPECT_FALSE(slot->has_value()) << "the user still types on this desktop";
    EXPECT_EQ(d.pausing, (std::vector<bool>{true}));
    EXPECT_FALSE(newer.tools->context().cursor().pausing());
    d.sched.runUntil([&] { return slot->has_value(); }, 10);
    ASSERT_TRUE(slot->has_value());
    EXPECT_EQ(**slot, std::nullopt);
    EXPECT_EQ(d.pausing, (std::vector<bool>{true, false}));
}

TEST(QuietGate, RefusesWhenTheUserNeverPausesForTwoMinutes) {
    Desk d;
    // A key each 0.9 s never leaves 2 s of quiet, and 130 s of typing outlast the two minutes, so
    // the refusal cannot be mistaken for a late pause.
    d.user(typing(130, 900));
    d.sched.runFor(0.1);
    double took = 0;
    auto refusal = d.finish(Foreground::waitQuiet(d.ctx(), "Klick", d.app(20)), &took);
    EXPECT_EQ(refusal, noPause);
    EXPECT_GE(took, 117.9);
    EXPECT_LE(took, 120.0);
    EXPECT_EQ(d.pausing, (std::vector<bool>{true, false}));
    auto log = d.takeLog();
    EXPECT_EQ(count(log, "warte auf eine Pause"), 1u) << log;
    EXPECT_EQ(count(log, "tor: Klick: 120 s keine Pause — abgelehnt"), 1u) << log;
    EXPECT_EQ(d.sim->frontPid(), 10);
}

TEST(QuietGate, APauseOrStopDuringTheWaitRefusesWithItsReason) {
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop);
        Desk d;
        // The typing goes on to 30 s, so at about 5 s the gate cannot have opened by itself and
        // its end must come from the pause or the stop.
        d.user(typing(30, 500));
        d.sched.runFor(0.1);
        auto slot = d.spawn(Foreground::waitQuiet(d.ctx(), "Tippen", std::nullopt));
        d.sched.runFor(5);
        ASSERT_FALSE(slot->has_value());
        auto &c = d.ctx().control();
        stop ? c.emergencyStop("Test") : c.pause(helper::Control::nodePause);
        const double at = d.sched.now();
        d.sched.runUntil([&] { return slot->has_value(); }, 5);
        ASSERT_TRUE(slot->has_value());
        // The gate has to notice within about half a second, not at the end of its wait.
        EXPECT_LE(d.sched.now() - at, 0.55);
        // An emergency stop is named "Not-Aus" whatever text it was called with: the "Test" passed
        // above does not show up. A pause shows the reason it was given.
        EXPECT_EQ(**slot, std::string("Abgebrochen — pausiert (") +
                              (stop ? "Not-Aus" : "in Tarnd angehalten") + ").");
        EXPECT_EQ(d.pausing, (std::vector<bool>{true, false}));
    }
}

// The user never types here, so whatever wait is measured comes from the app's Space alone. Just
// an app known to the gate, not hidden and with a window elsewhere is waited for.
TEST(QuietGate, AnAppOnlyOnAnotherSpaceIsWaitedForAndNeverFetched) {
    const std::string spaceRefusal =
        "Klick müsste Fern nach vorn holen — das hieße einen Schreibtisch-Wechsel, während dein "
        "Mensch woanders arbeitet (z. B. in einer App im Vollbild). Tarnd macht das nicht. Nimm "
        "einen Weg im Hintergrund (locate, ui_action, click auf einen Knopf, type ins Feld) oder "
        "versuch es später.";
    struct Case {
        const char *name;
        json change;  // applied to Fern before the gate (or at `at`)
        double at;    // seconds into the wait; 0: before it
        bool withApp; // the gate is told the app
        std::optional<std::string> answer;
        double minTook, maxTook;
        std::vector<bool> pausing;
    };
    // The two waiting cases end 0 to 0.6 s after their moment: at 120 s with the refusal, at 30 s
    // once the window has come over. The others must pass in no time at all, with no switch of the
    // cursor.
    const std::vector<Case> cases{
        {"bleibt drüben", json::object(), 0, true, spaceRefusal, 120.0, 120.6, {true, false}},
        {"kommt nach 30 s herüber",
         {{"windows", {{{"id", 3000}, {"space", 1}}}}},
         30,
         true,
         std::nullopt,
         30.0,
         30.6,
         {true, false}},
        {"versteckt", {{"hidden", true}}, 0, true, std::nullopt, 0, 0, {}},
        {"alle Fenster im Dock",
         // A minimized window is off screen on every Space; accessibility still lists it.
         {{"windows", {{{"id", 3000}, {"minimized", true}, {"space", 1}}}}},
         0,
         true,
         std::nullopt,
         0,
         0,
         {}},
        {"ohne App", json::object(), 0, false, std::nullopt, 0, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        json change = c.change;
        // The pid tells the simulator which app the patch is for.
        change["pid"] = 30;
        if (!c.change.empty() && c.at == 0) {
            ASSERT_FALSE(d.sim->apply({{"apps", {change}}}));
        }
        // Queued on the virtual clock, so it takes effect while finish() runs the gate. The
        // references it captures stay valid because the task ends within this iteration.
        if (!c.change.empty() && c.at > 0)
            d.sched.after(c.at, [&] { ASSERT_FALSE(d.sim->apply({{"apps", {change}}})); });
        std::optional<RunningApp> app;
        if (c.withApp) app = d.app(30);
        double took = -1;
        EXPECT_EQ(d.finish(Foreground::waitQuiet(d.ctx(), "Klick", app), &took), c.answer);
        EXPECT_GE(took, c.minTook);
        EXPECT_LE(took, c.maxTook);
        EXPECT_EQ(d.pausing, c.pausing);
        // The user's Space and front stay as they were.
        EXPECT_EQ(d.sim->state()["currentSpace"], 1);
        EXPECT_EQ(d.sim->frontPid(), 10);
        EXPECT_EQ(d.entries("activate"), 0);
        auto log = d.takeLog();
        // The waiting line and the cursor's pausing belong together: each is there once or not at
        // all, however often the gate looks again.
        EXPECT_EQ(count(log, "tor: Klick: Fern liegt nur auf einem anderen Schreibtisch — warte, "
                             "bis es auf deinem ist"),
                  c.pausing.empty() ? 0u : 1u)
            << log;
        EXPECT_EQ(count(log, "seit 120 s nur auf einem anderen Schreibtisch — abgelehnt"),
                  c.answer ? 1u : 0u);
    }
}

// --- giving the front back ---

TEST(GiveBack, TheUsersAppComesBackAboveTheTargetOrTheFailureIsReported) {
    struct Case {
        const char *name;
        json notizen;       // the user's app's behaviour and facts
        json before;        // applied to the desktop before the give-back
        bool back;          // the result
        std::int32_t front; // who is in front afterwards
        int launches;       // workspace opens of the user's app
        int writes;         // "AXFrontmost" writes
    };
    // The two counters show how far each case got. One write and no launch means the write was
    // enough, or there was no path to open. One of each means the write had no effect in time and
    // the app was opened. Zero of both means nothing was tried, as the user's app had ended, was
    // in front already, or the user had gone to a third one.
    const std::vector<Case> cases{
        {"folgt dem Schreiben", json::object(), json::object(), true, 10, 0, 1},
        {"träge, kommt nach dem Öffnen",
         {{"behaviour", {{"activationDelayMs", 400}}}},
         json::object(),
         true,
         10,
         1,
         1},
        {"überhört das Schreiben",
         {{"behaviour", {{"ignoresFrontmostWrite", true}}}},
         json::object(),
         true,
         10,
         1,
         1},
        {"verweigert sich",
         {{"behaviour", {{"refusesActivation", true}}}},
         json::object(),
         false,
         20,
         1,
         1},
        {"verweigert sich, ohne Paket",
         {{"behaviour", {{"refusesActivation", true}}}, {"path", nullptr}},
         json::object(),
         false,
         20,
         0,
         1},
        {"schon beendet",
         json::object(),
         {{"apps", {{{"pid", 10}, {"terminated", true}}}}},
         false,
         20,
         0,
         0},
        {"Mensch schon zurück",
         json::object(),
         {{"apps", {{{"pid", 10}, {"active", true}}}}},
         true,
         10,
         0,
         0},
        {"Mensch in dritter App",
         json::object(),
         {{"apps", {{{"pid", 30}, {"active", true}}}}},
         false,
         30,
         0,
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        json s = scene({{"active", true}}, c.notizen);
        // scene() makes Notizen active, and the patch above makes Rechner active as well. One of
        // them has to step back for a single front app.
        s["apps"][0]["active"] = false;
        // Fern sits on the user's Space for the third-app case.
        s["apps"][2]["windows"][0]["space"] = 1;
        Desk d(s);
        // Both apps are read before the desktop changes, so in the case of the ended app the
        // give-back works with facts from before its end.
        const RunningApp user = d.app(10), target = d.app(20);
        ASSERT_EQ(d.sim->frontPid(), 20);
        if (!c.before.empty()) {
            ASSERT_FALSE(d.sim->apply(c.before));
        }

        double took = 0;
        EXPECT_EQ(d.finish(Foreground::giveBack(d.ctx(), user, target), &took), c.back);
        // Bounds the whole attempt, including the fallback to opening the app and the final look
        // at who is in front.
        EXPECT_LE(took, 0.85);
        EXPECT_EQ(d.sim->frontPid(), c.front);
        if (c.front == 10) {
            // The front app alone is not enough: its window must also lie above the target's,
            // which it overlaps.
            EXPECT_TRUE(d.above(1000, 2000));
        }
        int launches = 0, writes = 0;
        for (const auto &e : d.sim->log()) {
            if (e["kind"] == "launch" && e["path"] == "/Applications/Notizen.app") {
                ++launches;
                EXPECT_EQ(e["activates"], true);
            }
            if (e["kind"] == "write" && e["attribute"] == "AXFrontmost" && e["pid"] == 10) ++writes;
        }
        EXPECT_EQ(launches, c.launches);
        EXPECT_EQ(writes, c.writes);
    }
}

// keepOnTop as a task with a result, for Desk::finish.
asio::awaitable<bool> keptOnTop(helper::Context &ctx, RunningApp previous, RunningApp app) {
    // The apps are taken by value, so the coroutine keeps its own copies while it is suspended.
    // The context is a reference and must outlive the task.
    co_await Foreground::keepOnTop(ctx, std::move(previous), std::move(app));
    co_return true;
}

TEST(KeepOnTop, RaisesTheUsersWindowOnceWhenTheTargetsWindowCoversIt) {
    struct Case {
        const char *name;
        std::optional<json> targetFrame;
        json notizen;
        bool raiseTarget; // the target's window was pulled above the user's
        bool userActive;
        bool raised; // the user's window ends on top, with the log line
    };
    // The user's window ends at x = 700, so a target at x = 800 cannot cover it and nothing is
    // raised. In the last case both ways to find the user's window fail, and it stays covered
    // without an error.
    const std::vector<Case> cases{
        {"liegt darüber", std::nullopt, json::object(), true, true, true},
        {"liegt daneben", json{800, 100, 400, 300}, json::object(), true, true, false},
        {"liegt dahinter", std::nullopt, json::object(), false, true, false},
        {"Mensch nicht mehr vorn", std::nullopt, json::object(), true, false, false},
        {"ohne Fokus- und Hauptfenster",
         std::nullopt,
         {{"errors", {{"AXFocusedWindow", -25212}, {"AXMainWindow", -25212}}}},
         true,
         true,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        json s = scene(json::object(), c.notizen);
        if (c.targetFrame) s["apps"][1]["windows"][0]["frame"] = *c.targetFrame;
        s["apps"][2]["windows"][0]["space"] = 1;
        Desk d(s);
        // This raise changes the window order but not the front app, which is the state keepOnTop
        // is there for. It leaves an "action" entry of its own, counted at the end.
        if (c.raiseTarget) {
            ASSERT_EQ(
                d.sim->accessibility().performAction(d.sim->element("rechner.win"), "AXRaise"), 0);
        }
        if (!c.userActive) {
            ASSERT_FALSE(d.sim->apply({{"apps", {{{"pid", 30}, {"active", true}}}}}));
        }
        // Taken after the set-up, so in the cases without a raise it is the order that keepOnTop
        // must leave untouched.
        const auto before = d.order();
        d.finish(keptOnTop(d.ctx(), d.app(10), d.app(20)));
        auto log = d.takeLog();
        EXPECT_EQ(
            count(log, "vorn: Fenster von Rechner lag über deinem — Notizen wieder oben: true"),
            c.raised ? 1u : 0u)
            << log;
        if (c.raised) {
            EXPECT_TRUE(d.above(1000, 2000));
            EXPECT_EQ(d.sim->frontPid(), 10);
        } else {
            EXPECT_EQ(d.order(), before);
            EXPECT_EQ(d.entries("action"), c.raiseTarget ? 1 : 0); // only the test's own raise
        }
    }
}

// --- one step briefly in front ---

struct Step {
    // What the step's body saw: how often it ran and which app was in front at that moment. A pid
    // of 0 remains if it never ran.
    int runs = 0;
    std::int32_t frontDuring = 0;
};
// The arguments are pointers and values, which the coroutine's frame keeps. What the pointers lead
// to must live until the task has ended.
asio::awaitable<ToolResult> stepBody(Spine *s, Step *step, std::optional<std::string> fg) {
    ++step->runs;
    // Read inside the step, because by the time brief() returns the front has been given back.
    step->frontDuring = s->sim->frontPid();
    auto r = ToolResult::text("eingefügt");
    r.foreground = fg;
    co_return r;
}
// The returned function holds references to the spine and the step, so both must outlive the
// brief() it is passed to. It hands them on as arguments, so the running coroutine does not depend
// on the function object itself.
Foreground::Body body(Spine &s, Step &step, std::optional<std::string> fg = std::nullopt) {
    return [&s, &step, fg] { return stepBody(&s, &step, fg); };
}

TEST(Brief, RunsTheStepWithItsAppInFrontAndGivesTheFrontBack) {
    Desk d;
    Step step;
    auto r =
        d.finish(Foreground::brief(d.ctx(), d.app(20), "Einfügen (⌘V)", nullptr, body(d, step)));
    EXPECT_EQ(step.runs, 1);
    EXPECT_EQ(step.frontDuring, 20);
    EXPECT_EQ(d.sim->frontPid(), 10);
    EXPECT_TRUE(d.above(1000, 2000));
    const std::string note =
        "Kurz im Vordergrund: Einfügen (⌘V) in Rechner — danach Notizen zurück";
    EXPECT_FALSE(r.isError);
    // The note is added after the step's own content and is set as the result's foreground text as
    // well.
    ASSERT_EQ(r.content.size(), 2u);
    EXPECT_EQ(r.content[0]["text"], "eingefügt");
    EXPECT_EQ(r.content[1]["text"], note);
    EXPECT_EQ(r.foreground, note);
    // The launch asked for activation without a prompt and without a recent-items entry.
    bool opened = false;
    for (const auto &e : d.sim->log())
        if (e["kind"] == "launch" && e["path"] == "/Applications/Rechner.app") opened = true;
    EXPECT_TRUE(opened);
    auto log = d.takeLog();
    // The logged line is the note followed by the time in front, which is matched just by its
    // frame because its number may vary.
    EXPECT_NE(log.find("vorn: " + note + " ("), std::string::npos) << log;
    EXPECT_NE(log.find(" ms)\n"), std::string::npos) << log;
}

TEST(Brief, OutcomesOfTheFrontAndTheNote) {
    struct Case {
        const char *name;
        json rechner, notizen;
        std::optional<std::string> fgFromBody;
        bool runs;
        std::int32_t frontAfter;
        bool hiddenAfter;
        std::string text; // the last text item
        std::optional<std::string> foreground;
        bool isError;
    };
    const std::string what = "Einfügen (⌘V)";
    // With the target in front already, nothing is noted and the step's own foreground text passes
    // through. If the user's app does not return, the step still counts as done and is no error,
    // but the note says so. If the target refuses, the step does not run. An app that was hidden
    // is hidden again afterwards.
    const std::vector<Case> cases{
        {"schon vorn",
         {{"active", true}},
         {{"active", false}},
         "vom Schritt",
         true,
         20,
         false,
         "eingefügt",
         "vom Schritt",
         false},
        {"Mensch kommt nicht zurück",
         json::object(),
         {{"behaviour", {{"refusesActivation", true}}}},
         std::nullopt,
         true,
         20,
         false,
         "Kurz im Vordergrund: Einfügen (⌘V) in Rechner — Notizen kam nicht zurück",
         "Kurz im Vordergrund: Einfügen (⌘V) in Rechner — Notizen kam nicht zurück",
         false},
        {"Ziel verweigert sich",
         {{"behaviour", {{"refusesActivation", true}}}},
         json::object(),
         std::nullopt,
         false,
         10,
         false,
         "Rechner kam nicht nach vorn — Einfügen (⌘V) nicht ausgeführt.",
         std::nullopt,
         true},
        {"war versteckt",
         {{"hidden", true}},
         json::object(),
         std::nullopt,
         true,
         10,
         true,
         "Kurz im Vordergrund: Einfügen (⌘V) in Rechner — danach Notizen zurück",
         "Kurz im Vordergrund: Einfügen (⌘V) in Rechner — danach Notizen zurück",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Desk d(scene(c.rechner, c.notizen));
        Step step;
        auto r = d.finish(
            Foreground::brief(d.ctx(), d.app(20), what, nullptr, body(d, step, c.fgFromBody)));
        EXPECT_EQ(step.runs, c.runs ? 1 : 0);
        if (c.runs) {
            EXPECT_EQ(step.frontDuring, 20);
        }
        EXPECT_EQ(d.sim->frontPid(), c.frontAfter);
        // Asks the desktop anew, since the app passed to brief() holds the facts from before the
        // step.
        EXPECT_EQ(d.app(20).hidden, c.hiddenAfter);
        EXPECT_EQ(r.isError, c.isError);
        ASSERT_FALSE(r.content.empty());
        EXPECT_EQ(r.content.back()["text"], c.text);
        EXPECT_EQ(r.foreground, c.foreground);
    }
}

TEST(Brief, WithoutABundleNothingIsActivatedAndWithoutAFrontAppTheNoteHasNoEnding) {
    {
        json s = scene();
        s["apps"][1].erase("path");
        Desk d(s);
        Step step;
        double took = -1;
        auto r =
            d.finish(Foreground::brief(d.ctx(), d.app(20), "Menü", nullptr, body(d, step)), &took);
        EXPECT_TRUE(r.isError);
        EXPECT_EQ(r.firstText(), "Rechner kam nicht nach vorn — Menü nicht ausgeführt.");
        // Without a path there is nothing to open, so the answer comes at once and not after a
        // wait for an activation that cannot come.
        EXPECT_EQ(took, 0);
        EXPECT_EQ(step.runs, 0);
        EXPECT_EQ(d.entries("launch") + d.entries("activate"), 0);
        EXPECT_NE(d.takeLog().find("vorn: Rechner kam nicht nach vorn (Menü)"), std::string::npos);
    }
    {
        // With no app active the front pid is 0. The step still runs, but there is no one to give
        // the front back to, so Rechner stays there.
        Desk d(scene(json::object(), {{"active", false}}));
        ASSERT_EQ(d.sim->frontPid(), 0);
        Step step;
        auto r = d.finish(Foreground::brief(d.ctx(), d.app(20), "Menü", nullptr, body(d, step)));
        EXPECT_EQ(step.frontDuring, 20);
        EXPECT_EQ(r.foreground, "Kurz im Vordergrund: Menü in Rechner");
        EXPECT_EQ(d.sim->frontPid(), 20); // nothing to give back
    }
}

TEST(Brief, AnAppOnAnotherSpaceGetsTheCallersAnswerOrTheGatesWait) {
    {
        Desk d;
        Step step;
        int asked = 0;
        // The caller's answer for an app on another Space. Returning a result ends brief() with it
        // before the gate waits: one question, no time passed, no step.
        auto card = [&asked]() -> std::optional<ToolResult> {
            ++asked;
            auto r = ToolResult::text("Braucht eine Freigabe: Fern auf deinen Schreibtisch holen");
            r.approval = std::map<std::string, std::string>{{"kind", "space"}};
            return r;
        };
        double took = -1;
        auto r =
            d.finish(Foreground::brief(d.ctx(), d.app(30), "Klick", card, body(d, step)), &took);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(took, 0);
        ASSERT_TRUE(r.approval.has_value());
        EXPECT_EQ(r.approval->at("kind"), "space");
        EXPECT_EQ(step.runs, 0);
        EXPECT_EQ(d.entries("activate") + d.entries("launch"), 0);
        EXPECT_EQ(d.takeLog().find("tor:"), std::string::npos);
    }
    {
        Desk d;
        Step step;
        // Nullopt means that the caller has no answer, so the gate's own wait applies and ends in
        // its refusal after 120 s.
        auto none = []() -> std::optional<ToolResult> { return std::nullopt; };
        double took = -1;
        auto r =
            d.finish(Foreground::brief(d.ctx(), d.app(30), "Klick", none, body(d, step)), &took);
        EXPECT_TRUE(r.isError);
        // Looking backwards from position 0 can match just at the start, so this checks the
        // beginning of the text.
        EXPECT_EQ(r.firstText().rfind("Klick müsste Fern nach vorn holen", 0), 0u) << r.firstText();
        EXPECT_GE(took, 120);
        EXPECT_EQ(step.runs, 0);
        EXPECT_EQ(d.sim->state()["currentSpace"], 1);
        EXPECT_EQ(d.entries("activate") + d.entries("launch"), 0);
    }
}

TEST(Brief, APauseAfterTheActivationGivesTheFrontBackAndSkipsTheStep) {
    Desk d(scene({{"behaviour", {{"activationDelayMs", 400}}}}));
    Step step;
    // The app needs 0.4 s to come forward, so a pause at 0.2 s falls between the request and its
    // effect. By then the front has been asked for and must be given back, though the step is
    // skipped.
    d.sched.after(0.2, [&d] { d.ctx().control().pause(helper::Control::nodePause); });
    auto r = d.finish(Foreground::brief(d.ctx(), d.app(20), "Klick", nullptr, body(d, step)));
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText(), "Abgebrochen — pausiert (in Tarnd angehalten).");
    EXPECT_EQ(step.runs, 0);
    EXPECT_EQ(d.sim->frontPid(), 10);
    EXPECT_TRUE(d.above(1000, 2000));
    EXPECT_GE(d.entries("activate", 20), 1); // it had been brought forward
}

TEST(BringForward, ActivatesUnlessTheCallerGivesUp) {
    struct Case {
        const char *name;
        json rechner;
        double stopAfter; // seconds; < 0: never, 0: from the start
        bool result;
        int launches;
    };
    // Giving up before the start leaves no launch. Giving up while waiting cannot take the launch
    // back: at 0.2 s it has been made, and the result is false although the app would come forward
    // at 1 s.
    const std::vector<Case> cases{
        {"kommt", json::object(), -1, true, 1},
        {"gleich aufgegeben", json::object(), 0, false, 0},
        {"beim Warten aufgegeben", {{"behaviour", {{"activationDelayMs", 1000}}}}, 0.2, false, 1},
        {"ohne Paket", {{"path", nullptr}}, -1, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Desk d(scene(c.rechner));
        const double start = d.sched.now();
        // A negative time never stops. Zero stops at the first question, since the time passed is
        // then already at least 0.
        auto stop = [&d, start, after = c.stopAfter] {
            return after >= 0 && d.sched.now() - start >= after;
        };
        double took = 0;
        auto *ws = d.ctx().desktop().workspace;
        EXPECT_EQ(d.finish(Foreground::bringForward(d.sched, ws, d.app(20), stop), &took),
                  c.result);
        EXPECT_EQ(d.entries("launch"), c.launches);
        if (c.result) {
            EXPECT_EQ(d.sim->frontPid(), 20);
        }
        if (c.stopAfter > 0) {
            EXPECT_LT(took, 0.3);
        }
    }
}

// A user's app that keeps the "AXFrontmost" write waiting (hung, or slow to answer): the write
// waits on a worker, so the main loop's timers keep their time and a stop meanwhile takes hold at
// once; the give-back still hands the user his app.
TEST(GiveBack, AUsersAppThatKeepsTheWriteWaitingNeverHoldsTheMainLoop) {
    const struct {
        const char *name;
        json behaviour;
    } cases[] = {{"hängt", {{"responds", false}}}, {"langsam", {{"latencyMs", 200}}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        json s = scene({{"active", true}}, {{"behaviour", c.behaviour}});
        s["apps"][0]["active"] = false;
        Desk d(s);
        ASSERT_EQ(d.sim->frontPid(), 20);
        const double t0 = d.sched.now();
        auto slot = d.spawn(Foreground::giveBack(d.ctx(), d.app(10), d.app(20)));
        // The stop is due 0.1 s after the start, in the middle of the wait. The result tells when
        // it took hold and the longest time the loop was held, with 60 s as the limit for the
        // whole task.
        const auto held = test::stopWhileWatching(
            d.sched, d.ctx().control(), t0, 0.1, [&] { return slot->has_value(); }, 60);
        ASSERT_TRUE(held.ended);
        EXPECT_LE(held.longest, 0.1) << "the main loop was held " << held.longest << " s";
        ASSERT_TRUE(held.stopped);
        EXPECT_NEAR(*held.stopped, t0 + 0.1, 0.05);
        // Shows that the wait really happened. If the give-back had skipped the write, the loop
        // would have stayed free for the wrong reason.
        EXPECT_GT(d.sched.now() - t0, 0.2) << "the give-back did not wait on the app";
        // The stop does not cancel the give-back: the user's app still has to end up in front.
        EXPECT_TRUE(**slot);
        EXPECT_EQ(d.sim->frontPid(), 10);
    }
}

} // namespace foreground_test

namespace foreground_test {

// The quiet gate and a brief step as text: the refusal, or the step's first text.
asio::awaitable<std::string> briefText(helper::Context &ctx, RunningApp app, Step *step, Spine *s,
                                       int *asked) {
    // Counts how often the card was asked for. It would answer at once, so a count of 0 shows that
    // the stop was noticed before the caller was asked.
    auto card = [asked]() -> std::optional<ToolResult> {
        ++*asked;
        return ToolResult::text("Karte");
    };
    ToolResult r = co_await Foreground::brief(ctx, std::move(app), "Klick", card, body(*s, *step));
    co_return r.firstText();
}
asio::awaitable<std::string> quietText(helper::Context &ctx, RunningApp app) {
    auto refusal = co_await Foreground::waitQuiet(ctx, "Klick", std::move(app));
    // An empty text stands for a gate that opened. As a plain string it has the same type as the
    // brief step's text, so the test below can hold either task in one slot.
    co_return refusal.value_or("");
}

// Fern, its only window on another Space, keeps every accessibility message waiting: whether all
// its windows are in the Dock is asked on a worker, so the main loop's timers keep their time and
// the stop takes hold at once; neither the card nor the step nor an activation comes after it.
TEST(SpaceHold, AHungAppOnAnotherSpaceNeverHoldsTheMainLoopAndNothingActsAfterTheStop) {
    for (const bool brief : {true, false}) {
        SCOPED_TRACE(brief ? "brief" : "quiet gate");
        json s = scene();
        s["apps"][2]["behaviour"] = {{"responds", false}};
        Desk d(s);
        Step step;
        int asked = 0;
        const double t0 = d.sched.now();
        auto slot = brief ? d.spawn(briefText(d.ctx(), d.app(30), &step, &d, &asked))
                          : d.spawn(quietText(d.ctx(), d.app(30)));
        const auto held = test::stopWhileWatching(
            d.sched, d.ctx().control(), t0, 0.1, [&] { return slot->has_value(); }, 60);
        ASSERT_TRUE(held.ended);
        EXPECT_LE(held.longest, 0.1) << "the main loop was held " << held.longest << " s";
        ASSERT_TRUE(held.stopped);
        EXPECT_NEAR(*held.stopped, t0 + 0.1, 0.05);
        // The stop came at 0.1 s, yet the task ends after more than 1 s: the question to the hung
        // app runs on in its worker, and the coroutine answers once it is back.
        EXPECT_GT(d.sched.now() - t0, 1) << "the app was not asked";
        // Both ways end in the text of the stop and not in the refusal for another Space, so the
        // stop is looked at again after the app's answer.
        EXPECT_EQ(**slot, helper::pausedAbortText("Not-Aus"));
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(step.runs, 0);
        EXPECT_EQ(d.sim->frontPid(), 10);
        EXPECT_EQ(d.sim->state()["currentSpace"], 1);
        EXPECT_EQ(d.entries("activate") + d.entries("launch"), 0);
    }
}

} // namespace foreground_test
