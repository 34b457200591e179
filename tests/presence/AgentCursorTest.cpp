// The agent cursor's motion and states on the desktop's clock.

#include "PresenceDesk.h"

using namespace tarn;
using namespace tarn::test;
using helper::presence::AgentLook;
using helper::presence::CursorAction;
using helper::presence::CursorMode;

namespace agent_cursor_test {
// Drives the agent cursor through moves, touches and holds on the desktop's clock and compares
// what the cursor reports with what its overlay window shows. The two differ during a glide: the
// position is the destination at once, while the window follows frame by frame. Unless a test says
// otherwise, moves belong to the agent Ada and go above window 3000. Nothing advances until the
// scheduler is run.
struct CursorDesk : Desk {
    AgentLook look = AgentLook::from(helper::CallArgs::of({{"_agent", "Ada"}}), ctx().avatars());
    void move(platform::Point to, CursorAction action = CursorAction::none(),
              std::optional<std::uint32_t> above = 3000u) {
        cursor().move(to, look, above, "Mail", action);
    }
    // Where the cursor's hot spot is drawn now.
    platform::Point drawn() {
        // The hot spot lies 16 points right of and below the window's origin.
        auto f = frameOf(*cursor().window());
        return {f.x + 16, f.y + 16};
    }
    CursorMode mode() { return cursor().view().state().mode; }
};

TEST(AgentCursor, TheFirstMovePlacesAndLaterMovesGlideForAsLongAsTheirDistanceSays) {
    struct Case {
        double distance, seconds;
    };
    // Time does not grow in step with distance: 1500 points are twenty times 75 but take only 2.4
    // times as long.
    for (const auto c : {Case{1500, 1.2}, Case{75, 0.5}, Case{300, 0.55}}) {
        CursorDesk d;
        d.move({10, 300});
        EXPECT_EQ(d.drawn(), (platform::Point{10, 300})) << "placed at once";
        d.move({10 + c.distance, 300});
        EXPECT_EQ(d.cursor().position(), (platform::Point{10 + c.distance, 300}));
        EXPECT_EQ(d.drawn().x, 10) << "the glide starts where the cursor is";
        EXPECT_TRUE(d.cursor().animating());
        // Eased: slow at first (a straight glide would be a quarter of the way), half way at
        // half time (within the one frame the window moves by).
        d.s.sched.runFor(c.seconds / 4);
        // For 300 points this allows less than 30, where a straight glide would have covered 75.
        EXPECT_LT(d.drawn().x - 10, c.distance * 0.1) << c.distance;
        d.s.sched.runFor(c.seconds / 4);
        EXPECT_NEAR(d.drawn().x, 10 + c.distance / 2, c.distance * 0.1) << c.distance;
        // Stops 0.03 s before the end, where the cursor must still be short of its goal. The next
        // 0.05 s carry it 0.02 s past the end, enough for the last frame.
        d.s.sched.runFor(c.seconds / 2 - 0.03);
        EXPECT_LT(d.drawn().x, 10 + c.distance) << c.distance;
        d.s.sched.runFor(0.05);
        EXPECT_EQ(d.drawn().x, 10 + c.distance) << c.distance;
        EXPECT_FALSE(d.cursor().animating()) << "no timer once at rest";
    }
    // After a hide the next move places again, however far.
    CursorDesk d;
    d.move({10, 300});
    d.cursor().hide();
    d.s.sched.runFor(1);
    // The old point is forgotten with the hide; a glide from it would still be near x = 10 here.
    d.move({1400, 900});
    EXPECT_EQ(d.drawn(), (platform::Point{1400, 900}));
    EXPECT_EQ(d.overlay(*d.cursor().window())["alpha"], 1.0);
    EXPECT_EQ(d.overlay(*d.cursor().window())["visible"], true);
}

TEST(AgentCursor, AClickRipplesOnArrivalAndTypingDotsRunForTheTextsLength) {
    CursorDesk d;
    d.move({100, 300}, CursorAction::click());
    EXPECT_EQ(d.mode(), CursorMode::click) << "a placing move clicks at once";
    d.s.sched.runFor(0.4 + 1.5 / 60); // the next frame after the 0.4 s
    EXPECT_EQ(d.mode(), CursorMode::glide);

    d.move({700, 300}, CursorAction::click()); // 600 points: 0.75 s
    // At 0.5 s the 0.75 s glide is still going. The next 0.3 s end 0.05 s after the arrival, early
    // in the 0.4 s ripple, so the pulse lies strictly between 0 and 1.
    d.s.sched.runFor(0.5);
    EXPECT_EQ(d.mode(), CursorMode::glide) << "not while gliding";
    d.s.sched.runFor(0.3);
    EXPECT_EQ(d.mode(), CursorMode::click) << "on arrival";
    const double pulse = d.cursor().view().state().pulse;
    EXPECT_GT(pulse, 0);
    EXPECT_LT(pulse, 1);
    d.s.sched.runFor(0.45);
    EXPECT_EQ(d.mode(), CursorMode::glide);
    EXPECT_FALSE(d.cursor().animating());

    struct Case {
        int chars;
        double seconds;
    };
    // Ten characters still get 0.9 s, a quarter of the time for 200, so short texts also show
    // their dots. The checks sit 0.05 s either side of the end.
    for (const auto c : {Case{200, 3.6}, Case{10, 0.9}}) {
        d.cursor().touch(d.look, 3000u, CursorAction::type(c.chars));
        d.s.sched.runFor(c.seconds - 0.05);
        EXPECT_EQ(d.mode(), CursorMode::type) << c.chars;
        EXPECT_TRUE(d.cursor().animating());
        d.s.sched.runFor(0.1);
        EXPECT_EQ(d.mode(), CursorMode::glide) << c.chars;
    }
}

TEST(AgentCursor, ATouchOnAHiddenCursorDoesNothing) {
    CursorDesk d;
    d.cursor().touch(d.look, 3000u, CursorAction::click());
    EXPECT_FALSE(d.cursor().window()) << "no window for a touch";
    EXPECT_FALSE(d.cursor().animating());

    d.move({100, 300});
    d.cursor().hide();
    d.s.sched.runFor(1);
    // The touch brings another agent's look, so the checks show that neither the look nor the
    // click is taken over.
    d.cursor().touch(AgentLook::from(helper::CallArgs::of({{"_agent", "Bea"}}), d.ctx().avatars()), 3000u,
                     CursorAction::click());
    EXPECT_EQ(d.cursor().view().look()->name, "Ada");
    EXPECT_EQ(d.mode(), CursorMode::glide);
    EXPECT_FALSE(d.cursor().animating());
    EXPECT_EQ(d.overlay(*d.cursor().window())["visible"], false);
}

TEST(AgentCursor, AMoveWithoutATargetWindowKeepsTheCursorOutButRecordsItsPoint) {
    CursorDesk d;
    testing::internal::CaptureStderr();
    d.move({321.9, 654.2}, CursorAction::none(), std::nullopt);
    const std::string log = testing::internal::GetCapturedStderr();
    // The log cuts the coordinates to whole numbers, 321.9 to 321, and writes a dash for the
    // missing window. The recorded position keeps its fractions.
    EXPECT_NE(log.find("cursor: x=321 y=654 über=- app=Mail"), std::string::npos) << log;
    EXPECT_EQ(d.overlay(*d.cursor().window())["visible"], false);
    EXPECT_EQ(d.cursor().position(), (platform::Point{321.9, 654.2}));
    // The same point with a window makes the overlay take its place above 3000.
    d.move({321.9, 654.2});
    EXPECT_EQ(d.overlay(*d.cursor().window())["above"], 3000);
}

TEST(AgentCursor, WaitingAndPausingHoldTheCursorUntilTheyEnd) {
    for (bool waiting : {true, false}) {
        CursorDesk d;
        d.move({100, 300});
        // Uses up half of the 20 s before the idle hide. If the count resumed after the hold, the
        // cursor would be gone 10 s later; still being there after 19.5 s shows that it starts
        // afresh.
        d.s.sched.runFor(10);
        if (waiting)
            d.cursor().setWaiting(true);
        else
            d.cursor().setPausing(true);
        EXPECT_EQ(d.mode(), waiting ? CursorMode::wait : CursorMode::pause);
        EXPECT_FALSE(d.cursor().animating()) << "a state without motion needs no frames";
        d.s.sched.runFor(60);
        auto o = d.overlay(*d.cursor().window());
        EXPECT_EQ(o["visible"], true) << "no hide while " << (waiting ? "waiting" : "pausing");
        EXPECT_EQ(o["alpha"], 1.0);
        if (waiting)
            d.cursor().setWaiting(false);
        else
            d.cursor().setPausing(false);
        EXPECT_EQ(d.mode(), CursorMode::glide);
        d.s.sched.runFor(19.5);
        EXPECT_EQ(d.overlay(*d.cursor().window())["alpha"], 1.0) << "the 20 s start again";
        d.s.sched.runFor(1);
        EXPECT_EQ(d.overlay(*d.cursor().window())["visible"], false);
        // The idle hide also drops the recorded position.
        EXPECT_FALSE(d.cursor().position());
    }
    // Waiting wins over pausing; a hide ends both.
    CursorDesk d;
    d.move({100, 300});
    d.cursor().setPausing(true);
    d.cursor().setWaiting(true);
    EXPECT_EQ(d.mode(), CursorMode::wait);
    // The two holds are kept separately, so ending the wait uncovers the pause that was set before
    // it.
    d.cursor().setWaiting(false);
    EXPECT_EQ(d.mode(), CursorMode::pause);
    d.s.sched.runFor(30);
    EXPECT_EQ(d.overlay(*d.cursor().window())["visible"], true) << "still pausing";
    d.cursor().hide();
    EXPECT_FALSE(d.cursor().pausing());
    EXPECT_FALSE(d.cursor().waiting());
}

TEST(AgentCursor, TheNodesWaitAndGoReachTheRealCursor) {
    CursorDesk d;
    d.move({100, 300});
    // Goes through the control channel rather than calling setWaiting, so it covers the link from
    // there to the cursor.
    d.ctx().control().control("wait", std::string("r1"));
    d.s.sched.runUntilIdle(1);
    EXPECT_EQ(d.mode(), CursorMode::wait);
    EXPECT_TRUE(d.ctx().cursor().waiting());
    d.ctx().control().control("go", std::string("r1"));
    d.s.sched.runUntilIdle(1);
    EXPECT_EQ(d.mode(), CursorMode::glide);
}

} // namespace agent_cursor_test
