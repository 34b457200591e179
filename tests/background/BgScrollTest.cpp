// Background scroll: the scroll bar under a point moves through accessibility, else one wheel
// event goes to the app's process alone; the user's pointer and front app never move.

#include "../operate/OperateDesk.h"

#include "helper/background/BgRoutes.h"
#include "helper/background/BgScroll.h"
#include "helper/background/PostedMouse.h"
#include "helper/spine/Apps.h"

#include <gtest/gtest.h>

namespace tarn::test {
namespace bg_scroll_test {

using nlohmann::json;

// "Liste" lies behind "Vorn"; its scroll area shows 400 of 1400 points down and 600 of 1000
// across. "Knapp" holds content only 1 point taller than its area.
const char *kScene = R"({
  "apps": [
    {"pid": 20, "name": "Vorn", "active": true,
     "windows": [{"id": 200, "frame": [900, 100, 400, 300]}]},
    {"pid": 21, "name": "Liste", "bundleId": "com.example.liste",
     "windows": [{"id": 210, "frame": [100, 100, 600, 400], "ax": {"id": "w", "children": [
       {"id": "area", "role": "AXScrollArea", "frame": [100, 100, 600, 400], "children": [
         {"id": "vbar", "role": "AXScrollBar", "value": 0.0,
          "attrs": {"AXOrientation": "AXVerticalOrientation"}},
         {"id": "hbar", "role": "AXScrollBar", "value": 0.5,
          "attrs": {"AXOrientation": "AXHorizontalOrientation"}},
         {"id": "doc", "role": "AXGroup", "frame": [100, 100, 1000, 1400], "children": [
           {"id": "line", "role": "AXStaticText", "frame": [120, 120, 300, 20]}]}]}]}}]},
    {"pid": 22, "name": "Knapp",
     "windows": [{"id": 220, "frame": [100, 550, 300, 200], "ax": {"children": [
       {"role": "AXScrollArea", "frame": [100, 550, 300, 200], "children": [
         {"id": "kbar", "role": "AXScrollBar", "value": 0.0},
         {"role": "AXGroup", "frame": [100, 550, 300, 201]}]}]}}]}
  ]
})";

double valueOf(OperateDesk &d, const std::string &id) {
    return d.value(id).get<double>();
}

// Calls scrollAX directly. The step is lines times 40 points divided by the overflow of the axis,
// added to the bar's value and held between 0 and 1: five lines up from 0.1 give 0.1 - 0.2, which
// stops at 0.0, and 1000 lines down from 0.98 give 40.98, which stops at 1. Both bars are compared
// in each row, so a step on the wrong axis would show.
TEST(ScrollAX, MovesTheBarOfTheAxisAndOnlyWhenItMoves) {
    struct Case {
        const char *name;
        int dy, dx;
        json before; // vbar, hbar
        bool scrolled;
        double vbar, hbar;
    };
    const std::vector<Case> cases = {
        // 5 lines of 40 points over 1000 points of overflow.
        {"down", 5, 0, {0.0, 0.5}, true, 0.2, 0.5},
        {"up is clamped at the top", -5, 0, {0.1, 0.5}, true, 0.0, 0.5},
        {"dy wins over dx", 5, 7, {0.0, 0.5}, true, 0.2, 0.5},
        // 400 points of overflow across: 2 lines are 0.2.
        {"right", 0, 2, {0.0, 0.5}, true, 0.0, 0.7},
        {"near the end stops at 1", 1000, 0, {0.98, 0.5}, true, 1.0, 0.5},
        {"already at the end", 3, 0, {1.0, 0.5}, false, 1.0, 0.5},
        {"already at the top", -3, 0, {0.0, 0.5}, false, 0.0, 0.5},
        {"no amount", 0, 0, {0.3, 0.5}, false, 0.3, 0.5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OperateDesk d(kScene);
        ASSERT_FALSE(d.s.sim->apply({{"elements",
                                      {{"vbar", {{"value", c.before[0]}}},
                                       {"hbar", {{"value", c.before[1]}}}}}}));
        auto app = helper::findApp(d.s.ctx(), "Liste");
        ASSERT_TRUE(app);
        EXPECT_EQ(helper::scrollAX(d.s.tools->context(), *app, {300, 200}, c.dy, c.dx),
                  c.scrolled);
        EXPECT_DOUBLE_EQ(valueOf(d, "vbar"), c.vbar);
        EXPECT_DOUBLE_EQ(valueOf(d, "hbar"), c.hbar);
    }
}

// False covers each reason for not scrolling, and the caller gets no cause with it. The bar values
// are read as well, since a bar that moved despite a false result would let the caller scroll a
// second time by event.
TEST(ScrollAX, RefusesWhatCannotScroll) {
    OperateDesk d(kScene);
    auto &ctx = d.s.tools->context();
    auto liste = helper::findApp(d.s.ctx(), "Liste");
    auto knapp = helper::findApp(d.s.ctx(), "Knapp");
    ASSERT_TRUE(liste && knapp);
    // Content at most 1 point larger than the area: nothing to scroll.
    EXPECT_FALSE(helper::scrollAX(ctx, *knapp, {200, 600}, 3, 0));
    EXPECT_DOUBLE_EQ(valueOf(d, "kbar"), 0.0);
    // No scroll area under the point (outside the window).
    EXPECT_FALSE(helper::scrollAX(ctx, *liste, {800, 700}, 3, 0));
    // An app that takes the write and keeps its place did not scroll.
    ASSERT_FALSE(d.s.sim->apply({{"elements", {{"vbar", {{"writes", {{"AXValue", {{"ignore", true}}}}}}}}}}));
    // The write is accepted and the value stays 0.0, so the result has to come from the bar's
    // value after the write, not from the write's own success.
    EXPECT_FALSE(helper::scrollAX(ctx, *liste, {300, 200}, 3, 0));
    EXPECT_DOUBLE_EQ(valueOf(d, "vbar"), 0.0);
}

// The tool on the whole call path, with a content-first answer and a no-content answer that the
// test sets.
struct ScrollDesk : OperateDesk {
    std::vector<helper::VisibleAction> offered;
    // What the contentFirst handoff answers. While it is empty the scroll goes on by itself; once
    // set, it is the tool's answer and nothing is scrolled.
    std::optional<helper::ToolResult> contentFirst;
    // What the noContentResult handoff answers; while it is empty, the tool gives its own refusal.
    std::optional<helper::ToolResult> noContent;

    // Replaces two handoffs of the standard set and registers "scroll" again, with its foreground
    // handler unchanged and bgScroll for background calls. The lambdas hold this, so they read
    // what a test has set by the time of the call, and the desk must not be copied or moved. The
    // route keeps its own copy of h, because the local one ends with the constructor.
    explicit ScrollDesk(const std::string &scene) : OperateDesk(scene) {
        helper::BgHandoffs h = helper::standardHandoffs();
        h.contentFirst = [this](helper::Tools &, const platform::RunningApp &,
                                const helper::CallArgs &, const helper::VisibleAction &a)
            -> boost::asio::awaitable<std::optional<helper::ToolResult>> {
            offered.push_back(a);
            co_return contentFirst;
        };
        h.noContentResult = [this](helper::Tools &, const platform::RunningApp &,
                                   const helper::CallArgs &, const helper::VisibleAction &, bool)
            -> boost::asio::awaitable<std::optional<helper::ToolResult>> { co_return noContent; };
        const auto *entry = s.tools->table().find("scroll");
        s.tools->setRoute("scroll", {entry->foreground,
                                     [h](helper::Tools &t, const helper::Args &a) {
                                         return helper::bgScroll(t, a, h);
                                     }});
    }
    helper::ToolResult scroll(json args) {
        args["_mode"] = "background";
        args["_allowedApps"] = json::array({"*"});
        return call("scroll", args);
    }
    std::string front() {
        auto f = s.sim->workspace().frontmostApplication();
        return f ? f->localizedName.value_or("") : "";
    }
};

std::string textOf(const helper::ToolResult &r) {
    return r.content.empty() ? "" : r.content[0].value("text", "");
}

// The accessibility path end to end: 5 lines move the bar by 5 * 40 / 1000 = 0.2, no event is
// posted, and the app becomes the run's last one.
TEST(BgScroll, ScrollsTheBarBehindTheUsersAppWithoutMovingAnything) {
    ScrollDesk d(kScene);
    const auto pointer = d.pointer();
    auto r = d.scroll({{"app", "Liste"}, {"x", 300}, {"y", 200}, {"dy", 5}, {"_run", "r1"}});
    EXPECT_FALSE(r.isError) << textOf(r);
    EXPECT_EQ(textOf(r), "Gescrollt — im Hintergrund (Bedienungshilfen).");
    EXPECT_DOUBLE_EQ(valueOf(d, "vbar"), 0.2);
    EXPECT_TRUE(d.posts().empty());
    EXPECT_EQ(d.pointer(), pointer);
    EXPECT_EQ(d.front(), "Vorn");
    auto run = d.s.tools->context().sessions().find("r1");
    ASSERT_TRUE(run && run->lastApp);
    EXPECT_EQ(run->lastApp->pid, 21);
}

// With the vertical bar at 1.0 and dy positive, scrollAX has nothing to move and returns false, so
// the wheel event is the second way. The event carries both amounts with their signs turned: dy 3
// arrives as -3 and dx -2 as 2.
TEST(BgScroll, ABarAtItsEndGivesWayToAWheelEventForTheAppAlone) {
    ScrollDesk d(kScene);
    ASSERT_FALSE(d.s.sim->apply({{"elements", {{"vbar", {{"value", 1.0}}}}}}));
    const auto pointer = d.pointer();
    auto r = d.scroll({{"app", "Liste"}, {"x", 300}, {"y", 200}, {"dy", 3}, {"dx", -2}});
    EXPECT_EQ(textOf(r), "Gescrollt — Ereignis direkt an die App, deine Maus bleibt, wo sie ist.");
    const auto posts = d.posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].value("route", ""), "pid");
    EXPECT_EQ(posts[0].value("pid", 0), 21);
    EXPECT_EQ(posts[0]["type"], static_cast<int>(platform::EventType::ScrollWheel));
    EXPECT_EQ(posts[0]["at"], json::array({300.0, 200.0}));
    EXPECT_EQ(posts[0]["fields"].value("11", 0), -3);
    EXPECT_EQ(posts[0]["fields"].value("12", 0), 2);
    // The default is a 64-bit zero because value() returns the type of its default; a plain 0
    // would read the marker as int.
    EXPECT_EQ(posts[0]["fields"].value("42", std::int64_t{0}), helper::helperEventMarker);
    EXPECT_EQ(d.pointer(), pointer);
    EXPECT_EQ(d.front(), "Vorn");
}

// Without dy and dx both amounts are 0. The bar has nothing to do, so the call falls through to a
// wheel event of zero lines and still counts as a success.
TEST(BgScroll, ZeroAmountsStillPostAWheelEvent) {
    ScrollDesk d(kScene);
    auto r = d.scroll({{"app", "Liste"}, {"x", 300}, {"y", 200}});
    EXPECT_FALSE(r.isError);
    ASSERT_EQ(d.posts().size(), 1u);
    // The default is 1 so that a missing field fails the check instead of passing for 0.
    EXPECT_EQ(d.posts()[0]["fields"].value("11", 1), 0);
    EXPECT_DOUBLE_EQ(valueOf(d, "vbar"), 0.0);
}

// Clamping to -1000..1000 has to come before the conversion to int, since converting a double such
// as -1e300 to int is undefined behaviour. Fractions are cut toward zero (-0.9 gives 0, 2.7 gives
// 2), and a string or null counts as 0. The contentFirst answer ends each call before it scrolls,
// so the step can be read as it was offered.
TEST(BgScroll, AmountsAreClampedAsNumbersBeforeTheyReachTheStep) {
    ScrollDesk d(kScene);
    d.contentFirst = helper::ToolResult::text("angeboten");
    struct Case {
        json dy, dx;
        int wantDy, wantDx;
    };
    for (const Case &c : std::vector<Case>{{5000, -1e300, 1000, -1000},
                                            {-0.9, 2.7, 0, 2},
                                            {"7", nullptr, 0, 0}}) {
        // The cases share one desk, so the list has to be emptied for the count of one below.
        d.offered.clear();
        auto r = d.scroll({{"app", "Liste"}, {"x", 300}, {"y", 200}, {"dy", c.dy}, {"dx", c.dx}});
        EXPECT_EQ(textOf(r), "angeboten");
        ASSERT_EQ(d.offered.size(), 1u);
        const auto *step = d.offered[0].as<helper::VisibleAction::Scroll>();
        ASSERT_TRUE(step);
        EXPECT_EQ(step->dy, c.wantDy);
        EXPECT_EQ(step->dx, c.wantDx);
    }
    // The offer answered: nothing moved.
    EXPECT_DOUBLE_EQ(valueOf(d, "vbar"), 0.0);
    EXPECT_TRUE(d.posts().empty());
}

// Netz has two windows on different spaces and no scroll bar. Window 310 spans x 100 to 700 and y
// 100 to 500 on space 1; window 311 lies below it on space 2, where x/y can't reach it.
const char *kChromium = R"({
  "apps": [
    {"pid": 20, "name": "Vorn", "active": true,
     "windows": [{"id": 200, "frame": [900, 100, 400, 300]}]},
    {"pid": 31, "name": "Netz", "path": "/Applications/Netz.app",
     "frameworks": ["Chromium Framework.framework"],
     "windows": [{"id": 310, "frame": [100, 100, 600, 400], "space": 1},
                 {"id": 311, "frame": [100, 600, 300, 200], "space": 2}]}
  ]
})";

// When no bar is found in this Chromium app, the call refuses instead of falling back to a wheel
// event. A noContentResult answer, when there is one, takes the place of that refusal.
TEST(BgScroll, AnAccessibilityAppWithoutABarIsNotScrolledByEvents) {
    ScrollDesk d(kChromium);
    auto r = d.scroll({{"app", "Netz"}, {"x", 300}, {"y", 200}, {"dy", 3}});
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(textOf(r), "In Netz scrollt Tarnd im Hintergrund nicht — locate findet Elemente "
                         "auch außerhalb des sichtbaren Bereichs.");
    EXPECT_TRUE(d.posts().empty());
    d.noContent = helper::ToolResult::error("Karte");
    EXPECT_EQ(textOf(d.scroll({{"app", "Netz"}, {"x", 300}, {"y", 200}, {"dy", 3}})), "Karte");
    EXPECT_TRUE(d.posts().empty());
}

// The rows cover a missing coordinate, an app that isn't running, a point in window 311 on the
// other space, and a point outside both windows. 800.7 is shown as 800, so the coordinates in the
// message are cut to whole numbers.
TEST(BgScroll, RefusesPointsWithoutAWindowOfTheApp) {
    ScrollDesk d(kChromium);
    struct Case {
        json args;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{{"app", "Netz"}, {"y", 200}}, "x und y fehlen."},
        {{{"app", "Fort"}, {"x", 1}, {"y", 2}}, "App „Fort“ läuft nicht."},
        {{{"app", "Netz"}, {"x", 200}, {"y", 700}},
         "Netz liegt auf einem anderen Schreibtisch (dein Mensch ist z. B. in einer App im "
         "Vollbild). Dort gehen click und scroll nicht mit x/y — nimm locate und dann click oder "
         "ui_action mit der id (auch zum Auswählen einer Zeile)."},
        {{{"app", "Netz"}, {"x", 800.7}, {"y", 50}},
         "Bei 800, 50 liegt kein Fenster von Netz auf diesem Schreibtisch."},
    };
    for (const auto &c : cases) {
        auto r = d.scroll(c.args);
        EXPECT_TRUE(r.isError);
        EXPECT_EQ(textOf(r), c.text);
        EXPECT_TRUE(d.posts().empty());
    }
}

// Liste is the user's own front app here, so even the accessibility scroll holds back. The click
// comes 0.5 s before the call, the call is still open 1.0 s later, and it may finish from 1.5 s
// on, which makes 2 s after the click.
TEST(BgScroll, AFrontTargetWaitsForTheUsersPause) {
    json scene = json::parse(kScene);
    scene["apps"][0]["active"] = false;
    scene["apps"][1]["active"] = true;
    ScrollDesk d(scene.dump());
    ASSERT_FALSE(d.s.sim->user(json::array({{{"kind", "click"}, {"at", {650, 450}}}})));
    d.s.sched.runFor(0.5);
    const double asked = d.s.sched.now();
    // start returns at once with a slot that fills when the call ends, so the test can look at the
    // bar while the call still waits.
    auto slot = d.s.start("scroll", {{"_mode", "background"}, {"_allowedApps", {"*"}}, {"app", "Liste"}, {"x", 300},
                                     {"y", 200}, {"dy", 5}});
    d.s.sched.runFor(1.0);
    EXPECT_FALSE(slot->has_value());
    EXPECT_DOUBLE_EQ(valueOf(d, "vbar"), 0.0);
    d.s.sched.runUntil([&] { return slot->has_value(); }, 30);
    ASSERT_TRUE(slot->has_value());
    EXPECT_FALSE((*slot)->isError) << textOf(**slot);
    EXPECT_GE(d.s.sched.now() - asked, 1.5);
    EXPECT_DOUBLE_EQ(valueOf(d, "vbar"), 0.2);
}

// Uses a plain OperateDesk, so the calls go through the helper's own routes and not through the
// handoffs that ScrollDesk installs.
TEST(BgScroll, TheHelpersRoutesServeBackgroundCalls) {
    OperateDesk d(kScene);
    const json bg = {{"_mode", "background"}, {"_allowedApps", {"*"}}, {"app", "Liste"}};
    const auto pointer = d.pointer();
    auto r = d.call("scroll", withArgs(bg, {{"x", 300}, {"y", 200}, {"dy", 5}}));
    EXPECT_EQ(textOf(r), "Gescrollt — im Hintergrund (Bedienungshilfen).");
    EXPECT_DOUBLE_EQ(valueOf(d, "vbar"), 0.2);
    // A background click on the text in the same app posts to it alone.
    r = d.call("click", withArgs(bg, {{"x", 150}, {"y", 130}}));
    EXPECT_FALSE(r.isError) << textOf(r);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(d.posts().empty());
    for (const auto &p : d.posts())
        EXPECT_EQ(p.value("pid", 0), 21);
    EXPECT_EQ(d.pointer(), pointer);
    auto front = d.s.sim->workspace().frontmostApplication();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->pid, 20);
}

} // namespace bg_scroll_test
} // namespace tarn::test
