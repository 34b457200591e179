// The frame of a background step: which app it targets, its last re-check before acting, and
// the epilogue that keeps the target behind the user's app afterwards.

#include "BgDesk.h"

#include "helper/background/AppMessages.h"
#include "helper/background/Frame.h"
#include "helper/presence/ForegroundWatch.h"
#include "helper/spine/Sessions.h"

#include <gtest/gtest.h>

using namespace tarn;
using namespace tarn::test;
using nlohmann::json;

namespace frame_test {

// Notes is in front with the user's field; Mail lies behind it.
const std::string kScene = behindUsersNotes(R"(
    {"pid": 31, "name": "Mail", "bundleId": "com.apple.mail", "windows": [
      {"id": 310, "frame": [0, 40, 800, 500], "ax": {"title": "Neue Nachricht", "children": [
        {"id": "send", "role": "AXButton", "title": "Senden", "frame": [20, 60, 100, 24]},
        {"id": "subject", "role": "AXTextField", "value": "geheimer Betreff",
         "selectedRange": [2, 3], "frame": [20, 140, 400, 24]}]}}]},
    {"pid": 32, "name": "Vorschau", "bundleId": "com.apple.Preview", "windows": [
      {"id": 320, "frame": [0, 600, 300, 200], "ax": {"title": "Bild"}}]},
    {"pid": 34, "name": "Leer", "bundleId": "com.example.leer", "behaviour": {"tree": "off"},
     "windows": [{"id": 340, "frame": [300, 600, 300, 200], "ax": {"title": "Leer"}}]})");

struct Frame : ::testing::Test {
    OperateDesk d{kScene};
    helper::Context &ctx() { return d.s.tools->context(); }
    platform::RunningApp app(std::int32_t pid) {
        return *d.s.sim->workspace().application(pid);
    }
    void userTyped() {
        ASSERT_FALSE(d.s.sim->user(json::array({{{"kind", "key"}, {"keys", "a"}}})));
    }
    std::optional<std::string> recheck(const std::optional<std::string> &effect,
                                       std::optional<core::TargetFingerprint> signedPrint,
                                       helper::FingerprintNow now, std::int32_t pid = 31) {
        return runAwaitable(d.s, helper::stillSame(ctx(), app(pid), effect, std::move(signedPrint),
                                                   std::move(now)));
    }
    static helper::FingerprintNow reads(std::optional<core::TargetFingerprint> print) {
        return [print]() -> boost::asio::awaitable<std::optional<core::TargetFingerprint>> {
            co_return print;
        };
    }
};

TEST_F(Frame, TargetIsTheNamedAppElseTheRunsLastAppWhileItRuns) {
    const std::string missing = "Im Hintergrund braucht das die Ziel-App (`app`) — sonst träfe "
                                "es, was gerade bei deinem Menschen vorn liegt.";
    ctx().sessions().run("r1")->lastApp = app(31);
    struct Case {
        json args;
        std::optional<std::int32_t> pid;
        std::string error;
    } cases[] = {
        {{{"app", "Mail"}}, 31, ""},
        // A named app that does not run is an error even when the run has a last app.
        {{{"app", "Kalender"}, {"_run", "r1"}}, std::nullopt, "App „Kalender“ läuft nicht."},
        {{{"app", ""}, {"_run", "r1"}}, 31, ""},
        {{{"app", 7}, {"_run", "r1"}}, 31, ""},
        {{{"_run", "r2"}}, std::nullopt, missing},
        {json::object(), std::nullopt, missing},
    };
    for (const auto &c : cases) {
        auto got = helper::backgroundTarget(ctx(), c.args, helper::CallArgs::of(c.args));
        EXPECT_EQ(got.error, c.error) << c.args;
        EXPECT_EQ(got.app ? std::optional(got.app->pid) : std::nullopt, c.pid) << c.args;
    }
    // Without "_run" the run "" is the one asked (and made).
    EXPECT_TRUE(ctx().sessions().exists(""));

    // A last app that has quit no longer counts.
    ctx().sessions().run("r3")->lastApp = app(32);
    ASSERT_TRUE(d.s.sim->workspace().terminate(32));
    d.s.sched.runFor(1);
    const json inRun = {{"_run", "r3"}};
    auto gone = helper::backgroundTarget(ctx(), inRun, helper::CallArgs::of(inRun));
    EXPECT_FALSE(gone.app);
    EXPECT_EQ(gone.error, missing);
}

TEST_F(Frame, RecheckStopsOnAPauseAndOnTheUserWorkingOnlyForAStepWithAnEffect) {
    // The user types in Notes, which is in front.
    userTyped();
    d.s.sched.runFor(0.5);
    // No effect: the user at work in the target does not stop the step.
    EXPECT_EQ(recheck(std::nullopt, std::nullopt, {}, 30), std::nullopt);
    // An effect in the front app the user works in stops it.
    EXPECT_EQ(recheck("delete", std::nullopt, {}, 30),
              std::string(core::StepAbort::humanWorkingText));
    // An effect in an app behind the user's does not.
    EXPECT_EQ(recheck("delete", std::nullopt, {}, 31), std::nullopt);
    // Exactly 2 s after the last input the user counts as quiet.
    d.s.sched.runFor(1.5);
    EXPECT_EQ(recheck("delete", std::nullopt, {}, 30), std::nullopt);

    ctx().control().pause("Test");
    EXPECT_EQ(recheck(std::nullopt, std::nullopt, {}), "Abgebrochen — pausiert (Test).");
}

TEST_F(Frame, RecheckComparesTheSignedFingerprintAndLogsNoUserText) {
    const auto subject = d.s.sim->element("subject");
    const auto signedPrint =
        helper::fingerprint(ctx().desktop(), subject, "geheimer betreff", "Auswahl „geheim“");
    EXPECT_EQ(signedPrint.role, "AXTextField");
    EXPECT_EQ(signedPrint.frame, (std::vector<std::int64_t>{20, 140, 400, 24}));

    // Unchanged: go on.
    EXPECT_EQ(recheck("delete", signedPrint, reads(signedPrint)), std::nullopt);

    // Another selection, and nothing readable any more: both stop, and the log line names the
    // fields, never the texts.
    auto other = signedPrint;
    other.context = "Auswahl „anders“";
    for (const auto &now : {std::optional(other), std::optional<core::TargetFingerprint>()}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(recheck("delete", signedPrint, reads(now)),
                  std::string(core::StepAbort::targetChangedText));
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("ziel: Mail: Ziel hat sich seit der Freigabe geändert"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find(now ? "Kontext" : "nicht mehr lesbar"), std::string::npos) << log;
        EXPECT_EQ(log.find("geheim"), std::string::npos) << log;
        EXPECT_EQ(log.find("anders“"), std::string::npos) << log;
    }
    // Without an effect a changed target still stops the step.
    EXPECT_EQ(recheck(std::nullopt, signedPrint, reads(other)),
              std::string(core::StepAbort::targetChangedText));
}

TEST_F(Frame, EpilogueSendsATargetThatComesForwardBackBehindTheUsersApp) {
    auto &watch = static_cast<helper::presence::ForegroundWatch &>(ctx().foregroundWatch());
    {
        helper::StepEpilogue epilogue(ctx(), app(31), "Agent");
        ASSERT_TRUE(epilogue.previous());
        EXPECT_EQ(epilogue.previous()->pid, 30);
    }
    EXPECT_TRUE(watch.watching(31));
    EXPECT_EQ(ctx().control().lastTarget->pid, 31);

    // Mail pulls itself in front within 1.5 s: Notes comes back.
    d.s.sched.runFor(0.5);
    ASSERT_TRUE(d.s.sim->workspace().activate(31));
    d.s.sched.runFor(0.5);
    EXPECT_EQ(d.s.sim->frontPid(), 30);

    // A target that was already in front is not watched, but the agent's activity is booked.
    {
        helper::StepEpilogue epilogue(ctx(), app(30), "Agent");
    }
    EXPECT_FALSE(watch.watching(30));
    EXPECT_EQ(ctx().control().lastTarget->pid, 30);
}

TEST_F(Frame, ContentFirstOffersVisibleOperationOnlyForAnAppWithoutContent) {
    const auto click = helper::VisibleAction::click({400, 700}, false, false);
    auto offer = [&](std::int32_t pid, json args) {
        return runAwaitable(d.s, helper::contentFirst(*d.s.tools, app(pid), helper::CallArgs::of(args), click));
    };
    const json cards = {{"_cards", {"session", "visible"}}, {"_allowedApps", {"Leer", "Mail"}}};
    // An app without content gets the visible offer (a card or a refusal), never silence.
    const auto empty = offer(34, cards);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->approval || empty->isError) << empty->firstText();
    // An app with content, and a main application that cannot run sessions, get nothing here.
    EXPECT_FALSE(offer(31, cards));
    EXPECT_FALSE(offer(34, {{"_cards", "session"}, {"_allowedApps", {"Leer"}}}));
    EXPECT_FALSE(offer(34, {{"_cards", {"visible"}}, {"_allowedApps", {"Leer"}}}));
}

TEST_F(Frame, TheCaretMarkIsReadFromARangeOnly) {
    const auto link = helper::AppLink::of(ctx());
    const auto mark = helper::fieldMarkWith(link, d.s.sim->element("subject"));
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->location, 2);
    EXPECT_EQ(mark->length, 3);
    EXPECT_FALSE(helper::fieldMarkWith(link, d.s.sim->element("send")));
}

} // namespace frame_test
