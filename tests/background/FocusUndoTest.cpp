// Putting the agent's caret back before a background step and the user's focus afterwards: in
// an app behind the user's the agent's field and caret come back silently and the user's focus
// is returned; in the user's front app nothing is moved.

#include "BgDesk.h"

#include "helper/background/FocusUndo.h"
#include "helper/background/TextRoutes.h"
#include "helper/spine/Sessions.h"

#include <gtest/gtest.h>

using namespace tarn;
using namespace tarn::test;
using nlohmann::json;

namespace focus_undo_test {

// Formular lies behind Notizen; in Formular the user's focus is on "theirs" with a selection.
const std::string kScene = R"({
  "apps": [
    {"pid": 21, "name": "Notizen", "active": true, "windows": [
      {"id": 210, "frame": [0, 40, 600, 400], "ax": {"children": [
        {"id": "mine", "role": "AXTextArea", "value": "Mein Text", "focused": true,
         "frame": [10, 60, 580, 360]}]}}]},
    {"pid": 30, "name": "Formular", "windows": [
      {"id": 300, "frame": [620, 40, 600, 400], "ax": {"children": [
        {"id": "agents", "role": "AXTextField", "value": "Hallo Welt", "selectedRange": [10, 0],
         "frame": [640, 60, 400, 24]},
        {"id": "theirs", "role": "AXTextField", "value": "Entwurf", "selectedRange": [2, 3],
         "focused": true, "frame": [640, 100, 400, 24]}]}}]}
  ]
})";

struct Focus : ::testing::Test {
    OperateDesk d{kScene};
    std::shared_ptr<helper::Sessions::Run> run = d.s.tools->context().sessions().run("r");

    helper::Context &ctx() { return d.s.tools->context(); }
    platform::RunningApp app(std::int32_t pid) { return *d.s.sim->workspace().application(pid); }
    json attr(const char *id, const char *key) { return d.s.sim->attribute(id, key); }

    // The agent clicked into its field and left the caret after "Hallo".
    void remember() {
        run->fields[30] = d.s.sim->element("agents");
        run->marks[30] = core::FieldMark(std::string("Hallo Welt"), 5, 0);
    }
    helper::RestoredField restore() {
        return runAwaitable(
            d.s, helper::restoreField(ctx(), *run, 30, d.s.sim->element("agents"), app(30)));
    }
    void bringFormularForward() {
        ASSERT_FALSE(d.s.sim->user(json::array({{{"kind", "activate"}, {"pid", 30}}})));
        d.s.sched.runFor(0.1);
    }
};

TEST_F(Focus, BehindTheUserTheAgentsCaretComesBackAndTheUsersFocusAfterTheStep) {
    remember();
    const auto restored = restore();
    EXPECT_FALSE(restored.error);
    ASSERT_TRUE(restored.undo);
    EXPECT_EQ(restored.undo->element, d.s.sim->element("theirs"));
    EXPECT_EQ(restored.undo->range, (platform::Range{2, 3}));
    EXPECT_EQ(attr("agents", "focused"), true);
    EXPECT_EQ(attr("agents", "selectedRange"), json::array({5, 0}));

    // The step types; then the user's focus and selection come back after 120 ms.
    const double start = d.s.sched.now();
    runAwaitable(d.s, [](helper::Context &c, helper::FocusUndo u) -> boost::asio::awaitable<bool> {
        co_await u.finish(c);
        co_return true;
    }(ctx(), *restored.undo));
    EXPECT_NEAR(d.s.sched.now() - start, helper::FocusUndo::delay, 0.01);
    EXPECT_EQ(attr("theirs", "focused"), true);
    EXPECT_EQ(attr("agents", "focused"), false);
    EXPECT_EQ(attr("theirs", "selectedRange"), json::array({2, 3}));
    EXPECT_EQ(d.s.sim->frontPid(), 21);
    EXPECT_EQ(attr("mine", "focused"), true);
}

TEST_F(Focus, AFieldThatNowShowsOtherTextIsForgottenAndNotTouched) {
    remember();
    // The user edited the text right before the agent's caret.
    ASSERT_FALSE(
        d.s.sim->apply(json::parse(R"({"elements": {"agents": {"value": "Hallx Welt"}}})")));
    const auto restored = restore();
    ASSERT_TRUE(restored.error);
    EXPECT_EQ(*restored.error, "Das Feld zeigt inzwischen etwas anderes (andere Notiz oder "
                               "anderes Dokument?) — erst wieder mit locate/click hinein.");
    EXPECT_FALSE(restored.undo);
    EXPECT_FALSE(run->fields.count(30));
    EXPECT_FALSE(run->marks.count(30));
    EXPECT_EQ(attr("theirs", "focused"), true);
}

TEST_F(Focus, InTheUsersFrontAppOnlyAnUntouchedCaretOfTheAgentLetsTheStepGoOn) {
    const std::string refusal =
        "Formular ist bei deinem Menschen gerade vorn, und seine Schreibmarke steht woanders — "
        "Tarnd setzt sie ihm nicht um. Versuch es gleich noch einmal, oder wenn er in einer "
        "anderen App arbeitet.";
    remember();
    bringFormularForward();
    ASSERT_EQ(d.s.sim->frontPid(), 30);

    // The user's focus is in their own field: nothing moves.
    auto restored = restore();
    ASSERT_TRUE(restored.error);
    EXPECT_EQ(*restored.error, refusal);
    EXPECT_EQ(attr("theirs", "focused"), true);
    EXPECT_EQ(attr("agents", "selectedRange"), json::array({10, 0}));

    // The agent's field has the focus but the user moved the caret in it: still nothing.
    ASSERT_FALSE(d.s.sim->apply(json::parse(R"({"apps": [{"pid": 30, "focused": "agents"}]})")));
    restored = restore();
    ASSERT_TRUE(restored.error);
    EXPECT_EQ(*restored.error, refusal);
    EXPECT_EQ(attr("agents", "selectedRange"), json::array({10, 0}));

    // Focus and caret as the agent left them: go on, with nothing to give back.
    ASSERT_FALSE(
        d.s.sim->apply(json::parse(R"({"elements": {"agents": {"selectedRange": [5, 0]}}})")));
    restored = restore();
    EXPECT_FALSE(restored.error);
    EXPECT_FALSE(restored.undo);
    EXPECT_TRUE(run->fields.count(30));
}

TEST_F(Focus, AfterTheStopNothingIsWrittenToTheAppNeitherTheAgentsCaretNorTheUsersFocus) {
    remember();
    ctx().control().control("stop", std::nullopt);
    auto writesSince = [&](std::size_t from) {
        std::vector<json> out;
        const auto log = d.s.sim->log();
        for (std::size_t i = from; i < log.size(); ++i)
            if (log[i].value("kind", "") == "write") out.push_back(log[i]);
        return out;
    };
    const std::size_t from = d.s.sim->log().size();
    auto restored = restore();
    ASSERT_TRUE(restored.error);
    EXPECT_EQ(*restored.error, "Abgebrochen — pausiert (Not-Aus).");
    EXPECT_EQ(attr("theirs", "focused"), true);
    EXPECT_EQ(attr("agents", "selectedRange"), json::array({10, 0}));
    EXPECT_TRUE(writesSince(from).empty()) << json(writesSince(from)).dump();

    // A step that was already under way when the stop came leaves the focus where it is.
    ctx().control().control("resume", std::nullopt);
    restored = restore();
    ASSERT_FALSE(restored.error);
    ASSERT_TRUE(restored.undo);
    ctx().control().control("stop", std::nullopt);
    const std::size_t stopped = d.s.sim->log().size();
    runAwaitable(d.s, [](helper::Context &c, helper::FocusUndo u) -> boost::asio::awaitable<bool> {
        co_await u.finish(c);
        co_return true;
    }(ctx(), *restored.undo));
    EXPECT_EQ(attr("agents", "focused"), true);
    EXPECT_EQ(attr("theirs", "focused"), false);
    EXPECT_TRUE(writesSince(stopped).empty()) << json(writesSince(stopped)).dump();
}

// The same Formular answering each accessibility message 150 ms late, with a third field
// "other" the user may click.
const std::string kSlowScene = R"({
  "apps": [
    {"pid": 21, "name": "Notizen", "active": true, "windows": [
      {"id": 210, "frame": [0, 40, 600, 400], "ax": {"children": [
        {"id": "mine", "role": "AXTextArea", "value": "Mein Text", "focused": true,
         "frame": [10, 60, 580, 360]}]}}]},
    {"pid": 30, "name": "Formular", "behaviour": {"latencyMs": 150}, "windows": [
      {"id": 300, "frame": [620, 40, 600, 400], "ax": {"children": [
        {"id": "agents", "role": "AXTextField", "value": "Hallo Welt", "selectedRange": [10, 0],
         "frame": [640, 60, 400, 24]},
        {"id": "theirs", "role": "AXTextField", "value": "Entwurf", "selectedRange": [2, 3],
         "focused": true, "frame": [640, 100, 400, 24]},
        {"id": "other", "role": "AXTextField", "value": "Ort", "selectedRange": [0, 0],
         "frame": [640, 140, 400, 24]}]}}]}
  ]
})";

// The focus undo's check and its writes reach a slow app as messages 150 ms apart: whatever the
// user does to the app meanwhile stands. The undo waits 120 ms, then its focus write lands at
// 270 ms and its selection write at 420 ms; the user acts before, between and after them.
TEST(FocusUndoRace, TheUsersClickOrSwitchWhileAWriteIsOnItsWayStandsAndTheAppIsNotTakenFromHim) {
    struct Case {
        const char *what;
        json user;         // the user's input, at the offset
        const char *focus; // the app's focus afterwards
        json otherRange;   // "other"'s selection afterwards
    };
    const json clickOther = json::array({{{"kind", "click"}, {"at", {700, 152}}}});
    const json clickAgents = json::array({{{"kind", "click"}, {"at", {700, 72}}}});
    const json activate = json::array({{{"kind", "activate"}, {"pid", 30}}});
    const Case cases[] = {
        {"he clicks another field", clickOther, "other", json::array({3, 0})},
        // A click into the field the step left focused is his own move of the focus.
        {"he clicks the field the step left focused", clickAgents, "agents", json::array({0, 0})},
        // Bringing the app forward moves no focus: his own comes back, app in front or not.
        {"he brings the app forward without a click", activate, "theirs", json::array({0, 0})},
    };
    for (const auto &c : cases)
        for (int ms : {50, 200, 260, 300, 400, 500}) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(ms) + " ms");
            OperateDesk d{kSlowScene};
            auto &ctx = d.s.tools->context();
            auto run = ctx.sessions().run("r");
            run->fields[30] = d.s.sim->element("agents");
            run->marks[30] = core::FieldMark(std::string("Hallo Welt"), 5, 0);
            const auto restored =
                runAwaitable(d.s, helper::restoreField(ctx, *run, 30, d.s.sim->element("agents"),
                                                       *d.s.sim->workspace().application(30)));
            ASSERT_FALSE(restored.error) << *restored.error;
            ASSERT_TRUE(restored.undo);
            ASSERT_EQ(d.s.sim->attribute("agents", "focused"), true);

            json events = json::array({{{"kind", "wait"}, {"ms", ms}}});
            for (const auto &e : c.user)
                events.push_back(e);
            ASSERT_FALSE(d.s.sim->user(events));
            runAwaitable(
                d.s, [](helper::Context &cx, helper::FocusUndo u) -> boost::asio::awaitable<bool> {
                    co_await u.finish(cx);
                    co_return true;
                }(ctx, *restored.undo));
            d.s.sched.runFor(1);

            // A click puts the focus where he clicked; a switch alone finds his own focus back.
            for (const char *id : {"agents", "theirs", "other"})
                EXPECT_EQ(d.s.sim->attribute(id, "focused"), id == std::string(c.focus)) << id;
            EXPECT_EQ(d.s.sim->attribute("other", "selectedRange"), c.otherRange);
            EXPECT_EQ(d.s.sim->attribute("theirs", "selectedRange"), json::array({2, 3}));
            EXPECT_EQ(d.s.sim->frontPid(), 30);
            EXPECT_EQ(d.value("mine"), "Mein Text");
            EXPECT_EQ(d.value("theirs"), "Entwurf");
        }
}

// A write that waits on its worker behind another message to the slow app is not sent once the
// stop came meanwhile: the worker reads the latch right before each write, not only the step
// between its segments.
TEST(FocusUndoRace, AStopWhileAWriteWaitsBehindAnotherMessageToTheSlowAppSendsItNot) {
    auto setUp = [](OperateDesk &d) {
        auto &ctx = d.s.tools->context();
        auto run = ctx.sessions().run("r");
        run->fields[30] = d.s.sim->element("agents");
        run->marks[30] = core::FieldMark(std::string("Hallo Welt"), 5, 0);
        return run;
    };
    auto writesAfter = [](OperateDesk &d, double t, const char *attr) {
        int n = 0;
        for (const auto &e : d.s.sim->log())
            if (e.value("kind", "") == "write" && e.value("attribute", "") == attr &&
                e.value("t", 0.0) > t)
                ++n;
        return n;
    };
    // The restore puts the focus (one message) and then the caret: the stop comes while the
    // focus write is on its way. Its reads take 600 ms, the focus write lands at 750 ms.
    {
        OperateDesk d{kSlowScene};
        auto run = setUp(d);
        auto &ctx = d.s.tools->context();
        const double t0 = d.s.sched.now();
        d.s.sched.after(0.7, [&] { ctx.control().control("stop", std::nullopt); });
        const auto restored =
            runAwaitable(d.s, helper::restoreField(ctx, *run, 30, d.s.sim->element("agents"),
                                                   *d.s.sim->workspace().application(30)));
        ASSERT_TRUE(restored.error);
        EXPECT_EQ(*restored.error, "Abgebrochen — pausiert (Not-Aus).");
        EXPECT_EQ(writesAfter(d, t0, "AXFocused"), 1) << "sent before the stop";
        EXPECT_EQ(writesAfter(d, t0, "AXSelectedTextRange"), 0);
        EXPECT_EQ(d.s.sim->attribute("agents", "selectedRange"), json::array({10, 0}));
    }
    // The undo gives the focus back (landing at 270 ms) and then the selection.
    {
        OperateDesk d{kSlowScene};
        auto run = setUp(d);
        auto &ctx = d.s.tools->context();
        const auto restored =
            runAwaitable(d.s, helper::restoreField(ctx, *run, 30, d.s.sim->element("agents"),
                                                   *d.s.sim->workspace().application(30)));
        ASSERT_TRUE(restored.undo);
        const double t0 = d.s.sched.now();
        d.s.sched.after(0.2, [&] { ctx.control().control("stop", std::nullopt); });
        runAwaitable(d.s,
                     [](helper::Context &cx, helper::FocusUndo u) -> boost::asio::awaitable<bool> {
                         co_await u.finish(cx);
                         co_return true;
                     }(ctx, *restored.undo));
        EXPECT_EQ(writesAfter(d, t0, "AXFocused"), 1) << "sent before the stop";
        EXPECT_EQ(writesAfter(d, t0, "AXSelectedTextRange"), 0);
        EXPECT_EQ(d.s.sim->attribute("theirs", "focused"), true);
    }
    // Typing at the caret reads the selection and then writes the text, in one segment.
    double lands = -1;
    {
        OperateDesk d{kSlowScene};
        const double t0 = d.s.sched.now();
        const auto r =
            runAwaitable(d.s, helper::TextRoutes::typeNative(
                                  d.s.tools->context(), "Welt", d.s.sim->element("agents"),
                                  *d.s.sim->workspace().application(30),
                                  helper::ActCheck::now(d.s.tools->context(),
                                                        *d.s.sim->workspace().application(30))));
        ASSERT_FALSE(r.isError) << r.firstText();
        for (const auto &e : d.s.sim->log())
            if (e.value("kind", "") == "write" && e.value("attribute", "") == "AXSelectedText")
                lands = e.value("t", 0.0) - t0;
        ASSERT_GT(lands, 0.3);
    }
    {
        OperateDesk d{kSlowScene};
        auto &ctx = d.s.tools->context();
        // While the selection is read, 150 ms before the text's write is sent.
        d.s.sched.after(lands - 0.225, [&] { ctx.control().control("stop", std::nullopt); });
        const auto r = runAwaitable(
            d.s, helper::TextRoutes::typeNative(
                     ctx, "Welt", d.s.sim->element("agents"), *d.s.sim->workspace().application(30),
                     helper::ActCheck::now(d.s.tools->context(),
                                           *d.s.sim->workspace().application(30))));
        EXPECT_TRUE(r.isError);
        EXPECT_EQ(r.firstText(), "Abgebrochen — pausiert (Not-Aus).");
        EXPECT_EQ(d.value("agents"), "Hallo Welt");
        EXPECT_TRUE(d.posts().empty());
    }
}

} // namespace focus_undo_test
