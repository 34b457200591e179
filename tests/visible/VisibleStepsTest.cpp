// Confirmed visible steps in a session and briefly in front, on the simulated desktop in virtual
// time: the front app, the pointer, the posted events and the apps' fields are read back.

#include "helper/visible/VisibleSteps.h"

#include "SpineFixture.h"
#include "core/VisibleRules.h"
#include "helper/spine/Control.h"
#include "helper/spine/Texts.h"
#include "helper/visible/VisibleSessions.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace tarn;
using core::Point;
using helper::VisibleAction;
using nlohmann::json;

namespace visible_steps_test {
const char *kScene = R"({"pointer":[700,650],"helper":{"pid":900,"parentPid":899},"apps":[
  {"pid":10,"name":"Notiz","bundleId":"de.test.notiz","path":"/Applications/Notiz.app",
   "active":true,"windows":[{"id":100,"frame":[600,100,500,500],"ax":{"children":[
     {"id":"feld","role":"AXTextArea","value":"","focused":true,"frame":[610,110,300,100]}]}}]},
  {"pid":20,"name":"Zeichner","bundleId":"de.test.zeichner","path":"/Applications/Zeichner.app",
   "focused":"leinwand","windows":[{"id":200,"frame":[40,100,500,500],"ax":{"children":[
     {"id":"leinwand","role":"AXTextArea","value":"","frame":[50,110,300,100]},
     {"id":"knopf","role":"AXButton","title":"Los","frame":[60,300,80,40],
      "onPress":{"set":{"knopf":{"title":"gedrückt"}}}}]}}]}
]})";

const std::string kInterrupted(core::VisibleStep::interruptedText);

struct StepDesk {
    test::Spine spine;
    helper::Context &ctx = spine.tools->context();

    explicit StepDesk(const std::string &scene = kScene) : spine(scene) {
        ctx.control().start();
        spine.sched.runFor(0.01);
    }
    platform::RunningApp app(std::int32_t pid = 20) {
        return *ctx.desktop().workspace->application(pid);
    }
    std::shared_ptr<std::optional<helper::ToolResult>> start(VisibleAction action, json args,
                                                             bool session) {
        auto slot = std::make_shared<std::optional<helper::ToolResult>>();
        boost::asio::co_spawn(spine.io, run(*spine.tools, app(), args, action, session, slot),
                              boost::asio::detached);
        return slot;
    }
    helper::ToolResult step(VisibleAction action, json args = json::object(), bool session = true) {
        auto slot = start(std::move(action), std::move(args), session);
        spine.sched.runUntil([&] { return slot->has_value(); }, 600);
        if (!slot->has_value()) {
            ADD_FAILURE() << "the step did not finish";
            return helper::ToolResult::error("-");
        }
        return **slot;
    }
    void user(const char *events) {
        auto err = spine.sim->user(json::parse(events));
        ASSERT_FALSE(err) << *err;
    }
    std::int32_t front() { return spine.sim->frontPid(); }
    json pointer() { return spine.sim->state()["pointer"]; }
    json attr(const char *id, const char *key) { return spine.sim->attribute(id, key); }
    // The posted events since the last call.
    std::vector<json> posts() {
        std::vector<json> out;
        const json state = spine.sim->state();
        for (auto &e : state["events"])
            if (e["kind"] == "post") out.push_back(e);
        return out;
    }
    helper::visible::VisibleSessions &sessions() {
        return helper::visible::VisibleSessions::of(ctx);
    }

private:
    static boost::asio::awaitable<void>
    run(helper::Tools &tools, platform::RunningApp app, json args, VisibleAction action,
        bool session, std::shared_ptr<std::optional<helper::ToolResult>> slot) {
        if (session)
            *slot = co_await helper::visibleSessionStep(tools, app, helper::CallArgs::of(args),
                                                        action, false);
        else
            *slot =
                co_await helper::visibleBriefStep(tools, app, helper::CallArgs::of(args), action);
    }
};

TEST(VisibleSessionStep, TheFirstStepBeginsTheSessionWithItsNoteAndLaterStepsJoinIt) {
    StepDesk d;
    const auto first = d.step(VisibleAction::click({100, 320}, false, false),
                              {{"_run", "r1"}, {"_agent", "Erster"}});
    ASSERT_FALSE(first.isError) << first.firstText();
    EXPECT_EQ(first.firstText(),
              "Sichtbar geklickt: " + VisibleAction::click({100, 320}, false, false).detail() +
                  " in Zeichner.");
    const std::string note = "Sichtbar: Zeichner ist vorn und bleibt es, solange Erster dort "
                             "arbeitet (bis 10 s Pause) — danach deine App und Maus zurück";
    ASSERT_EQ(first.content.size(), 2u);
    EXPECT_EQ(first.content[1]["text"], note);
    EXPECT_EQ(first.foreground, note);
    EXPECT_EQ(d.attr("knopf", "title"), "gedrückt");
    EXPECT_EQ(d.front(), 20);
    EXPECT_EQ(d.pointer(), json::array({100, 320})) << "the real pointer acted";
    auto session = d.sessions().session();
    ASSERT_TRUE(session);

    // The same agent and run: no new begin, no note.
    const auto second =
        d.step(VisibleAction::type("Hallo", std::nullopt), {{"_run", "r1"}, {"_agent", "Erster"}});
    ASSERT_FALSE(second.isError) << second.firstText();
    EXPECT_EQ(second.content.size(), 1u);
    EXPECT_FALSE(second.foreground);
    EXPECT_EQ(d.sessions().session(), session);
    EXPECT_EQ(d.attr("leinwand", "value"), "Hallo");

    // Another agent meanwhile: the lease refuses it and the session is untouched.
    const double last = session->state.lastActivity;
    const auto other = d.step(VisibleAction::key("return", std::nullopt), {{"_agent", "Zweiter"}});
    EXPECT_TRUE(other.isError);
    EXPECT_EQ(session->state.lastActivity, last);
    EXPECT_FALSE(session->ended);

    // 10 s after the last step the user gets front and pointer back.
    d.spine.sched.runFor(10.5);
    EXPECT_EQ(session->ended, core::SessionEnd::idle());
    EXPECT_EQ(d.front(), 10);
    EXPECT_EQ(d.pointer(), json::array({700, 650}));
}

TEST(VisibleSessionStep, TypingStopsAtOnceWhenTheUserStepsInAndSaysHowFarItGot) {
    StepDesk d;
    ASSERT_FALSE(d.step(VisibleAction::click({100, 150}, false, false)).isError);
    // 40 characters at 12 ms each; the user presses a key after about 100 ms.
    auto slot =
        d.start(VisibleAction::type(std::string(40, 'x'), std::nullopt), json::object(), true);
    d.user(R"([{"kind":"wait","ms":100},{"kind":"type","text":"q"}])");
    d.spine.sched.runUntil([&] { return slot->has_value(); }, 60);
    ASSERT_TRUE(slot->has_value());
    const auto &r = **slot;
    EXPECT_TRUE(r.isError);
    const std::string typed = d.attr("leinwand", "value").get<std::string>();
    EXPECT_GT(typed.size(), 0u);
    EXPECT_LT(typed.size(), 40u);
    EXPECT_EQ(typed.find('q'), std::string::npos) << "the user's key was swallowed";
    EXPECT_EQ(r.firstText(),
              "Nach " + std::to_string(typed.size()) + " von 40 Zeichen: " + kInterrupted);
    d.spine.sched.runFor(2);
    EXPECT_EQ(d.front(), 10);
}

// Zeichner's only window lies on Space 2 while the user works on Space 1: the step answers with
// the card that asks to bring it over, and nothing happens before the user agrees.
TEST(VisibleSessionStep, AnAppOnlyOnAnotherSpaceGetsTheSpaceCardAndNothingMoves) {
    json scene = json::parse(kScene);
    scene["apps"][1]["windows"][0]["space"] = 2;
    StepDesk d(scene.dump());
    const json before = d.spine.sim->state()["currentSpace"];
    const auto r = d.step(VisibleAction::click({100, 320}, false, false), {{"_run", "r1"}});
    ASSERT_TRUE(r.approval.has_value()) << r.firstText();
    EXPECT_EQ(r.approval->at("kind"), "space");
    EXPECT_EQ(d.spine.sim->state()["currentSpace"], before) << "the user's Space stays";
    EXPECT_EQ(d.front(), 10);
    EXPECT_EQ(d.pointer(), json::array({700, 650}));
    EXPECT_TRUE(d.posts().empty());
    EXPECT_EQ(d.attr("knopf", "title"), "Los");
    EXPECT_FALSE(d.sessions().session()) << "no session began";
}

// The same with Zeichner answering no accessibility message: whether all its windows are in the
// Dock is asked on a worker, so the main loop's timers keep their time while the step waits, and
// a stop meanwhile ends the step before any card or session.
TEST(VisibleSessionStep, AHungAppOnAnotherSpaceNeverHoldsTheMainLoop) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "left alone");
        json scene = json::parse(kScene);
        scene["apps"][1]["windows"][0]["space"] = 2;
        scene["apps"][1]["behaviour"] = {{"responds", false}};
        StepDesk d(scene.dump());
        auto &sched = d.spine.sched;
        const double t0 = sched.now();
        auto slot = d.start(VisibleAction::click({100, 320}, false, false), {{"_run", "r1"}}, true);
        double longest = 0;
        std::function<void(double)> tick = [&](double due) {
            longest = std::max(longest, sched.now() - due);
            if (!slot->has_value()) sched.after(0.05, [&, due = sched.now() + 0.05] { tick(due); });
        };
        sched.after(0.05, [&, due = t0 + 0.05] { tick(due); });
        std::optional<double> stopped;
        if (stop)
            sched.after(0.1, [&] {
                d.ctx.control().control("stop", std::nullopt);
                stopped = sched.now();
            });
        ASSERT_TRUE(sched.runUntil([&] { return slot->has_value(); }, 600));
        sched.runFor(0.1); // fires a tick a hold at the very end made late
        EXPECT_LE(longest, 0.1) << "the main loop was held " << longest << " s";
        EXPECT_GT(sched.now() - t0, 1) << "the app was not asked";
        const auto &r = **slot;
        if (stop) {
            ASSERT_TRUE(stopped);
            EXPECT_NEAR(*stopped, t0 + 0.1, 0.05);
            EXPECT_TRUE(r.isError);
            EXPECT_EQ(r.firstText(), helper::pausedAbortText("Not-Aus"));
            EXPECT_FALSE(r.approval.has_value());
        } else {
            ASSERT_TRUE(r.approval.has_value()) << r.firstText();
            EXPECT_EQ(r.approval->at("kind"), "space");
        }
        EXPECT_EQ(d.spine.sim->state()["currentSpace"], 1);
        EXPECT_EQ(d.front(), 10);
        EXPECT_EQ(d.pointer(), json::array({700, 650}));
        EXPECT_TRUE(d.posts().empty());
        EXPECT_FALSE(d.sessions().session());
    }
}

// Zeichner takes 2 s to come after each request of the helper's; Notiz, the user's app, takes
// `userMs` to come back.
std::string slowScene(int userMs) {
    json sc = json::parse(kScene);
    sc["apps"][0]["behaviour"] = {{"activationDelayMs", userMs}};
    sc["apps"][1]["behaviour"] = {{"activationDelayMs", 2000}};
    return sc.dump();
}

// A session start fails on the user's key while Zeichner is on its way; the agent tries again at
// once with a brief step. Zeichner lands while the brief step still waits for the user's quiet:
// it is still held, so his next key goes into his own app; the brief step asks for Zeichner
// itself only after the quiet, and its late arrival is held back too.
TEST(VisibleBriefStep, AStartsHeldTargetStaysHeldWhileTheNextStepWaitsForTheUsersQuiet) {
    StepDesk d(slowScene(0));
    auto first = d.start(VisibleAction::click({100, 320}, false, false), json::object(), true);
    d.user(R"([{"kind":"wait","ms":100},{"kind":"type","text":"x"}])");
    d.spine.sched.runUntil([&] { return first->has_value(); }, 10);
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ((*first)->firstText(), kInterrupted);
    auto brief = d.start(VisibleAction::type("hallo", std::nullopt), json::object(), false);
    d.user(R"([{"kind":"wait","ms":1950},{"kind":"type","text":"y"},
               {"kind":"wait","ms":4000},{"kind":"type","text":"z"}])");
    d.spine.sched.runUntil([&] { return brief->has_value(); }, 30);
    ASSERT_TRUE(brief->has_value());
    d.spine.sched.runFor(3);
    EXPECT_EQ(d.attr("leinwand", "value"), "") << "nothing of the user's reached Zeichner";
    EXPECT_EQ(d.attr("feld", "value"), "yz");
    EXPECT_EQ(d.front(), 10);
}

// A brief step whose Zeichner comes only after the step gave up; Notiz takes 0.6 s to come back.
// The keys the user types meanwhile never reach Zeichner.
TEST(VisibleBriefStep, ALateTargetNeverGetsTheKeysTypedWhileTheUsersAppComesBack) {
    StepDesk d(slowScene(600));
    auto slot = d.start(VisibleAction::type("hallo", std::nullopt), json::object(), false);
    d.spine.sched.runUntil([&] { return slot->has_value(); }, 10);
    ASSERT_TRUE(slot->has_value());
    EXPECT_TRUE((*slot)->isError) << (*slot)->firstText();
    d.user(R"([{"kind":"wait","ms":560},{"kind":"type","text":"a"},
               {"kind":"wait","ms":300},{"kind":"type","text":"b"},
               {"kind":"wait","ms":600},{"kind":"type","text":"c"}])");
    d.spine.sched.runFor(3);
    EXPECT_EQ(d.attr("leinwand", "value"), "");
    EXPECT_EQ(d.attr("feld", "value"), "c");
    EXPECT_EQ(d.front(), 10);
}

TEST(VisibleBriefStep, AClickGivesFrontAndPointerBack) {
    StepDesk d;
    const auto r = d.step(VisibleAction::click({100, 320}, false, false), json::object(), false);
    ASSERT_FALSE(r.isError) << r.firstText();
    EXPECT_EQ(d.attr("knopf", "title"), "gedrückt");
    EXPECT_EQ(d.front(), 10);
    EXPECT_EQ(d.pointer(), json::array({700, 650}));
    EXPECT_TRUE(r.foreground) << "the brief switch adds its own note";
    EXPECT_FALSE(d.sessions().session()) << "no session for a brief step";
}

TEST(VisibleBriefStep, TheUserMovingTheMouseStopsTheClickAndKeepsHisPointer) {
    StepDesk d;
    auto slot = d.start(VisibleAction::click({100, 320}, false, false), json::object(), false);
    // The quiet gate passes at once; the user moves the mouse while the pointer settles.
    d.spine.sched.runUntil([&] { return d.front() == 20; }, 10);
    d.user(R"([{"kind":"wait","ms":20},{"kind":"mouseMove","at":[300,400]}])");
    d.spine.sched.runUntil([&] { return slot->has_value(); }, 60);
    ASSERT_TRUE(slot->has_value());
    EXPECT_EQ((*slot)->firstText(), kInterrupted);
    EXPECT_EQ(d.attr("knopf", "title"), "Los");
    for (auto &p : d.posts())
        EXPECT_NE(p["type"], 1) << "no button went down";
    EXPECT_EQ(d.pointer(), json::array({300, 400})) << "the user's pointer stays";
}

TEST(VisibleBriefStep, TypingGoesInPiecesThatNeverSplitACharacterAndLeavesThePointer) {
    StepDesk d;
    // 15 letters, then a character of two UTF-16 units, then 24 more: 41 units.
    const std::string text = std::string(15, 'a') + "\xF0\x9F\x98\x80" + std::string(24, 'b');
    d.posts();
    const auto r = d.step(VisibleAction::type(text, std::nullopt), json::object(), false);
    ASSERT_FALSE(r.isError) << r.firstText();
    EXPECT_EQ(r.firstText(), "Sichtbar getippt: 40 Zeichen in Zeichner.");
    EXPECT_EQ(d.attr("leinwand", "value"), text);
    std::vector<std::size_t> pieces;
    for (auto &p : d.posts())
        if (p["type"] == 10 && p["route"] == "pid")
            pieces.push_back(p["text"].get<std::string>().size());
    // UTF-8 bytes of the pieces: 15 units, then 16 (the pair whole), then 10.
    EXPECT_EQ(pieces, (std::vector<std::size_t>{15, 4 + 14, 10}));
    EXPECT_EQ(d.pointer(), json::array({700, 650})) << "typing never moved the pointer";
    EXPECT_EQ(d.front(), 10);
}

TEST(VisibleBriefStep, AStopThroughTheNodeEndsTypingAtTheNextPiece) {
    StepDesk d;
    auto slot =
        d.start(VisibleAction::type(std::string(40, 'x'), std::nullopt), json::object(), false);
    ASSERT_TRUE(d.spine.sched.runUntil(
        [&] { return !d.attr("leinwand", "value").get<std::string>().empty(); }, 10));
    d.ctx.control().control("pause", std::nullopt);
    ASSERT_TRUE(d.spine.sched.runUntil([&] { return slot->has_value(); }, 60));
    EXPECT_TRUE((*slot)->isError);
    EXPECT_EQ((*slot)->firstText(),
              "Nach 16 von 40 Zeichen: Abgebrochen — pausiert (in Tarnd angehalten).");
    EXPECT_EQ(d.attr("leinwand", "value"), std::string(16, 'x'));
    d.spine.sched.runFor(1);
    EXPECT_EQ(d.front(), 10) << "the front went back";
}

} // namespace visible_steps_test
