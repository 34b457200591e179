// Visible sessions on the simulated desktop, in virtual time: the user's input is played through
// the desktop, and the pointer, the front app, hidden apps and the apps' fields are read back.

#include "helper/visible/VisibleSessions.h"

#include "SpineFixture.h"
#include "helper/presence/Foreground.h"
#include "helper/presence/Presence.h"
#include "helper/presence/SessionTap.h"
#include "helper/spine/Args.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tarn;
using nlohmann::json;
using Sessions = helper::visible::VisibleSessions;

namespace visible_sessions_test {
const char *kScene = R"({"pointer":[700,650],"apps":[
  {"pid":10,"name":"Notiz","bundleId":"de.test.notiz","path":"/Applications/Notiz.app",
   "active":true,"windows":[{"id":100,"frame":[600,100,500,500],"ax":{"children":[
     {"id":"feld","role":"AXTextArea","value":"","focused":true,"frame":[610,110,300,100]}]}}]},
  {"pid":20,"name":"Zeichner","bundleId":"de.test.zeichner","path":"/Applications/Zeichner.app",
   "windows":[{"id":200,"frame":[40,100,500,500],"ax":{"children":[
     {"id":"leinwand","role":"AXTextArea","value":"","focused":true,"frame":[50,110,300,100]}]}}]},
  {"pid":30,"name":"Versteckt","path":"/Applications/Versteckt.app","hidden":true,
   "windows":[{"id":300,"frame":[60,120,400,300],"ax":{"children":[
     {"id":"notiz3","role":"AXTextArea","value":"","focused":true,"frame":[70,130,200,80]}]}}]}
]})";

struct SessionFixture {
    explicit SessionFixture(const char *scene = kScene, bool startControl = true)
        : spine(scene), ctx(spine.tools->context()), sessions(Sessions::of(ctx)) {
        if (startControl) ctx.control().start();
        run(0.01);
    }

    platform::RunningApp app(std::int32_t pid) {
        return *ctx.desktop().workspace->application(pid);
    }
    // Starts a session for the app and waits for its answer.
    std::pair<Sessions::Session, std::optional<std::string>>
    begin(std::int32_t pid, std::string run = "", std::string agent = helper::defaultAgent) {
        auto slot = std::make_shared<
            std::optional<std::pair<Sessions::Session, std::optional<std::string>>>>();
        boost::asio::co_spawn(spine.io, store(sessions, app(pid), run, agent, slot),
                              boost::asio::detached);
        spine.sched.runUntil([&] { return slot->has_value(); }, 600);
        if (!slot->has_value()) {
            ADD_FAILURE() << "begin did not finish";
            return {};
        }
        return **slot;
    }
    void user(const char *events) {
        auto err = spine.sim->user(json::parse(events));
        ASSERT_FALSE(err) << *err;
    }
    void run(double seconds) { spine.sched.runFor(seconds); }
    // Runs until the session's restoration is done.
    void restored() {
        spine.sched.runUntil([&] { return !sessions.session(); }, 60);
    }

    std::int32_t front() { return spine.sim->frontPid(); }
    json pointer() { return spine.sim->state()["pointer"]; }
    bool hidden(std::int32_t pid) { return app(pid).hidden; }
    json value(const char *id) { return spine.sim->attribute(id, "value"); }
    bool tapInstalled() { return !spine.sim->state()["taps"].empty(); }
    bool sessionMode() { return helper::presence::Presence::of(ctx).sessionMode(); }
    // The helper moves the pointer itself, as a visible step does.
    void agentMoves(double x, double y) {
        ctx.desktop().events->warpPointer({x, y});
        ctx.control().anchorMouse({x, y});
    }

    test::Spine spine;
    helper::Context &ctx;
    Sessions &sessions;

private:
    static boost::asio::awaitable<void>
    store(Sessions &s, platform::RunningApp app, std::string run, std::string agent,
          std::shared_ptr<std::optional<std::pair<Sessions::Session, std::optional<std::string>>>>
              slot) {
        *slot = co_await s.begin(std::move(app), std::move(run), std::move(agent), "Klick");
    }
};

std::string endLabel(const Sessions::Session &s) {
    return s && s->ended ? s->ended->label() : std::string("-");
}

TEST(VisibleSessions, TheUsersFirstInputEndsTheSessionAndEverythingComesBack) {
    struct Case {
        const char *name;
        bool stepRunning; // a visible step is in flight: the restoration waits up to 1 s for it
        const char *events;
        const char *input;
        json feld;    // what reached the user's app
        json pointer; // where the pointer ends
    };
    const std::vector<Case> cases = {
        // Restored at once: the next key already reaches the user's app.
        {"key", false,
         R"([{"kind":"type","text":"x"},{"kind":"wait","ms":500},{"kind":"type","text":"y"}])",
         "key", "y", json::array({700, 650})},
        // While the restoration runs, presses within 1 s are swallowed too; later ones land.
        {"key during a step", true,
         R"([{"kind":"type","text":"x"},{"kind":"wait","ms":500},{"kind":"type","text":"y"},
             {"kind":"wait","ms":1000},{"kind":"type","text":"z"}])",
         "key", "z", json::array({700, 650})},
        // A click leaves the pointer where the user put it.
        {"click", true,
         R"([{"kind":"click","at":[100,300]},{"kind":"wait","ms":500},
             {"kind":"click","at":[110,310]},{"kind":"wait","ms":1500},
             {"kind":"type","text":"z"}])",
         "mouse", "z", json::array({110, 310})},
        // A scroll without a move of the mouse: the pointer goes back.
        {"scroll", true,
         R"([{"kind":"scroll","at":[120,300],"dy":2},{"kind":"wait","ms":300},
             {"kind":"type","text":"y"},{"kind":"wait","ms":2000},{"kind":"type","text":"z"}])",
         "scroll", "z", json::array({700, 650})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture f;
        auto [session, problem] = f.begin(20);
        ASSERT_TRUE(session) << problem.value_or("");
        EXPECT_EQ(f.front(), 20);
        EXPECT_TRUE(f.sessionMode());
        EXPECT_TRUE(f.tapInstalled());
        f.agentMoves(200, 250);
        if (c.stepRunning) session->state.stepStarted(f.spine.sched.now());

        f.user(c.events);
        f.run(0.2);
        EXPECT_EQ(endLabel(session), "Eingabe deines Menschen");
        EXPECT_EQ(session->input, std::optional<std::string>(c.input));
        f.run(3);
        EXPECT_FALSE(f.sessions.session()) << "restored";
        EXPECT_EQ(f.value("leinwand"), "") << "nothing reached the session's app";
        EXPECT_EQ(f.value("feld"), c.feld);
        EXPECT_EQ(f.front(), 10) << "the user's app is in front again";
        EXPECT_EQ(f.pointer(), c.pointer);
        EXPECT_FALSE(f.tapInstalled());
        EXPECT_FALSE(f.sessionMode());
    }
}

TEST(VisibleSessions, AKeyHeldSixSecondsIsSwallowedOnlyUntilTheSessionIsRestored) {
    // The restoration finishes at once; the held key stays swallowed for 1 s after it went down
    // (the tap's own limit of 5 s is shown in its tests), then its repeats reach the user's app.
    SessionFixture f;
    auto [session, problem] = f.begin(20);
    ASSERT_TRUE(session) << problem.value_or("");
    f.user(R"([{"kind":"keyDown","key":"a","repeat":true},{"kind":"wait","ms":6000},
               {"kind":"keyUp","key":"a"}])");
    f.run(0.2);
    EXPECT_EQ(endLabel(session), "Eingabe deines Menschen");
    f.run(0.7);
    EXPECT_FALSE(f.sessions.session()) << "restored";
    EXPECT_EQ(f.value("feld"), "") << "the held key's repeats are swallowed";
    EXPECT_TRUE(f.tapInstalled());
    f.run(0.3);
    EXPECT_FALSE(f.tapInstalled());
    f.run(0.5);
    EXPECT_NE(f.value("feld"), "") << "the repeats after that reach the user's app";
    f.run(5);
    EXPECT_EQ(f.value("leinwand"), "") << "none reached the session's app";
}

TEST(VisibleSessions, TheStopKeysDuringASessionStopTheHelperFromTheTap) {
    // Neither the hot key nor the input monitor is installed: only the tap sees the keys.
    SessionFixture f(kScene, /*startControl=*/false);
    auto [session, problem] = f.begin(20);
    ASSERT_TRUE(session) << problem.value_or("");
    f.user(R"([{"kind":"key","keys":"ctrl+alt+cmd+."}])");
    f.run(0.3);
    EXPECT_EQ(f.ctx.control().pauseReason(), "Not-Aus");
    // The modifiers went down first: they ended the session, and passed.
    EXPECT_EQ(endLabel(session), "Eingabe deines Menschen");
    f.restored();
    EXPECT_EQ(f.front(), 10);
    EXPECT_EQ(f.pointer(), json::array({700, 650}));
}

TEST(VisibleSessions, EndsOtherThanTheUsersInput) {
    struct Case {
        const char *name;
        std::function<void(SessionFixture &)> act;
        double wait; // seconds until the end is seen
        const char *label;
        std::int32_t front; // front app afterwards
    };
    const std::vector<Case> cases = {
        {"idle", [](SessionFixture &) {}, 10.2, "10 s Pause", 10},
        {"pause", [](SessionFixture &f) { f.ctx.control().control("pause", std::nullopt); }, 0.2,
         "pausiert (in Tarnd angehalten)", 10},
        {"run ended", [](SessionFixture &f) { f.ctx.control().control("end", "r1"); }, 0.2,
         "Lauf zu Ende", 10},
        {"card opens", [](SessionFixture &f) { f.ctx.control().control("wait", "r1"); }, 0.2,
         "Karte offen", 10},
        // The user switched himself: his choice stays.
        {"app leaves the front",
         [](SessionFixture &f) { f.user(R"([{"kind":"activate","pid":30}])"); }, 0.2,
         "App nicht mehr vorn", 30},
        {"call for another app",
         [](SessionFixture &f) {
             // Without "_agent" the call speaks for the session's agent.
             f.spine.call("read_ui", {{"app", "Notiz"}, {"_run", "r1"}});
             EXPECT_EQ(f.front(), 10) << "the call went on only after the restoration";
         },
         0.2, "Aufruf an eine andere App", 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture f;
        f.ctx.sessions().run("r1");
        auto [session, problem] = f.begin(20, "r1");
        ASSERT_TRUE(session) << problem.value_or("");
        f.agentMoves(200, 250);
        f.run(9.0);
        ASSERT_FALSE(session->ended) << "9 s without activity is not yet idle";
        c.act(f);
        f.run(c.wait);
        EXPECT_EQ(endLabel(session), c.label);
        f.restored();
        f.run(0.2); // the tap's thread takes it down
        EXPECT_FALSE(f.tapInstalled());
        EXPECT_FALSE(f.sessionMode());
        EXPECT_EQ(f.front(), c.front);
        EXPECT_EQ(f.pointer(), json::array({700, 650})) << "the pointer is back";
        EXPECT_TRUE(f.hidden(30) == (c.front != 30));
    }
}

TEST(VisibleSessions, CallsKeepTheSessionOnlyForItsAgentAndItsActingTools) {
    SessionFixture f;
    auto [session, problem] = f.begin(20, "", "Erster");
    ASSERT_TRUE(session) << problem.value_or("");
    const double started = session->state.lastActivity;
    f.run(5);
    // Another agent, or a looking tool without an app, does not postpone the idle end.
    f.spine.call("read_ui", {{"app", "Notiz"}, {"_agent", "Zweiter"}});
    f.spine.call("list_windows", {{"_agent", "Erster"}});
    EXPECT_EQ(session->state.lastActivity, started);
    EXPECT_FALSE(session->ended);
    // An acting tool of the same agent without an app does.
    f.spine.call("drag", {{"_agent", "Erster"}});
    EXPECT_GT(session->state.lastActivity, started);
    f.run(9);
    EXPECT_FALSE(session->ended);
    f.run(1.2);
    EXPECT_EQ(endLabel(session), "10 s Pause");
}

TEST(VisibleSessions, AHiddenTargetIsHiddenAgainAndAFrontTargetGivesNothingBack) {
    SessionFixture f;
    auto [hiddenSession, p1] = f.begin(30);
    ASSERT_TRUE(hiddenSession) << p1.value_or("");
    EXPECT_FALSE(f.hidden(30));
    EXPECT_EQ(f.front(), 30);
    f.ctx.control().control("pause", std::nullopt);
    f.run(0.2);
    f.restored();
    EXPECT_TRUE(f.hidden(30));
    EXPECT_EQ(f.front(), 10);

    f.ctx.control().control("resume", std::nullopt);
    auto [frontSession, p2] = f.begin(10);
    ASSERT_TRUE(frontSession) << p2.value_or("");
    EXPECT_FALSE(frontSession->previous);
    f.user(R"([{"kind":"type","text":"q"}])");
    f.run(0.2);
    f.restored();
    EXPECT_EQ(f.front(), 10);
    EXPECT_EQ(f.value("feld"), "") << "the first key is swallowed also when nothing moved";
}

TEST(VisibleSessions, ATapNotInPlaceWithinASecondRefusesTheStartAndLeavesTheFront) {
    json scene = json::parse(kScene);
    scene["helper"] = {{"tapDelayMs", 1500}};
    SessionFixture f(scene.dump().c_str());
    auto [session, problem] = f.begin(20);
    EXPECT_FALSE(session);
    EXPECT_EQ(problem, "Abgebrochen — die sichtbare Sitzung ist zu Ende (Ereignis-Tap "
                       "ausgefallen). Versuch es gleich noch einmal.");
    // The target was never asked forward: without a tap his keys would have reached it.
    for (const auto &entry : f.spine.sim->log())
        EXPECT_FALSE(entry.value("kind", "") == "activate") << entry.dump();
    EXPECT_EQ(f.front(), 10);
    f.user(R"([{"kind":"type","text":"ab"}])");
    f.run(2);
    EXPECT_EQ(f.value("feld"), "ab");
    EXPECT_EQ(f.value("leinwand"), "");
    EXPECT_EQ(f.front(), 10);
    EXPECT_FALSE(f.tapInstalled()) << "the late tap goes: nothing needs it";
}

TEST(VisibleSessions, ALostTapEndsTheSessionAndSwallowsNothing) {
    // Refused when the session starts: no session, and the user's typing lands.
    {
        SessionFixture f(R"({"helper":{"eventTap":false},"pointer":[700,650],"apps":[
          {"pid":10,"name":"Notiz","path":"/Applications/Notiz.app","active":true,"windows":[
            {"id":100,"frame":[600,100,500,500],"ax":{"children":[
              {"id":"feld","role":"AXTextArea","value":"","focused":true,"frame":[610,110,300,100]}]}}]},
          {"pid":20,"name":"Zeichner","path":"/Applications/Zeichner.app","windows":[
            {"id":200,"frame":[40,100,500,500],"ax":{"children":[
              {"id":"leinwand","role":"AXTextArea","value":"","focused":true,"frame":[50,110,300,100]}]}}]}]})");
        auto [session, problem] = f.begin(20);
        EXPECT_FALSE(session);
        EXPECT_EQ(problem, "Abgebrochen — die sichtbare Sitzung ist zu Ende (Ereignis-Tap "
                           "ausgefallen). Versuch es gleich noch einmal.");
        f.restored();
        EXPECT_EQ(f.front(), 10);
        f.user(R"([{"kind":"type","text":"ab"}])");
        f.run(0.2);
        EXPECT_EQ(f.value("feld"), "ab");
    }
    // Disabled by the system while the session runs: the session ends at once.
    {
        SessionFixture f;
        auto [session, problem] = f.begin(20);
        ASSERT_TRUE(session) << problem.value_or("");
        EXPECT_EQ(f.spine.sim->disableTapsByTimeout(), 1);
        f.run(0.05);
        EXPECT_EQ(endLabel(session), "Ereignis-Tap ausgefallen");
        EXPECT_EQ(f.sessions.stop(session)->text(),
                  "Abgebrochen — die sichtbare Sitzung ist zu Ende (Ereignis-Tap ausgefallen). "
                  "Versuch es gleich noch einmal.");
        f.restored();
        EXPECT_EQ(f.front(), 10);
        f.run(0.2); // the tap's thread takes it down
        EXPECT_FALSE(f.tapInstalled());
        f.user(R"([{"kind":"type","text":"cd"}])");
        f.run(0.2);
        EXPECT_EQ(f.value("feld"), "cd");
    }
}

// The scene with the user's app (10) and the agent's app (20) answering the helper's activation
// requests only after the given delays.
std::string slowScene(int userMs, int targetMs) {
    json sc = json::parse(kScene);
    sc["apps"][0]["behaviour"] = {{"activationDelayMs", userMs}};
    sc["apps"][1]["behaviour"] = {{"activationDelayMs", targetMs}};
    sc["apps"][2]["behaviour"] = {{"activationDelayMs", targetMs}};
    return sc.dump();
}

TEST(VisibleSessions, NothingTheUserTypesReachesTheAgentsAppUntilHisAppIsBack) {
    struct Case {
        const char *name;
        int userMs; // how long the user's app takes to come back
        bool stepRunning;
        std::function<void(SessionFixture &)> end;
        const char *label;
    };
    const std::vector<Case> cases = {
        {"pause", 600, false,
         [](SessionFixture &f) { f.ctx.control().control("pause", std::nullopt); },
         "pausiert (in Tarnd angehalten)"},
        {"run ended", 600, false, [](SessionFixture &f) { f.ctx.control().control("end", "r1"); },
         "Lauf zu Ende"},
        {"card opens", 600, false, [](SessionFixture &f) { f.ctx.control().control("wait", "r1"); },
         "Karte offen"},
        {"tap timed out during a step", 600, true,
         [](SessionFixture &f) { EXPECT_EQ(f.spine.sim->disableTapsByTimeout(), 1); },
         "Ereignis-Tap ausgefallen"},
        // The first key ends it; the user's app takes 2 s, longer than one give-back.
        {"the user's key, his app slow", 2000, false,
         [](SessionFixture &f) { f.user(R"([{"kind":"type","text":"x"}])"); },
         "Eingabe deines Menschen"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture f(slowScene(c.userMs, 0).c_str());
        f.ctx.sessions().run("r1");
        auto [session, problem] = f.begin(20, "r1");
        ASSERT_TRUE(session) << problem.value_or("");
        if (c.stepRunning) session->state.stepStarted(f.spine.sched.now());
        c.end(f);
        f.run(0.15);
        EXPECT_EQ(endLabel(session), c.label);
        // The user types and clicks while the front is still on its way back.
        f.user(R"([{"kind":"type","text":"ab"},{"kind":"wait","ms":300},
                   {"kind":"click","at":[100,300]},{"kind":"wait","ms":900},
                   {"kind":"type","text":"cd"}])");
        f.run(1.5);
        EXPECT_EQ(f.value("leinwand"), "") << "nothing reached the agent's app";
        f.restored();
        EXPECT_EQ(f.front(), 10) << "the user's app is back";
        f.run(0.2); // the tap's thread takes it down
        EXPECT_FALSE(f.tapInstalled());
        f.user(R"([{"kind":"type","text":"ef"}])");
        f.run(0.2);
        EXPECT_EQ(f.value("leinwand"), "");
        const std::string feld = f.value("feld").get<std::string>();
        EXPECT_TRUE(feld.ends_with("ef")) << feld << ": once it is back his keys reach his app";
    }
}

TEST(VisibleSessions, AHiddenTargetIsHiddenAgainOnceTheSlowUserAppIsBack) {
    SessionFixture f(slowScene(1500, 0).c_str());
    auto [session, problem] = f.begin(30);
    ASSERT_TRUE(session) << problem.value_or("");
    EXPECT_FALSE(f.hidden(30));
    f.ctx.control().control("pause", std::nullopt);
    f.run(0.2);
    f.restored();
    EXPECT_EQ(f.front(), 10);
    EXPECT_TRUE(f.hidden(30)) << "hidden again after the user's app came back";
}

// A start the node or the user stops while the target is still on its way to the front.
TEST(VisibleSessions, AStoppedStartLeavesTheUsersAppInFrontWhenTheTargetComesLate) {
    struct Case {
        const char *name;
        int targetMs;
        bool byUser;
        const char *answer;
    };
    const std::vector<Case> cases = {
        {"stop, target after 0.8 s", 800, false, "Abgebrochen — pausiert (in Tarnd angehalten)."},
        {"stop, target after 2 s", 2000, false, "Abgebrochen — pausiert (in Tarnd angehalten)."},
        {"the user's key, target after 2 s", 2000, true,
         "Abgebrochen — dein Mensch hat Maus oder Tastatur benutzt. Versuch es gleich noch "
         "einmal."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture f(slowScene(0, c.targetMs).c_str());
        auto slot = std::make_shared<
            std::optional<std::pair<Sessions::Session, std::optional<std::string>>>>();
        boost::asio::co_spawn(
            f.spine.io,
            [](Sessions &s, platform::RunningApp app,
               decltype(slot) out) -> boost::asio::awaitable<void> {
                *out = co_await s.begin(std::move(app), "", helper::defaultAgent, "Klick");
            }(f.sessions, f.app(20), slot),
            boost::asio::detached);
        f.run(0.3);
        ASSERT_FALSE(slot->has_value()) << "still starting";
        if (c.byUser)
            f.user(R"([{"kind":"type","text":"q"}])");
        else
            f.ctx.control().control("pause", std::nullopt);
        f.spine.sched.runUntil([&] { return slot->has_value(); }, 30);
        ASSERT_TRUE(slot->has_value());
        EXPECT_FALSE((*slot)->first);
        EXPECT_EQ((*slot)->second, c.answer);
        f.run(2.5);
        EXPECT_EQ(f.front(), 10) << "2.5 s after the answer";
        f.user(R"([{"kind":"type","text":"z"}])");
        f.run(0.2);
        EXPECT_EQ(f.value("leinwand"), "");
    }
}

// When the helper asked the app to come forward, from the sim's log; none when it never did.
std::optional<double> askedAt(SessionFixture &f, std::int32_t pid) {
    for (const auto &e : f.spine.sim->log())
        if (e.value("kind", "") == "activate" && e.value("pid", 0) == pid)
            return e["t"].get<double>();
    return std::nullopt;
}

// Starts a session for the app without waiting for its answer.
using Answer =
    std::shared_ptr<std::optional<std::pair<Sessions::Session, std::optional<std::string>>>>;
Answer beginLater(SessionFixture &f, std::int32_t pid) {
    auto slot =
        std::make_shared<std::optional<std::pair<Sessions::Session, std::optional<std::string>>>>();
    boost::asio::co_spawn(
        f.spine.io,
        [](Sessions &s, platform::RunningApp app, Answer out) -> boost::asio::awaitable<void> {
            *out = co_await s.begin(std::move(app), "", helper::defaultAgent, "Klick");
        }(f.sessions, f.app(pid), slot),
        boost::asio::detached);
    return slot;
}

// A start that gave up while its target was still on the way: whenever the target lands, it
// never keeps the front and none of the user's typing reaches it, while his app takes 600 ms
// to come back.
TEST(VisibleSessions, ATargetThatLandsAfterAFailedStartNeverGetsTheUsersTyping) {
    enum class Stop { node, user, slow };
    const char *interrupted =
        "Abgebrochen — dein Mensch hat Maus oder Tastatur benutzt. Versuch es gleich noch einmal.";
    struct Case {
        Stop stop;
        int targetMs;
        const char *answer;
    };
    std::vector<Case> cases;
    // At 200 ms the target is in front already when the start is stopped.
    for (int ms : {200, 800, 1500, 2000, 3500, 6000}) {
        cases.push_back({Stop::node, ms, "Abgebrochen — pausiert (in Tarnd angehalten)."});
        cases.push_back({Stop::user, ms, interrupted});
    }
    for (int ms : {2000, 3500, 6000})
        cases.push_back({Stop::slow, ms, "Zeichner kam nicht nach vorn — Klick nicht ausgeführt."});
    // When the user types "kkk", in seconds after the target lands.
    for (double offset : {0.0, 0.05, 0.3, 0.55}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::to_string(static_cast<int>(c.stop)) + " target " +
                         std::to_string(c.targetMs) + " ms, typing at +" + std::to_string(offset));
            SessionFixture f(slowScene(600, c.targetMs).c_str());
            auto answer = beginLater(f, 20);
            f.run(0.3);
            ASSERT_FALSE(answer->has_value()) << "still starting";
            const auto asked = askedAt(f, 20);
            ASSERT_TRUE(asked);
            const double lands = *asked + c.targetMs / 1000.0;
            if (lands < f.spine.sched.now()) EXPECT_EQ(f.front(), 20) << "in front at the stop";
            // A target in front already: the typing begins with the stop.
            const int waitMs =
                std::max(0, static_cast<int>((lands + offset - f.spine.sched.now()) * 1000.0));
            f.user(json::array(
                       {{{"kind", "wait"}, {"ms", waitMs}}, {{"kind", "type"}, {"text", "kkk"}}})
                       .dump()
                       .c_str());
            if (c.stop == Stop::node) f.ctx.control().control("pause", std::nullopt);
            if (c.stop == Stop::user) f.user(R"([{"kind":"type","text":"q"}])");
            ASSERT_TRUE(f.spine.sched.runUntil([&] { return answer->has_value(); }, 30));
            EXPECT_FALSE((*answer)->first);
            EXPECT_EQ((*answer)->second, c.answer);
            // His app is back within its 600 ms and a give-back, and stays.
            f.spine.sched.runUntil([&] { return f.spine.sched.now() >= lands + 1.0; }, 30);
            for (int i = 0; i < 20; ++i, f.run(0.1))
                if (f.front() != 10) {
                    ADD_FAILURE() << "front " << f.front() << " at " << f.spine.sched.now() - lands
                                  << " s after the landing";
                    break;
                }
            EXPECT_EQ(f.value("leinwand"), "") << "nothing reached the agent's app";
            f.run(12);
            EXPECT_EQ(f.front(), 10);
            EXPECT_FALSE(f.sessions.holding(20));
            EXPECT_FALSE(f.tapInstalled()) << "the tap goes once the request is over";
            f.user(R"([{"kind":"type","text":"ef"}])");
            f.run(0.2);
            EXPECT_EQ(f.value("leinwand"), "");
            const std::string feld = f.value("feld").get<std::string>();
            EXPECT_TRUE(feld.ends_with("ef")) << feld;
            EXPECT_EQ(feld.find('q'), std::string::npos) << feld << ": the first key is swallowed";
        }
    }
}

// The user brings the held-back target forward himself: his choice stands and his typing
// reaches it.
TEST(VisibleSessions, AHeldBackTargetTheUserClicksIntoStaysHis) {
    SessionFixture f(slowScene(600, 3500).c_str());
    auto answer = beginLater(f, 20);
    f.run(0.3);
    f.ctx.control().control("pause", std::nullopt);
    ASSERT_TRUE(f.spine.sched.runUntil([&] { return answer->has_value(); }, 30));
    EXPECT_EQ((*answer)->second, "Abgebrochen — pausiert (in Tarnd angehalten).");
    ASSERT_TRUE(f.sessions.holding(20));
    f.user(R"([{"kind":"click","at":[100,300]},{"kind":"wait","ms":200},
               {"kind":"type","text":"kkk"}])");
    f.run(0.5);
    EXPECT_EQ(f.front(), 20);
    EXPECT_FALSE(f.sessions.holding(20));
    EXPECT_EQ(f.value("leinwand"), "kkk");
    f.run(4); // the request lands meanwhile
    EXPECT_EQ(f.front(), 20);
}

// The system refuses the session's tap: the start is refused before the app is asked to come
// forward, so the user's typing stays in his own app.
TEST(VisibleSessions, ARefusedTapRefusesTheStartAndLeavesTheFrontAlone) {
    json scene = json::parse(slowScene(600, 0));
    scene["helper"] = {{"eventTap", false}};
    for (int offsetMs : {0, 300, 700}) {
        SCOPED_TRACE(offsetMs);
        SessionFixture f(scene.dump().c_str());
        auto answer = beginLater(f, 20);
        ASSERT_TRUE(f.spine.sched.runUntil([&] { return answer->has_value(); }, 30));
        EXPECT_FALSE((*answer)->first);
        EXPECT_EQ((*answer)->second, "Abgebrochen — die sichtbare Sitzung ist zu Ende "
                                     "(Ereignis-Tap ausgefallen). Versuch es gleich noch einmal.");
        f.user(
            json::array({{{"kind", "wait"}, {"ms", offsetMs}}, {{"kind", "type"}, {"text", "kkk"}}})
                .dump()
                .c_str());
        f.run(2);
        EXPECT_EQ(f.front(), 10);
        EXPECT_FALSE(askedAt(f, 20)) << "the agent's app was never asked to come forward";
        EXPECT_EQ(f.value("leinwand"), "");
        EXPECT_EQ(f.value("feld"), "kkk");
        EXPECT_FALSE(f.sessions.session());
    }
}

TEST(VisibleSessions, AStoppedBriefStepLeavesTheUsersAppInFrontWhenTheTargetComesLate) {
    SessionFixture f(slowScene(0, 2000).c_str());
    auto slot = std::make_shared<std::optional<helper::ToolResult>>();
    auto ran = std::make_shared<bool>(false);
    boost::asio::co_spawn(
        f.spine.io,
        [](helper::Context &ctx, platform::RunningApp app, decltype(slot) out,
           std::shared_ptr<bool> body) -> boost::asio::awaitable<void> {
            auto step = [body]() -> boost::asio::awaitable<helper::ToolResult> {
                *body = true;
                co_return helper::ToolResult::text("getan");
            };
            *out = co_await helper::presence::Foreground::brief(
                ctx, std::move(app), "Klick (sichtbar)", {}, std::move(step));
        }(f.ctx, f.app(20), slot, ran),
        boost::asio::detached);
    f.run(0.3);
    ASSERT_FALSE(slot->has_value());
    f.ctx.control().control("pause", std::nullopt);
    f.spine.sched.runUntil([&] { return slot->has_value(); }, 30);
    ASSERT_TRUE(slot->has_value());
    EXPECT_TRUE((*slot)->isError);
    EXPECT_EQ((*slot)->firstText(), "Abgebrochen — pausiert (in Tarnd angehalten).");
    EXPECT_FALSE(*ran);
    f.run(2.5);
    EXPECT_EQ(f.front(), 10);
}

TEST(VisibleSessions, APauseWhileTheKeyWindowIsAwaitedGivesTheFrontBack) {
    SessionFixture f;
    auto slot =
        std::make_shared<std::optional<std::pair<Sessions::Session, std::optional<std::string>>>>();
    boost::asio::co_spawn(
        f.spine.io,
        [](Sessions &s, platform::RunningApp app,
           decltype(slot) out) -> boost::asio::awaitable<void> {
            *out = co_await s.begin(std::move(app), "", helper::defaultAgent, "Klick");
        }(f.sessions, f.app(20), slot),
        boost::asio::detached);
    ASSERT_TRUE(f.spine.sched.runUntil([&] { return f.front() == 20; }, 10));
    ASSERT_FALSE(slot->has_value()) << "still waiting for the key window";
    f.ctx.control().control("pause", std::nullopt);
    ASSERT_TRUE(f.spine.sched.runUntil([&] { return slot->has_value(); }, 30));
    EXPECT_FALSE((*slot)->first);
    EXPECT_EQ((*slot)->second, "Abgebrochen — pausiert (in Tarnd angehalten).");
    EXPECT_EQ(f.front(), 10) << "the user's app is in front again";
    f.run(0.2); // the tap's thread takes it down
    EXPECT_FALSE(f.tapInstalled());
}

} // namespace visible_sessions_test
