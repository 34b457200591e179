#include "helper/presence/ForegroundWatch.h"

#include "helper/presence/Foreground.h"
#include "platform/WindowServer.h"

#include "SpineFixture.h"

#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace tarn;
using helper::ToolResult;
using helper::presence::Foreground;
using nlohmann::json;
using platform::RunningApp;
namespace asio = boost::asio;

namespace foreground_watch_test {

// The user works in Notizen. Rechner lies behind; its button opens a palette over the user's
// window. Three more apps stand by for a script.
json scene(json rechnerBehaviour = json::object(), int rechnerSpace = 1) {
    json apps = json::array();
    apps.push_back({{"pid", 10},
                    {"name", "Notizen"},
                    {"path", "/Applications/Notizen.app"},
                    {"active", true},
                    {"windows", {{{"id", 1000}, {"frame", {100, 100, 600, 400}}}}}});
    apps.push_back({{"pid", 20},
                    {"name", "Rechner"},
                    {"path", "/Applications/Rechner.app"},
                    {"behaviour", rechnerBehaviour},
                    {"windows",
                     {{{"id", 2000},
                       {"space", rechnerSpace},
                       {"frame", {300, 200, 600, 400}},
                       {"ax",
                        {{"children",
                          {{{"id", "rechner.go"},
                            {"role", "AXButton"},
                            {"onPress", {{"set", json::object()}}}},
                           {{"id", "rechner.palette.open"},
                            {"role", "AXButton"},
                            {"onPress", {{"open", {"rechner.palette"}}}}}}}}}},
                      {{"id", 2001},
                       {"open", false},
                       {"frame", {150, 150, 300, 200}},
                       {"ax", {{"id", "rechner.palette"}, {"title", "Palette"}}}}}}});
    for (int i = 0; i < 3; ++i)
        apps.push_back({{"pid", 40 + i},
                        {"name", std::string("Skript-App ") + char('A' + i)},
                        {"windows", {{{"id", 4000 + i}, {"frame", {250 * i, 600, 200, 200}}}}}});
    return {{"apps", apps}};
}

struct Desk : test::Spine {
    bool capturing = true;
    explicit Desk(const json &s = scene()) : Spine(s.dump()) {
        ctx().control().start();
        sched.runUntilIdle(1);
        testing::internal::CaptureStderr();
    }
    ~Desk() {
        if (capturing) testing::internal::GetCapturedStderr();
    }
    std::string takeLog() {
        capturing = false;
        return testing::internal::GetCapturedStderr();
    }
    helper::presence::ForegroundWatch &watch() {
        return dynamic_cast<helper::presence::ForegroundWatch &>(ctx().foregroundWatch());
    }
    helper::Context &ctx() { return tools->context(); }
    RunningApp app(std::int32_t pid) { return *sim->workspace().application(pid); }
    // A background step in Rechner, and its watch as the background tools register it.
    void press(const char *id, double duration = 1.5) {
        auto before = sim->workspace().frontmostApplication();
        const double started = sched.now();
        ASSERT_EQ(sim->accessibility().performAction(sim->element(id), "AXPress"), 0);
        ctx().foregroundWatch().watch(app(20), before, started, duration);
    }
    bool above(std::uint32_t a, std::uint32_t b) {
        std::vector<std::uint32_t> o;
        auto list = sim->windowServer().copyWindowInfo(platform::winlist::OnScreenOnly, 0);
        for (const auto &w : list.value_or(std::vector<platform::WindowInfo>{}))
            if (w.number) o.push_back(*w.number);
        auto ia = std::find(o.begin(), o.end(), a), ib = std::find(o.begin(), o.end(), b);
        return ia != o.end() && ib != o.end() && ia < ib;
    }
};

std::size_t count(const std::string &text, const std::string &part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(ForegroundWatch, ATargetThatComesForwardWithinTheWatchIsSentBackUnlessTheUserSwitched) {
    struct Case {
        const char *name;
        int pressMs;        // Rechner comes forward that long after the press
        json user;          // the user's input after the press
        std::int32_t front; // in front at the end
        const char *line;   // expected in the log
        int space = 1;      // Rechner's only window lies there
        int spaceAfter = 1; // the current Space at the end
    };
    const std::vector<Case> cases{
        {"kommt nach 300 ms", 300, json::array(), 10,
         "ms nach dem Schritt) → Notizen zurück: true nach "},
        {"kommt erst nach 2 s", 2000, json::array(), 20, nullptr},
        {"Mensch klickt selbst hinein", 5000,
         json::array({{{"kind", "wait"}, {"ms", 100}}, {{"kind", "click"}, {"at", {850, 550}}}}),
         20,
         "vorn: Rechner ist vorn — du hast seit dem Schritt selbst gewechselt (Klick außerhalb von "
         "Notizen, Kürzel oder Schreibtisch), bleibt so"},
        // Its coming forward took the user to its Space: not his change, both come back.
        {"kommt auf seinem Schreibtisch nach vorn", 300, json::array(), 10,
         "ms nach dem Schritt) → Notizen zurück: true nach ", 2, 1},
        // The user swiped to that Space himself just before.
        {"Mensch wischt selbst hinüber", 300,
         json::array({{{"kind", "wait"}, {"ms", 200}},
                      {{"kind", "gesture"}, {"type", "swipe"}},
                      {{"kind", "space"}, {"to", 2}}}),
         20, "bleibt so", 2, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Desk d(scene({{"comesForward", {{"pressMs", c.pressMs}}}}, c.space));
        d.press("rechner.go");
        EXPECT_TRUE(d.watch().watching(20));
        EXPECT_TRUE(d.watch().polling());
        ASSERT_FALSE(d.sim->user(c.user));
        d.sched.runFor(3);
        EXPECT_EQ(d.sim->frontPid(), c.front);
        EXPECT_EQ(d.sim->state()["currentSpace"], c.spaceAfter);
        if (c.front == 10 && c.space == 1) {
            EXPECT_TRUE(d.above(1000, 2000));
        }
        EXPECT_FALSE(d.watch().watching(20));
        EXPECT_FALSE(d.watch().polling());
        auto log = d.takeLog();
        EXPECT_EQ(count(log, "kam von selbst nach vorn"), c.front == 10 ? 1u : 0u) << log;
        if (c.line) {
            EXPECT_EQ(count(log, c.line), 1u) << log;
        }
    }
}

TEST(ForegroundWatch, AStepInTheFrontAppWatchesNothingAndANewWatchStartsThePollAgain) {
    Desk d;
    d.watch().watch(d.app(10), d.app(10), d.sched.now(), 1.5);
    d.watch().watch(d.app(20), std::nullopt, d.sched.now(), 1.5);
    EXPECT_FALSE(d.watch().watching(10));
    EXPECT_FALSE(d.watch().watching(20));
    EXPECT_FALSE(d.watch().polling());

    d.press("rechner.go", 1.5);
    d.sched.runFor(1.6);
    EXPECT_FALSE(d.watch().polling());
    d.press("rechner.go", 3);
    EXPECT_TRUE(d.watch().polling());
    d.sched.runFor(2.9);
    EXPECT_TRUE(d.watch().watching(20));
    d.sched.runFor(0.2);
    EXPECT_FALSE(d.watch().watching(20));
}

TEST(ForegroundWatch, AWindowThatStaysBehindButCoversTheUsersIsPutUnderItOnce) {
    Desk d;
    d.press("rechner.palette.open");
    d.sched.runFor(0.1);
    EXPECT_TRUE(d.above(2001, 1000)); // the palette opened over the user's window
    EXPECT_EQ(d.sim->frontPid(), 10);
    d.sched.runFor(0.15);
    EXPECT_TRUE(d.above(1000, 2001));
    // Pulled over once more: this watch has kept the user's window on top already.
    ASSERT_EQ(d.sim->accessibility().performAction(d.sim->element("rechner.palette"), "AXRaise"),
              0);
    d.sched.runFor(1);
    EXPECT_TRUE(d.above(2001, 1000));
    auto log = d.takeLog();
    EXPECT_EQ(count(log, "vorn: Fenster von Rechner lag über deinem — Notizen wieder oben: true"),
              1u)
        << log;
}

TEST(ForegroundWatch, APauseClearsTheWatchesAndNothingIsGivenBackAfterIt) {
    Desk d(scene({{"comesForward", {{"pressMs", 300}}}}));
    d.press("rechner.go");
    d.watch().watchAny();
    d.sched.runFor(0.1);
    d.ctx().control().pause(helper::Control::nodePause);
    d.sched.runFor(1);
    EXPECT_EQ(d.sim->frontPid(), 20);
    EXPECT_FALSE(d.watch().watching(20));
    EXPECT_FALSE(d.watch().watchingAny());
    EXPECT_FALSE(d.watch().polling());
    EXPECT_EQ(d.takeLog().find("zurück:"), std::string::npos);
}

TEST(ForegroundWatch, DuringAScriptEachAppThatComesForwardIsSentBackOnce) {
    Desk d;
    d.watch().watchAny();
    auto comes = [&](std::int32_t pid) {
        ASSERT_FALSE(d.sim->apply({{"apps", {{{"pid", pid}, {"active", true}}}}}));
        d.sched.runFor(0.5);
    };
    for (std::int32_t pid : {40, 41, 42}) {
        comes(pid);
        EXPECT_EQ(d.sim->frontPid(), 10) << pid;
    }
    comes(40); // a second time in the same run: left in front
    EXPECT_EQ(d.sim->frontPid(), 40);
    d.watch().endAny();
    d.sched.runFor(1.4);
    EXPECT_TRUE(d.watch().watchingAny());
    d.sched.runFor(0.2);
    EXPECT_FALSE(d.watch().watchingAny());
    EXPECT_FALSE(d.watch().polling());
    auto log = d.takeLog();
    for (const char *name : {"A", "B", "C"})
        EXPECT_EQ(count(log, std::string("vorn: Skript-App ") + name +
                                 " kam während eines Skripts/Kurzbefehls nach vorn → Notizen "
                                 "zurück: true nach "),
                  1u)
            << log;
}

TEST(ForegroundWatch, TheUserSwitchingDuringAScriptIsLeftAlone) {
    Desk d;
    d.watch().watchAny();
    ASSERT_FALSE(d.sim->user(
        json::array({{{"kind", "wait"}, {"ms", 100}}, {{"kind", "click"}, {"at", {300, 700}}}})));
    d.sched.runFor(0.5);
    EXPECT_EQ(d.sim->frontPid(), 41);
    EXPECT_EQ(count(d.takeLog(),
                    "vorn: Skript-App B ist vorn — du hast während des Skripts selbst gewechselt, "
                    "bleibt so"),
              1u);
}

asio::awaitable<ToolResult> slowStep(test::Spine *s, std::vector<std::int32_t> *fronts) {
    for (int i = 0; i < 4; ++i) {
        fronts->push_back(s->sim->frontPid());
        co_await s->sched.sleep(0.2);
    }
    co_return ToolResult::text("fertig");
}

TEST(ForegroundWatch, ABriefStepInTheWatchedAppIsNotTakenForTheAppComingForward) {
    Desk d;
    d.press("rechner.go");
    std::vector<std::int32_t> fronts;
    auto slot = std::make_shared<std::optional<ToolResult>>();
    asio::co_spawn(d.io,
                   Foreground::brief(d.ctx(), d.app(20), "Menü", nullptr,
                                     [&d, &fronts] { return slowStep(&d, &fronts); }),
                   [slot](std::exception_ptr e, ToolResult r) {
                       if (e) std::rethrow_exception(e);
                       *slot = std::move(r);
                   });
    d.sched.runUntil([&] { return slot->has_value(); }, 10);
    ASSERT_TRUE(slot->has_value());
    EXPECT_EQ(fronts, (std::vector<std::int32_t>{20, 20, 20, 20}));
    EXPECT_EQ((*slot)->foreground, "Kurz im Vordergrund: Menü in Rechner — danach Notizen zurück");
    EXPECT_EQ(d.sim->frontPid(), 10);
    EXPECT_EQ(d.takeLog().find("kam von selbst"), std::string::npos);
}

} // namespace foreground_watch_test

namespace foreground_watch_test {

// The user's own app answers each accessibility message late (or never): the watch asks it for its
// window and raises it on a worker, so the main loop's timers keep their time and the stop is
// taken at once. The raise still comes when nothing happens meanwhile, and never after a stop or
// once the user went to another app.
TEST(ForegroundWatch, RaisingTheUsersWindowNeverHoldsTheMainLoop) {
    struct Case {
        const char *name;
        json behaviour;                        // of the user's app
        std::function<void(Desk &)> meanwhile; // while its window is asked for
        bool raised;
    };
    const Case cases[] = {
        {"langsam", {{"latencyMs", 300}}, nullptr, true},
        {"hängt", {{"responds", false}}, nullptr, false},
        {"langsam, Not-Aus",
         {{"latencyMs", 300}},
         [](Desk &d) { d.ctx().control().control("stop", std::nullopt); },
         false},
        {"langsam, Mensch wechselt",
         {{"latencyMs", 300}},
         [](Desk &d) {
             ASSERT_FALSE(d.sim->apply({{"apps", {{{"pid", 40}, {"active", true}}}}}));
         },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        json s = scene();
        s["apps"][0]["behaviour"] = c.behaviour;
        Desk d(s);
        const std::size_t from = d.sim->log().size();
        const double t0 = d.sched.now();
        d.press("rechner.palette.open");
        const double end = t0 + 15;
        double longest = 0;
        std::function<void(double)> tick = [&](double due) {
            longest = std::max(longest, d.sched.now() - due);
            if (d.sched.now() < end)
                d.sched.after(0.05, [&, due = d.sched.now() + 0.05] { tick(due); });
        };
        d.sched.after(0.05, [&, due = t0 + 0.05] { tick(due); });
        std::optional<double> acted;
        if (c.meanwhile)
            d.sched.after(0.35, [&] {
                c.meanwhile(d);
                acted = d.sched.now();
            });
        d.sched.runFor(end - t0 + 0.1);
        EXPECT_LE(longest, 0.1) << "the main loop was held " << longest << " s";
        if (c.meanwhile) {
            ASSERT_TRUE(acted);
            EXPECT_NEAR(*acted, t0 + 0.35, 0.05);
        }
        int raises = 0;
        const auto log = d.sim->log();
        for (std::size_t i = from; i < log.size(); ++i)
            if (log[i].value("kind", "") == "action" && log[i].value("pid", 0) == 10) ++raises;
        EXPECT_EQ(raises, c.raised ? 1 : 0);
        EXPECT_EQ(d.above(1000, 2001), c.raised);
        EXPECT_EQ(count(d.takeLog(), "Notizen wieder oben: true"), c.raised ? 1u : 0u);
    }
}

// Rechner, hidden, comes forward by itself 300 ms after the step. The user's Notizen takes 300 ms
// to come forward and ignores the first request ("AXFrontmost"), so the give-back asks a second
// time about 300 ms later. The user clicks into Mail, or into Rechner, before that second
// request lands: his choice stands and nothing is pushed in front of it; Rechner, which he did not
// choose, is hidden again behind Mail.
TEST(ForegroundWatch, TheUsersOwnSwitchWhileHisAppIsAskedForStandsBeforeEachRequest) {
    struct Case {
        const char *name;
        json at;             // where he clicks; null: he does nothing
        std::int32_t front;  // in front at the end
        bool rechnerHidden;  // at the end
        const char *outcome; // the give-back's log line ends so
    };
    const Case cases[] = {
        {"nichts", nullptr, 10, true, "zurück: true nach "},
        {"Mensch klickt in Mail", {1000, 150}, 50, true, "zurück: true nach "},
        {"Mensch klickt in Rechner", {850, 550}, 20, false, "zurück: true nach "},
    };
    for (const auto &c : cases)
        for (int ms : {350, 450, 550}) {
            if (c.at.is_null() && ms != 350) continue;
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(ms) + " ms");
            json s = scene({{"comesForward", {{"pressMs", 300}}}});
            s["apps"][0]["behaviour"] = {{"ignoresFrontmostWrite", true},
                                         {"activationDelayMs", 300}};
            s["apps"][1]["hidden"] = true;
            s["apps"].push_back({{"pid", 50},
                                 {"name", "Mail"},
                                 {"path", "/Applications/Mail.app"},
                                 {"windows", {{{"id", 5000}, {"frame", {950, 100, 300, 300}}}}}});
            Desk d(s);
            d.press("rechner.go");
            if (!c.at.is_null())
                ASSERT_FALSE(d.sim->user(json::array(
                    {{{"kind", "wait"}, {"ms", ms}}, {{"kind", "click"}, {"at", c.at}}})));
            d.sched.runFor(3);
            EXPECT_EQ(d.sim->frontPid(), c.front);
            EXPECT_EQ(d.sim->workspace().application(20)->hidden, c.rechnerHidden);
            EXPECT_FALSE(d.sim->workspace().application(50)->hidden);
            auto log = d.takeLog();
            EXPECT_EQ(count(log, "Rechner kam von selbst nach vorn"), 1u) << log;
            EXPECT_EQ(count(log, c.outcome), 1u) << log;
            // Notizen ignores the first request; the second is made only when he did not
            // choose meanwhile.
            int asked = 0;
            for (const auto &e : d.sim->log())
                if (e.value("kind", "") == "launch" &&
                    e.value("path", "") == "/Applications/Notizen.app")
                    ++asked;
            EXPECT_EQ(asked, c.at.is_null() ? 1 : 0);
        }
}

// Rechner lies on Space 2 and comes forward there 2.5 s after the step; the Space change is
// reported before its activation. A change of Space within the half second before, with no
// input of the user's in between, is Rechner's own: the user's Space and app come back. Input of
// his 2.4 s before does not make it his; input between the change and the activation does.
TEST(ForegroundWatch, ASpaceChangeJustBeforeTheActivationIsTheAppsOwnUnlessTheUserActedSince) {
    struct Case {
        const char *name;
        json user;
        std::int32_t front;
        int space;
    };
    const json space = {{"kind", "space"}, {"to", 2}};
    const json activate = {{"kind", "activate"}, {"pid", 20}};
    const json key = {{"kind", "type"}, {"text", "x"}};
    auto wait = [](int ms) { return json{{"kind", "wait"}, {"ms", ms}}; };
    const Case cases[] = {
        {"ohne Eingabe, Schreibtisch 0,3 s vorher",
         json::array({wait(2200), space, wait(300), activate}), 10, 1},
        {"Eingabe 2,4 s vorher",
         json::array({wait(100), key, wait(2100), space, wait(300), activate}), 10, 1},
        {"Eingabe zwischen Schreibtisch und Aktivierung",
         json::array({wait(2200), space, wait(100), key, wait(200), activate}), 20, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Desk d(scene(json::object(), 2));
        d.press("rechner.go", 5);
        ASSERT_FALSE(d.sim->user(c.user));
        d.sched.runFor(4);
        EXPECT_EQ(d.sim->frontPid(), c.front);
        EXPECT_EQ(d.sim->state()["currentSpace"], c.space);
        auto log = d.takeLog();
        EXPECT_EQ(count(log, "kam von selbst nach vorn"), c.front == 10 ? 1u : 0u) << log;
    }
}

} // namespace foreground_watch_test
