// The presence: the cursor on the target window, the banner and when they go.

#include "CountingWindows.h"
#include "PresenceDesk.h"

using namespace tarn;
using namespace tarn::test;
using helper::Args;
using helper::ToolResult;
using helper::presence::AgentLook;
using helper::presence::CursorAction;

namespace presence_test {

const std::string plain = "Agent bedient Mail · Not-Aus ⌃⌥⌘.";

struct PresenceDesk : Desk {
    using Desk::Desk;
    PresenceDesk() {
        // An acting step as the tools report it: Mail's window, at a point.
        s.tools->setRoute("click", {[](helper::Tools &tools,
                                       const Args &args) -> boost::asio::awaitable<ToolResult> {
                                        auto &ctx = tools.context();
                                        auto app = ctx.desktop().workspace->application(300);
                                        auto info = helper::WindowList::info(ctx.desktop(), 3000);
                                        helper::presence::Presence::of(ctx).update(
                                            *app, helper::TargetWindow{3000, 300, info->first},
                                            AgentLook::from(helper::CallArgs::of(args), ctx.avatars()),
                                            platform::Point{500, 400}, CursorAction::click());
                                        co_return ToolResult::text("geklickt");
                                    },
                                    {}});
    }
    bool bannerShown() {
        auto id = presence().noticeWindow();
        return id && overlay(*id)["visible"] == true;
    }
    bool cursorShown() {
        auto id = cursor().window();
        return id && overlay(*id)["visible"] == true;
    }
    void apply(const char *partial) {
        auto error = s.sim->apply(nlohmann::json::parse(partial));
        ASSERT_FALSE(error) << *error;
    }
};

TEST(Presence, TheBannerShowsForUnattendedWorkOnly) {
    struct Case {
        const char *what;
        Args args;
        bool banner;
    };
    const Case cases[] = {
        {"in the background without a run", {{"_mode", "background"}}, true},
        {"an empty run is none", {{"_mode", "background"}, {"_run", ""}}, true},
        {"with a run, target visible and uncovered",
         {{"_mode", "background"}, {"_run", "r1"}},
         false},
        {"in front without a run", Args::object(), false},
    };
    for (const auto &c : cases) {
        PresenceDesk d;
        EXPECT_EQ(d.s.call("click", c.args).firstText(), "geklickt") << c.what;
        EXPECT_EQ(d.bannerShown(), c.banner) << c.what;
        if (c.banner) {
            EXPECT_EQ(d.presence().noticeText(), plain) << c.what;
        }
        EXPECT_TRUE(d.cursorShown()) << c.what;
        EXPECT_EQ(d.overlay(*d.cursor().window())["above"], 3000) << c.what;
    }
}

TEST(Presence, TheBannerNamesAnotherSpaceAVisibleSessionAndAnAppWithoutAName) {
    {
        PresenceDesk d;
        d.apply(R"({"apps": [{"pid": 300, "windows": [{"id": 3000, "space": 2}]}]})");
        d.step(platform::Point{500, 400});
        EXPECT_TRUE(d.bannerShown()) << "a window off screen is hidden from the user";
        EXPECT_EQ(d.presence().noticeText(),
                  "Agent bedient Mail auf einem anderen Schreibtisch · Not-Aus ⌃⌥⌘.");
        EXPECT_FALSE(d.cursorShown());
        EXPECT_EQ(d.cursor().position(), std::nullopt) << "never shown there";

        d.presence().setSessionMode(true);
        EXPECT_EQ(d.presence().noticeText(),
                  "Agent bedient Mail — Maus/Taste bricht ab · Not-Aus ⌃⌥⌘.");
    }
    {
        PresenceDesk d;
        d.presence().setSessionMode(true);
        d.step(platform::Point{500, 400});
        EXPECT_TRUE(d.bannerShown()) << "a session shows the banner even for a visible window";
        d.presence().setSessionMode(false);
        EXPECT_FALSE(d.bannerShown()) << "and its end takes it down at once";
    }
    {
        PresenceDesk d;
        d.presence().unattended = true;
        testing::internal::CaptureStderr();
        d.presence().update(d.app(320), d.window(3200, 320),
                            AgentLook::from(helper::CallArgs::of({{"_agent", "Ada"}}), d.ctx().avatars()),
                            platform::Point{200, 700}, CursorAction::none());
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(d.presence().noticeText(), "Ada bedient einer App · Not-Aus ⌃⌥⌘.");
        EXPECT_NE(log.find("cursor: x=200 y=700 über=3200 app=\n"), std::string::npos) << log;
    }
}

TEST(Presence, TheCursorFollowsAMovedWindowButNotAResize) {
    PresenceDesk d;
    d.step(platform::Point{500, 400});
    d.s.sched.runFor(1);
    d.apply(
        R"({"apps": [{"pid": 300, "windows": [{"id": 3000, "frame": [240, 140, 800, 600]}]}]})");
    d.s.sched.runFor(0.16);
    EXPECT_EQ(d.cursor().position(), (platform::Point{540, 390}));
    EXPECT_EQ(d.presence().target()->frame, (platform::Rect{240, 140, 800, 600}));
    d.s.sched.runFor(2);
    EXPECT_EQ(d.frameOf(*d.cursor().window()), (platform::Rect{524, 374, 460, 150}));
    EXPECT_EQ(d.cursor().view().state().mode, helper::presence::CursorMode::glide)
        << "following is no click";

    d.apply(
        R"({"apps": [{"pid": 300, "windows": [{"id": 3000, "frame": [240, 140, 500, 700]}]}]})");
    d.s.sched.runFor(1);
    EXPECT_EQ(d.cursor().position(), (platform::Point{540, 390})) << "a resize leaves it";
}

TEST(Presence, AClosedTargetHidesTheCursorAndShowsTheBanner) {
    PresenceDesk d;
    d.step(platform::Point{500, 400});
    EXPECT_FALSE(d.bannerShown());
    d.apply(R"({"apps": [{"pid": 300, "windows": [{"id": 3000, "open": false}]}]})");
    d.s.sched.runFor(0.16);
    EXPECT_FALSE(d.cursorShown());
    EXPECT_FALSE(d.presence().target()) << "the target is dropped";
    EXPECT_TRUE(d.bannerShown()) << "no target counts as hidden from the user";
}

TEST(Presence, TheCursorUnderAnotherWindowShowsTheBanner) {
    PresenceDesk d;
    d.step(platform::Point{900, 600});
    EXPECT_FALSE(d.bannerShown());
    // Notizen comes to the front over the cursor's point; most of Mail stays visible.
    d.apply(R"({"apps": [{"pid": 310, "active": true,
                          "windows": [{"id": 3100, "frame": [850, 550, 300, 200]}]}]})");
    d.s.sched.runFor(0.16);
    EXPECT_TRUE(d.bannerShown());
    // Moved off the point, the window no longer hides the cursor.
    d.apply(
        R"({"apps": [{"pid": 310, "windows": [{"id": 3100, "frame": [1100, 700, 300, 200]}]}]})");
    d.s.sched.runFor(0.16);
    EXPECT_FALSE(d.bannerShown());
}

TEST(Presence, EverythingGoesOnPauseAtTheEndOfTheLastRunAndWhenTheAppQuits) {
    {
        PresenceDesk d;
        d.presence().unattended = true;
        d.step(platform::Point{500, 400});
        d.ctx().control().control("stop", std::nullopt);
        d.s.sched.runFor(0.3);
        EXPECT_FALSE(d.bannerShown());
        EXPECT_FALSE(d.cursorShown());
        EXPECT_FALSE(d.presence().active());
    }
    {
        PresenceDesk d;
        d.presence().unattended = true;
        d.ctx().sessions().run("r1");
        d.step(platform::Point{500, 400});
        d.ctx().control().control("end", std::string("r1"));
        d.s.sched.runFor(0.3);
        EXPECT_FALSE(d.bannerShown());
        EXPECT_FALSE(d.cursorShown());
    }
    {
        PresenceDesk d;
        d.presence().unattended = true;
        d.step(platform::Point{500, 400});
        d.apply(R"({"apps": [{"pid": 300, "terminated": true}]})");
        d.s.sched.runFor(0.16);
        EXPECT_FALSE(d.bannerShown());
    }
}

// Each tick looks at the target and at what lies above it in a single listing, whatever it then
// has to do: keep the cursor on top, follow a move, or show the banner for a covered cursor.
TEST(Presence, ATickListsTheWindowsOnce) {
    struct Case {
        const char *what;
        const char *change; // applied before the tick; null for none
        bool banner;
    };
    const Case cases[] = {
        {"nothing changed", nullptr, false},
        {"Notizen covers the cursor",
         R"({"apps": [{"pid": 310, "active": true,
                       "windows": [{"id": 3100, "frame": [850, 550, 300, 200]}]}]})",
         true},
        {"Mail's window moved",
         R"({"apps": [{"pid": 300, "windows": [{"id": 3000, "frame": [240, 140, 800, 600]}]}]})",
         false},
        {"Mail's window went to another Space",
         R"({"apps": [{"pid": 300, "windows": [{"id": 3000, "space": 2}]}]})", true},
    };
    for (const auto &c : cases) {
        PresenceDesk d;
        auto &context = d.s.tools->context();
        CountingWindows counting(*context.desktop().windows);
        context.desktop().windows = &counting;
        d.step(platform::Point{900, 600});
        d.s.sched.runFor(2); // the glide ends, ticks run
        if (c.change) d.apply(c.change);
        counting.listings = 0;
        d.s.sched.runFor(helper::presence::Presence::tickSeconds);
        EXPECT_EQ(counting.listings, 1) << c.what;
        EXPECT_EQ(d.bannerShown(), c.banner) << c.what;
        counting.listings = 0;
        d.s.sched.runFor(10 * helper::presence::Presence::tickSeconds);
        EXPECT_EQ(counting.listings, 10) << c.what << ": ten ticks later";
        context.desktop().windows = &counting.inner();
    }
}

// A newer context alive beside it (the newest is the one a global lookup would find) changes
// nothing: the older one's cursor and banner live on its own desktop and its own clock.
TEST(Presence, AContextsCursorAndBannerStayOnItsDesktopWhileANewerOneLives) {
    PresenceDesk mine;
    Desk newer;
    mine.presence().unattended = true;
    mine.step(platform::Point{500, 400}, CursorAction::click());
    mine.s.sched.runFor(0.2);
    EXPECT_TRUE(mine.cursorShown());
    EXPECT_TRUE(mine.bannerShown());
    EXPECT_EQ(mine.cursor().position(), (platform::Point{500, 400}));
    EXPECT_TRUE(newer.s.sim->state()["overlays"].empty());
    EXPECT_FALSE(newer.ctx().cursor().position());

    // Its idle hide runs on its own scheduler.
    mine.s.sched.runFor(helper::presence::Presence::idleHide + 1);
    EXPECT_FALSE(mine.cursorShown());
    EXPECT_FALSE(mine.bannerShown());
    EXPECT_FALSE(mine.presence().active());
}

} // namespace presence_test
