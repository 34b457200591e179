// The accessibility, window-list and bundle readers against small simulated desktops.

#include "SpineFixture.h"

#include "helper/reading/OffSpace.h"
#include "helper/spine/AX.h"
#include "helper/spine/BundleInfo.h"
#include "helper/spine/WindowList.h"
#include "platform/sim/Model.h"

#include <functional>
#include <thread>

namespace readers_test {

using namespace tarn;
using core::FieldState;
using helper::AX;
using helper::BundleInfo;
using helper::TargetWindow;
using helper::WindowList;
using nlohmann::json;
using platform::Rect;
using test::Spine;

// Turns a state into a word so that a failed comparison prints something readable. A missing state
// becomes "absent", which keeps an element that is gone apart from one that is there but
// "unreadable" or "unknown".
std::string show(std::optional<FieldState> s) {
    if (!s) return "absent";
    switch (*s) {
    case FieldState::secure:
        return "secure";
    case FieldState::unreadable:
        return "unreadable";
    case FieldState::other:
        return "other";
    case FieldState::unknown:
        return "unknown";
    }
    // Reached just for a value outside the named states. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point here when a state is added.
    return "?";
}

// Drops window numbers and pids but keeps the order, so comparisons made through this still check
// the order in which the reader returned the windows.
std::vector<Rect> frames(const std::vector<TargetWindow> &list) {
    std::vector<Rect> out;
    for (const auto &t : list)
        out.push_back(t.frame);
    return out;
}

// A fatal assertion cannot be used in a function that returns a value, so a missing pid is
// recorded as a failure and an empty app is returned; the test then runs on with it.
platform::RunningApp running(Spine &s, std::int32_t pid) {
    auto app = s.sim->workspace().application(pid);
    EXPECT_TRUE(app) << pid;
    return app.value_or(platform::RunningApp{});
}

// --- field states ---

TEST(AXReaders, FieldStateFromSubroleThenRole) {
    // The subrole is read first, and how that read fails decides what follows. With -25204 the
    // state is "unreadable" although the role says secure; with -25208 or -25205 the role decides,
    // giving "secure" and "other". A subrole that is no string (5) also leaves it to the role. A
    // secure subrole wins over a plain role, as in "secureSub", and a stale element is "absent"
    // whatever its role.
    Spine s(R"({"apps":[{"pid":5,"windows":[{"ax":{"children":[
        {"id":"secureSub","role":"AXButton","subrole":"AXSecureTextField"},
        {"id":"secureRole","role":"AXSecureTextField"},
        {"id":"search","role":"AXTextField","subrole":"AXSearchField"},
        {"id":"gone","role":"AXSecureTextField","stale":true},
        {"id":"cannot","role":"AXSecureTextField","errors":{"AXSubrole":-25204}},
        {"id":"notImpl","role":"AXSecureTextField","errors":{"AXSubrole":-25208}},
        {"id":"unsupported","role":"AXTextField","errors":{"AXSubrole":-25205}},
        {"id":"numberSub","role":"AXSecureTextField","attrs":{"AXSubrole":5}},
        {"id":"noRole","subrole":"AXOutlineRow","errors":{"AXRole":-25212}}]}}]}]})");
    struct Case {
        const char *element;
        const char *state;
    } cases[] = {
        {"secureSub", "secure"},  {"secureRole", "secure"}, {"search", "other"},
        {"gone", "absent"},       {"cannot", "unreadable"}, {"notImpl", "secure"},
        {"unsupported", "other"}, {"numberSub", "secure"},  {"noRole", "other"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(show(helper::AXWith::of(s.ctx()).fieldState(s.sim->element(c.element))), c.state)
            << c.element;
}

TEST(AXReaders, FocusStateOfAnApp) {
    // Two kinds of not knowing are kept apart. An app that answers but has no usable focused
    // element is "unknown": none set (1), a stale one (4), or a tree that is switched off (7),
    // even though the field behind it is secure. An app that does not respond (3), a pid without
    // an app (999) or a subrole read failing with -25200 (6) is "unreadable".
    Spine s(R"({"apps":[
        {"pid":1,"windows":[{"ax":{"children":[{"role":"AXTextField"}]}}]},
        {"pid":2,"focused":"pw","windows":[{"ax":{"children":[{"id":"pw","role":"AXSecureTextField"}]}}]},
        {"pid":3,"behaviour":{"responds":false},"focused":"f3","windows":[{"ax":{"children":[{"id":"f3","role":"AXTextField"}]}}]},
        {"pid":4,"focused":"old","windows":[{"ax":{"children":[{"id":"old","role":"AXSecureTextField","stale":true}]}}]},
        {"pid":5,"focused":"plain","windows":[{"ax":{"children":[{"id":"plain","role":"AXTextField"}]}}]},
        {"pid":6,"focused":"odd","windows":[{"ax":{"children":[{"id":"odd","role":"AXTextField","errors":{"AXSubrole":-25200}}]}}]},
        {"pid":7,"behaviour":{"tree":"off"},"focused":"hidden","windows":[{"ax":{"children":[{"id":"hidden","role":"AXSecureTextField"}]}}]}]})");
    struct Case {
        std::int32_t pid;
        const char *state;
    } cases[] = {
        {1, "unknown"}, {2, "secure"},     {3, "unreadable"}, {4, "unknown"},
        {5, "other"},   {6, "unreadable"}, {7, "unknown"},    {999, "unreadable"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(show(helper::AXWith::of(s.ctx()).focusState(c.pid)), c.state) << c.pid;
}

// --- element readers ---

TEST(AXReaders, WindowOfWalksAtMostFortyElements) {
    // A window with a chain of `depth` groups; the innermost reads no "AXWindow".
    auto scene = [](int depth) {
        // The failing "AXWindow" forces the reader to climb by parents; if the element answered
        // it, the window would come back at once and the length of the chain would not matter.
        json inner = {{"id", "deep"}, {"role", "AXGroup"}, {"errors", {{"AXWindow", -25205}}}};
        // The innermost group counts as the first, so `depth` groups take depth - 1 wraps and the
        // window lies exactly `depth` parents above "deep".
        for (int i = 1; i < depth; ++i)
            inner = {{"role", "AXGroup"}, {"children", {inner}}};
        json window = {{"id", "win"}, {"children", {inner}}};
        return json{{"apps", {{{"pid", 3}, {"windows", {{{"id", 30}, {"ax", window}}}}}}}}.dump();
    };
    {
        // Counting "deep" itself, 39 groups and the window make 40 elements, so the window is the
        // last one the walk may look at.
        Spine s(scene(39));
        auto w = helper::AXWith::of(s.ctx()).window(s.sim->element("deep"));
        ASSERT_TRUE(w) << "39 levels up";
        EXPECT_EQ(*w, s.sim->element("win"));
        // A window has no "AXWindow" of its own and is its own window.
        EXPECT_EQ(helper::AXWith::of(s.ctx()).window(s.sim->element("win")), s.sim->element("win"));
    }
    {
        // One group more makes the window the 41st element. The walk gives up and returns nothing
        // instead of the outermost group it reached, so a caller cannot mistake a group for a
        // window.
        Spine s(scene(40));
        EXPECT_FALSE(helper::AXWith::of(s.ctx()).window(s.sim->element("deep"))) << "40 levels up";
    }
}

TEST(AXReaders, WindowOfPrefersTheWindowAttributeAndStopsAtABrokenParent) {
    // "button" has no failing attributes, so its window is found through "AXWindow". "orphan"
    // fails both on that and on "AXParent": there is nothing left to climb, and the answer is none
    // although the element does sit in a window.
    Spine s(R"({"apps":[{"pid":3,"windows":[{"id":31,"ax":{"id":"win","children":[
        {"id":"button","role":"AXButton"},
        {"id":"orphan","role":"AXButton","errors":{"AXWindow":-25212,"AXParent":-25204}}]}}]}]})");
    EXPECT_EQ(helper::AXWith::of(s.ctx()).window(s.sim->element("button")), s.sim->element("win"));
    EXPECT_FALSE(helper::AXWith::of(s.ctx()).window(s.sim->element("orphan")));
}

TEST(AXReaders, ManyDropsFailedAttributesAndChildrenDropSelf) {
    Spine s(R"({"apps":[{"pid":4,"windows":[{"ax":{"children":[
        {"id":"bad","role":"AXButton","errors":{"AXTitle":-25204}},
        {"id":"loop","role":"AXGroup","children":[{"ref":"loop"},{"id":"kid","role":"AXButton"},{"ref":"loop"}]},
        {"id":"gone","stale":true}]}}]}]})");
    // A failed attribute is left out of the map and does not spoil the others: "AXTitle" fails,
    // "AXRole" is still there. Callers must therefore look a key up before using it; for a stale
    // element the map is empty.
    auto m = helper::AXWith::of(s.ctx()).many(s.sim->element("bad"), {"AXRole", "AXTitle"});
    ASSERT_EQ(m.size(), 1u);
    ASSERT_TRUE(m.count("AXRole"));
    EXPECT_EQ(*m.at("AXRole").string(), "AXButton");
    EXPECT_TRUE(helper::AXWith::of(s.ctx()).many(s.sim->element("gone"), {"AXRole"}).empty());

    // "loop" names itself as a child twice, before and after "kid". Both entries are dropped,
    // since a tree walk that followed them would come back to the same element again and again.
    auto kids = helper::AXWith::of(s.ctx()).children(s.sim->element("loop"));
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(kids.front(), s.sim->element("kid"));
    EXPECT_TRUE(helper::AXWith::of(s.ctx()).children(s.sim->element("gone")).empty());
}

TEST(AXReaders, FrameNeedsPositionAndSize) {
    // A frame needs both parts, each of the right type. "sizeFails" has a frame in the scene but
    // its size read fails, and "sizeIsText" has a text where a size belongs; both give no frame
    // rather than a position with a zero size.
    Spine s(R"({"apps":[{"pid":4,"windows":[{"ax":{"children":[
        {"id":"both","frame":[1,2,3,4]},
        {"id":"positionOnly","attrs":{"AXPosition":{"point":[5,6]}}},
        {"id":"sizeFails","frame":[1,2,3,4],"errors":{"AXSize":-25212}},
        {"id":"sizeIsText","attrs":{"AXPosition":{"point":[5,6]},"AXSize":"groß"}},
        {"id":"none"}]}}]}]})");
    auto both = helper::AXWith::of(s.ctx()).frame(s.sim->element("both"));
    ASSERT_TRUE(both);
    EXPECT_EQ(*both, (Rect{1, 2, 3, 4}));
    for (auto id : {"positionOnly", "sizeFails", "sizeIsText", "none"})
        EXPECT_FALSE(helper::AXWith::of(s.ctx()).frame(s.sim->element(id))) << id;
}

TEST(AXReaders, AppWindowIsTheFocusedElseTheMainWindow) {
    // App 2 shows the fallback: its focused window cannot be read, so the main window is taken.
    // App 3 shows that a failing main window does no harm while the focused one answers. With both
    // failing (4) or no window at all (5) there is no answer, even though app 4 has a window.
    Spine s(R"({"apps":[
        {"pid":1,"windows":[{"id":10,"ax":{"id":"w1"}}]},
        {"pid":2,"errors":{"AXFocusedWindow":-25204},"windows":[{"id":20,"ax":{"id":"w2"}}]},
        {"pid":3,"errors":{"AXMainWindow":-25204},"windows":[{"id":30,"ax":{"id":"w3"}}]},
        {"pid":4,"errors":{"AXFocusedWindow":-25204,"AXMainWindow":-25204},
         "windows":[{"id":40,"ax":{"id":"w4"}}]},
        {"pid":5}]})");
    struct Case {
        std::int32_t pid;
        const char *window; // none when nullptr
    } cases[] = {{1, "w1"}, {2, "w2"}, {3, "w3"}, {4, nullptr}, {5, nullptr}};
    for (const auto &c : cases) {
        const auto w = helper::AXWith::of(s.ctx()).appWindow(c.pid);
        if (!c.window) {
            EXPECT_FALSE(w) << c.pid;
            continue;
        }
        ASSERT_TRUE(w) << c.pid;
        EXPECT_EQ(*w, s.sim->element(c.window)) << c.pid;
    }
    // A reader built without a context has no accessibility to ask and answers with nothing, so
    // callers need no check of their own before asking.
    EXPECT_FALSE(helper::AXWith{}.appWindow(1)) << "without accessibility";
}

TEST(AXReaders, AllMinimized) {
    // An app without windows (1) is not "all minimized", though a plain check over an empty list
    // would say so. A window whose state cannot be read (4) counts as not minimized. App 5 has its
    // tree switched off, yet its window's minimized state is still read.
    Spine s(R"({"apps":[
        {"pid":1},
        {"pid":2,"windows":[{"minimized":true},{"minimized":false}]},
        {"pid":3,"windows":[{"minimized":true},{"minimized":true}]},
        {"pid":4,"windows":[{"minimized":true},{"minimized":true,"ax":{"errors":{"AXMinimized":-25204}}}]},
        {"pid":5,"behaviour":{"tree":"off"},"windows":[{"minimized":true}]}]})");
    struct Case {
        std::int32_t pid;
        bool all;
    } cases[] = {{1, false}, {2, false}, {3, true}, {4, false}, {5, true}};
    for (const auto &c : cases)
        EXPECT_EQ(helper::AXWith::of(s.ctx()).allMinimized(c.pid), c.all) << c.pid;
}

// --- routes and the tree switch, cached per app instance ---

TEST(AXReaders, RouteIsComputedOncePerAppInstance) {
    Spine s(R"({"installed":[{"path":"/Applications/Elektron.app",
                              "frameworks":["Electron Framework.framework"]}],
                "apps":[{"pid":10,"path":"/Applications/Elektron.app","launchDate":1000.5},
                        {"pid":11,"launchDate":1000.5}]})");
    // The Electron framework in the bundle is what makes this route accessibility; further down,
    // the same path with an empty framework list gives events.
    auto app = running(s, 10);
    EXPECT_EQ(AX::route(s.ctx(), app), core::InputRoute::accessibility);

    // The bundle changes on disk; the same instance keeps its route even with the facts
    // forgotten, a relaunch computes it anew.
    ASSERT_FALSE(s.sim->apply(
        json::parse(R"({"installed":[{"path":"/Applications/Elektron.app","frameworks":[]}]})")));
    // This forgets the bundle facts but not the routes. Without it the next check would prove
    // little, as the old facts alone would give the old route again.
    BundleInfo::forget(s.ctx());
    EXPECT_EQ(AX::route(s.ctx(), app), core::InputRoute::accessibility);
    // A relaunch is modelled by the launch date alone: pid and path stay the same. The date is
    // part of the key, so the new instance misses the cached route and is judged by the bundle as
    // it now is, without frameworks.
    auto relaunched = app;
    relaunched.launchDate = 2000.25;
    EXPECT_EQ(AX::route(s.ctx(), relaunched), core::InputRoute::events);
    EXPECT_NE(AX::key(app), AX::key(relaunched));

    // Without a bundle location the route of empty facts is cached as well.
    auto bare = running(s, 11);
    EXPECT_EQ(AX::route(s.ctx(), bare), core::InputRoute::events);
}

// --- window list ---

TEST(WindowListReaders, WindowsFilterBySizeLayerAndSpace) {
    // Both sides must be larger than 20: 21 by 21 is kept, 20 by 300 and 300 by 20 are dropped.
    // The layer must be given and be 0, so windows 4 and 5 drop out. Window 6 passes these tests
    // but is on another Space, so it appears just when windows off screen are asked for too.
    Spine s(R"({"apps":[{"pid":8,"windows":[
        {"id":1,"frame":[0,0,21,21]},
        {"id":2,"frame":[0,0,20,300]},
        {"id":3,"frame":[0,0,300,20]},
        {"id":4,"frame":[0,0,300,300],"layer":3},
        {"id":5,"frame":[0,0,300,300],"layer":null},
        {"id":6,"frame":[50,50,300,300],"space":2},
        {"id":7,"frame":[60,60,1,1],"layer":101}]}]})");
    auto on = WindowList::windows(s.ctx().desktop(), 8, true);
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0], (TargetWindow{1, 8, {0, 0, 21, 21}}));
    EXPECT_EQ(frames(WindowList::windows(s.ctx().desktop(), 8, false)),
              (std::vector<Rect>{{0, 0, 21, 21}, {50, 50, 300, 300}}));
    EXPECT_TRUE(WindowList::windows(s.ctx().desktop(), 9, true).empty());

    // Menus are chosen by their layer and not by size: the 1 by 1 window at layer 101 is returned,
    // while layer 3 is not taken for a menu.
    EXPECT_EQ(WindowList::openMenus(s.ctx().desktop(), 8), (std::vector<Rect>{{60, 60, 1, 1}}));
    EXPECT_TRUE(WindowList::openMenus(s.ctx().desktop(), 9).empty());
}

TEST(WindowListReaders, CoveringKeepsOnlyOtherAppsNormalVisibleWindows) {
    // Stacked front to back in the order given; the target window 7002 is at the back.
    Spine s(R"({"apps":[
        {"pid":900,"name":"Helfer","policy":"accessory","windows":[{"id":9001,"layer":3,"frame":[0,0,101,101]}]},
        {"pid":50,"bundleId":"com.apple.dock","windows":[{"id":5001,"layer":20,"frame":[0,0,102,102]}]},
        {"pid":60,"windows":[{"id":6001,"layer":24,"frame":[0,0,103,103]},
                             {"id":6002,"layer":101,"frame":[0,0,104,104]}]},
        {"pid":61,"windows":[{"id":6101,"layer":-1,"frame":[0,0,105,105]}]},
        {"pid":62,"windows":[{"id":6201,"alpha":0,"frame":[0,0,106,106]}]},
        {"pid":63,"windows":[{"id":6301,"alpha":null,"frame":[0,0,107,107]}]},
        {"pid":64,"windows":[{"id":6401,"frame":[0,0,108,108]},
                             {"id":6402,"space":2,"frame":[0,0,109,109]}]},
        {"pid":65,"windows":[{"id":6501,"layer":19,"alpha":0.5,"frame":[0,0,110,110]},
                             {"id":6502,"layer":null,"frame":[0,0,111,111]}]},
        {"pid":70,"windows":[{"id":7001,"frame":[0,0,112,112]},{"id":7002,"frame":[0,0,400,400]},
                             {"id":7003,"frame":[0,0,113,113]}]},
        {"pid":71,"windows":[{"id":7101,"frame":[0,0,114,114]}]}]})");
    // Counted as covering are windows in front of 7002, on screen, of other apps, with a layer
    // from 0 to 19. Layers 20, 24, 101 and -1 fall out, and so does alpha 0. A missing alpha
    // (6301) or a missing layer (6502) still counts, unlike in windows(), where a missing layer
    // drops the window. 9001 is left out although its layer 3 lies in the range.
    EXPECT_EQ(WindowList::covering(s.ctx().desktop(), 7002, 70),
              (std::vector<Rect>{
                  {0, 0, 107, 107}, {0, 0, 108, 108}, {0, 0, 110, 110}, {0, 0, 111, 111}}));
    // A reference window that does not exist has nothing in front of it, so the result is empty
    // and not the whole stack.
    EXPECT_TRUE(WindowList::covering(s.ctx().desktop(), 4242, 70).empty());
    // above() does not filter by owner, layer or alpha: it gives the numbers front to back, with
    // the app's own 7001 among them. Just 6402, on another Space, is missing. covering() gives
    // fewer for the same window.
    auto above = WindowList::above(s.ctx().desktop(), 7002);
    EXPECT_EQ(above, (std::vector<std::uint32_t>{9001, 5001, 6001, 6002, 6101, 6201, 6301, 6401,
                                                 6501, 6502, 7001}));
}

// A step's one listing answers every reader as the window server would have: each option and
// reference window read from the whole list gives the server's own entries, in its order.
TEST(WindowListReaders, OneListingAnswersEveryOptionAsTheServerDoes) {
    // Windows on another Space, minimized and in a hidden app are mixed in, so a listing of all
    // windows and one of those on screen differ, and an answer that confuses the two shows up.
    Spine s(R"({"apps":[
        {"pid":900,"name":"Helfer","policy":"accessory","windows":[{"id":9001,"layer":3,"frame":[0,0,101,101]}]},
        {"pid":60,"windows":[{"id":6001,"layer":24,"frame":[0,0,103,103]},
                             {"id":6002,"layer":101,"frame":[0,0,104,104]}]},
        {"pid":64,"windows":[{"id":6401,"frame":[0,0,108,108]},
                             {"id":6402,"space":2,"frame":[0,0,109,109]},
                             {"id":6403,"minimized":true,"frame":[0,0,110,110]}]},
        {"pid":66,"hidden":true,"windows":[{"id":6601,"frame":[0,0,112,112]}]},
        {"pid":70,"windows":[{"id":7001,"frame":[0,0,112,112]},{"id":7002,"frame":[0,0,400,400]},
                             {"id":7003,"frame":[0,0,113,113]}]},
        {"pid":71,"windows":[{"id":7101,"frame":[0,0,114,114]},
                             {"id":7102,"layer":-2147483623,"frame":[0,0,2000,2000]}]}]})");
    auto *server = s.tools->context().desktop().windows;
    // The server is asked here, and the listing answers from what it got then. read() tells
    // whether the server answered at all, which an empty listing alone would not show.
    const auto listing = helper::WindowListing::take(server);
    ASSERT_TRUE(listing.read());
    namespace w = platform::winlist;
    const std::uint32_t optionSets[] = {w::All,
                                        w::OnScreenOnly,
                                        w::ExcludeDesktopElements,
                                        w::OnScreenOnly | w::ExcludeDesktopElements,
                                        w::OnScreenAboveWindow,
                                        w::OnScreenAboveWindow | w::IncludingWindow,
                                        w::OnScreenBelowWindow,
                                        w::OnScreenBelowWindow | w::IncludingWindow,
                                        w::IncludingWindow};
    // On screen in the middle, at the front, at the back, on another Space, minimized, in a
    // hidden app, and a window that does not exist.
    const std::uint32_t relatives[] = {7002, 9001, 7102, 6402, 6403, 6601, 4242};
    // An entry without a number becomes 0 instead of being skipped, so both sides keep their
    // length and their order can be compared entry by entry.
    auto numbers = [](const std::vector<platform::WindowInfo> &entries) {
        std::vector<std::uint32_t> out;
        for (const auto &e : entries)
            out.push_back(e.number.value_or(0));
        return out;
    };
    for (std::uint32_t options : optionSets)
        for (std::uint32_t rel : relatives) {
            // Option sets without a reference window are run once, with 0 as the window, since the
            // window would make no difference. Four sets are of that kind and five are relative,
            // so 4 + 5 * 7 = 39 combinations are compared.
            const bool relative = options & (w::OnScreenAboveWindow | w::OnScreenBelowWindow |
                                             w::IncludingWindow);
            if (!relative && rel != relatives[0]) continue;
            const std::uint32_t relativeTo = relative ? rel : 0;
            auto direct = server->copyWindowInfo(options, relativeTo);
            ASSERT_TRUE(direct);
            std::vector<std::uint32_t> fromListing;
            listing.each(options, relativeTo, [&](const platform::WindowInfo &e) {
                fromListing.push_back(e.number.value_or(0));
            });
            EXPECT_EQ(fromListing, numbers(*direct)) << "options " << options << ", window " << rel;
        }
    // One app's entries and one window's entry, read through the listing's index: the
    // server's own, on screen or not, for apps with windows elsewhere and for no app.
    for (std::int32_t pid : {64, 70, 71, 900, 4242})
        for (bool onScreenOnly : {true, false}) {
            // The server has no option for one app, so its list is filtered by owner here to get
            // the expected entries. For pid 4242 both sides must be empty.
            auto direct = server->copyWindowInfo(onScreenOnly ? w::OnScreenOnly : w::All, 0);
            ASSERT_TRUE(direct);
            std::vector<std::uint32_t> expected, fromListing;
            for (const auto &e : *direct)
                if (e.ownerPid == pid) expected.push_back(e.number.value_or(0));
            listing.eachOf(pid, onScreenOnly, [&](const platform::WindowInfo &e) {
                fromListing.push_back(e.number.value_or(0));
            });
            EXPECT_EQ(fromListing, expected) << "pid " << pid << ", on screen " << onScreenOnly;
        }
    for (std::uint32_t rel : relatives) {
        auto direct = server->copyWindowInfo(w::IncludingWindow, rel);
        const platform::WindowInfo *found = listing.find(rel);
        // Compares whether both sides found something instead of demanding an entry, because 4242
        // has to be missing on both. The server may say so with no answer or with an empty one.
        ASSERT_EQ(found != nullptr, direct && !direct->empty()) << rel;
        if (found) {
            EXPECT_EQ(found->bounds, direct->front().bounds) << rel;
            EXPECT_EQ(found->onScreen, direct->front().onScreen) << rel;
        }
    }
    // The readers given the listing answer as they do without it.
    EXPECT_EQ(WindowList::windows(s.ctx().desktop(), 64, true, &listing),
              WindowList::windows(s.ctx().desktop(), 64, true));
    EXPECT_EQ(WindowList::windows(s.ctx().desktop(), 64, false, &listing),
              WindowList::windows(s.ctx().desktop(), 64, false));
    EXPECT_EQ(WindowList::openMenus(s.ctx().desktop(), 60, &listing),
              WindowList::openMenus(s.ctx().desktop(), 60));
    EXPECT_EQ(WindowList::info(s.ctx().desktop(), 6402, &listing),
              WindowList::info(s.ctx().desktop(), 6402));
    // Given a listing that lacks the window, info() answers with nothing, the same as for a window
    // the server does not know.
    EXPECT_FALSE(WindowList::info(s.ctx().desktop(), 4242, &listing));
    const auto viaListing = WindowList::stack(s.ctx().desktop(), 7002, &listing),
               direct = WindowList::stack(s.ctx().desktop(), 7002);
    ASSERT_TRUE(viaListing && direct);
    EXPECT_EQ(viaListing->frame, direct->frame);
    // covering() also takes the entries above a window that stack() has already read, so a caller
    // holding a stack need not ask the server again. Both ways of getting the stack must lead to
    // the same rectangles as the call by window number.
    EXPECT_EQ(WindowList::covering(s.ctx().desktop(), viaListing->above, 70),
              WindowList::covering(s.ctx().desktop(), 7002, 70));
    EXPECT_EQ(WindowList::covering(s.ctx().desktop(), direct->above, 70),
              WindowList::covering(s.ctx().desktop(), 7002, 70));
    EXPECT_EQ(WindowList::screenWindows(s.ctx().desktop(), &listing).size(),
              WindowList::screenWindows(s.ctx().desktop()).size());
}

// Listings taken one after another write over the storage of those let go: each shows the
// desktop as it is when taken, with a window moved, retitled, closed, raised or sent to another
// Space in between, and a listing still held keeps what it showed.
TEST(WindowListReaders, EachListingShowsTheDesktopAsItIsWhenTaken) {
    // Titles are compared, so the helper is given screen recording, without which macOS withholds
    // the titles of other apps' windows. They differ much in length on purpose: a short title
    // written over a long one, or the reverse, would show leftovers of the old text.
    Spine s(R"({"helper":{"screenRecording":true},"apps":[
        {"pid":60,"name":"Erste","windows":[{"id":6001,"frame":[0,0,200,200],"title":"Ein recht langer Fenstertitel, länger als kurz"},
                                           {"id":6002,"frame":[50,50,200,200],"title":"Zwei"}]},
        {"pid":61,"name":"Zweite App mit einem langen Namen","windows":[
            {"id":6101,"frame":[100,100,300,300],"title":"Drei"},
            {"id":6102,"frame":[120,100,300,300],"title":"Vier"}]}]})");
    auto *server = s.tools->context().desktop().windows;
    auto &m = s.sim->model();
    // Compares a listing with a fresh answer of the server, entry by entry and in order. A fatal
    // assertion in here leaves just this lambda, not the test, so the loop below goes on with the
    // next change.
    auto same = [&](const helper::WindowListing &listing, const std::string &when) {
        auto direct = server->copyWindowInfo(platform::winlist::All, 0);
        ASSERT_TRUE(direct && listing.read()) << when;
        const auto &entries = listing.entries();
        ASSERT_EQ(entries.size(), direct->size()) << when;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto &a = entries[i], &b = (*direct)[i];
            EXPECT_TRUE(a.number == b.number && a.ownerPid == b.ownerPid &&
                        a.ownerName == b.ownerName && a.layer == b.layer &&
                        a.bounds == b.bounds && a.alpha == b.alpha &&
                        a.onScreen == b.onScreen && a.name == b.name)
                << when << ", entry " << i;
        }
        // The index agrees with the entries.
        for (const auto &e : *direct) {
            // The number is used without a check, which holds because each window in this scene
            // has an id.
            const platform::WindowInfo *found = listing.find(*e.number);
            ASSERT_TRUE(found) << when;
            EXPECT_EQ(found->bounds, e.bounds) << when;
        }
    };
    // The changes add up and their order matters: window 6002 stays gone after the third step, and
    // 6001 gets its long title back after having had the short one.
    const std::function<void()> changes[] = {
        [&] { m.windows.at(6102).frame = {400, 300, 250, 250}; },
        [&] { m.windows.at(6001).title = "Kurz"; },
        [&] { m.eraseWindow(6002); },
        [&] { // 6102 to the front
            // The z-order runs from front to back, so the number is taken out first and then put
            // at the beginning; without the removal the window would be listed twice.
            std::erase(m.zorder, 6102u);
            m.zorder.insert(m.zorder.begin(), 6102u);
        },
        [&] { m.windows.at(6101).space = 2; },
        [&] { m.windows.at(6001).title = "Wieder ein recht langer Titel eines Fensters"; },
    };
    // This listing is a temporary and is let go at the end of the statement, which leaves its
    // storage to be written over by a later one.
    same(helper::WindowListing::take(server), "at first");
    // Kept alive through the whole loop, so the listings taken meanwhile must not write into its
    // storage. The copy of its entries is made before the first change, as comparing the listing
    // with itself later would prove nothing.
    const auto held = helper::WindowListing::take(server);
    const auto heldEntries = held.entries(); // a copy to compare with later
    for (std::size_t c = 0; c < std::size(changes); ++c) {
        changes[c]();
        same(helper::WindowListing::take(server), "after change " + std::to_string(c));
    }
    ASSERT_EQ(held.entries().size(), heldEntries.size());
    for (std::size_t i = 0; i < heldEntries.size(); ++i) {
        EXPECT_EQ(held.entries()[i].name, heldEntries[i].name) << i;
        EXPECT_EQ(held.entries()[i].bounds, heldEntries[i].bounds) << i;
    }
    // A window's stack read afresh, through the same spare storage, sees it moved.
    m.windows.at(6101).space = 1;
    // The window was sent to Space 2 by the changes above, so it is first brought back and then
    // moved. A stack served from older entries would still show it at 100, 100.
    m.windows.at(6101).frame = {10, 20, 300, 300};
    auto stack = WindowList::stack(s.ctx().desktop(), 6101);
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->frame, (Rect{10, 20, 300, 300}));
}

TEST(WindowListReaders, TargetMatchesWithinThreePoints) {
    // Window 2 lies behind window 1; elements carry frames around window 2's.
    Spine s(R"({"apps":[{"pid":9,"windows":[
        {"id":1,"frame":[100,100,400,300],"ax":{"children":[
          {"id":"x29","frame":[602.9,100,400,300]},
          {"id":"ym29","frame":[600,97.1,400,300]},
          {"id":"x30","frame":[603,100,400,300]},
          {"id":"y30","frame":[600,103,400,300]},
          {"id":"w30","frame":[600,100,397,300]},
          {"id":"h30","frame":[600,100,400,303]},
          {"id":"noFrame"}]}},
        {"id":2,"frame":[600,100,400,300]}]}]})");
    // The windows are 500 points apart, far beyond the tolerance, so an element's frame can match
    // at most one of them. `first` is in front and is also the answer when nothing matches.
    const TargetWindow first{1, 9, {100, 100, 400, 300}}, second{2, 9, {600, 100, 400, 300}};
    // Each edge may be off by less than 3 points: 602.9 against 600 differs by 2.9 and matches,
    // 603 differs by exactly 3 and does not. Width 397 and height 303 fail in the same way. The
    // elements all sit in window 1's tree, so "x29" and "ym29" show that the frame decides and not
    // the tree.
    struct Case {
        const char *element;
        TargetWindow expected;
    } cases[] = {{"x29", second}, {"ym29", second}, {"x30", first},    {"y30", first},
                 {"w30", first},  {"h30", first},   {"noFrame", first}};
    for (const auto &c : cases) {
        auto t = WindowList::target(s.ctx().desktop(), 9, s.sim->element(c.element));
        ASSERT_TRUE(t) << c.element;
        EXPECT_EQ(*t, c.expected) << c.element;
    }
    // Without an element the app's frontmost window is taken; an app without windows has no
    // target.
    EXPECT_EQ(WindowList::target(s.ctx().desktop(), 9, std::nullopt), first);
    EXPECT_FALSE(WindowList::target(s.ctx().desktop(), 10, std::nullopt));
}

TEST(WindowListReaders, TargetFindsTheOnlyWindowOnAnotherSpaceByItsNumber) {
    Spine s(R"({"apps":[
        {"pid":95,"windows":[{"id":9501,"space":2,"frame":[10,20,300,200],"ax":{"id":"far"}}]},
        {"pid":96,"windows":[{"id":9601,"frame":[400,20,300,200],"ax":{"id":"near"}}]}]})");
    // The app has no window on screen to match by frame, so its window is found by asking for the
    // number of the window element and looking that number up among all windows.
    auto t = WindowList::target(s.ctx().desktop(), 95, s.sim->element("far"));
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, (TargetWindow{9501, 95, {10, 20, 300, 200}}));
    auto info = WindowList::info(s.ctx().desktop(), 9501);
    ASSERT_TRUE(info);
    // The second part of the answer tells whether the window is on screen, which is false here as
    // it is on Space 2.
    EXPECT_FALSE(info->second);
    // Without an element there is no number to look up, and the window on the other Space is not
    // picked in its place.
    EXPECT_FALSE(WindowList::target(s.ctx().desktop(), 95, std::nullopt));

    // The window spans x from 10 up to 310 and y from 20 up to 220. The minimum edges belong to it
    // and the maximum edges do not, so 309.5, 219.5 is inside and 310, 100 is outside.
    EXPECT_TRUE(helper::OffSpace::elsewhere(s.ctx().desktop(), 95, {10, 20}));
    EXPECT_TRUE(helper::OffSpace::elsewhere(s.ctx().desktop(), 95, {309.5, 219.5}));
    EXPECT_FALSE(helper::OffSpace::elsewhere(s.ctx().desktop(), 95, {310, 100})) << "maximum edge";
    EXPECT_FALSE(helper::OffSpace::elsewhere(s.ctx().desktop(), 96, {500, 100})) << "on screen";
    // The point lies in a window on another Space, but that one belongs to app 95; the reader
    // looks at the given app's windows alone.
    EXPECT_FALSE(helper::OffSpace::elsewhere(s.ctx().desktop(), 96, {10, 20}));

    ASSERT_FALSE(s.sim->apply(json::parse(R"({"helper":{"windowNumberLookup":false}})")));
    // With the number lookup switched off there is no way left from the element to a window off
    // screen, so the target is none rather than a guess.
    EXPECT_FALSE(WindowList::target(s.ctx().desktop(), 95, s.sim->element("far")));
}

// --- bundle facts ---

TEST(BundleFacts, CachedPerPathForTheLifeOfTheProcess) {
    Spine s(R"({"installed":[
        {"path":"/Applications/Elektron.app","frameworks":["Electron Framework.framework","Squirrel.framework"],
         "executables":["Elektron","Helper"],"info":{"CFBundleExecutable":"Elektron","LSUIElement":true}},
        {"path":"/Applications/Schlicht.app","info":{"CFBundleIdentifier":"de.schlicht"}}]})");
    auto facts = BundleInfo::of(s.ctx(), "/Applications/Elektron.app");
    EXPECT_EQ(facts.frameworks,
              (std::vector<std::string>{"Electron Framework.framework", "Squirrel.framework"}));
    EXPECT_TRUE(facts.infoKeys.contains("CFBundleExecutable"));
    EXPECT_TRUE(facts.infoKeys.contains("LSUIElement"));
    EXPECT_EQ(facts.infoKeys.size(), 2u);
    EXPECT_EQ(BundleInfo::executables(s.ctx(), "/Applications/Elektron.app"),
              (std::vector<std::string>{"Elektron", "Helper"}));

    auto plain = BundleInfo::of(s.ctx(), "/Applications/Schlicht.app");
    EXPECT_TRUE(plain.frameworks.empty());
    EXPECT_TRUE(plain.infoKeys.contains("CFBundleIdentifier"));

    // A path without a bundle gives empty facts instead of an error. These are cached too, which
    // is why the bundle that appears there below is not noticed until the facts are forgotten.
    auto none = BundleInfo::of(s.ctx(), "/nirgends");
    EXPECT_TRUE(none.frameworks.empty());
    EXPECT_TRUE(none.infoKeys.empty());
    EXPECT_TRUE(BundleInfo::executables(s.ctx(), "/nirgends").empty());

    // The bundles change on disk (and one appears): every answer stays the first one.
    ASSERT_FALSE(s.sim->apply(json::parse(R"({"installed":[
        {"path":"/Applications/Elektron.app","frameworks":[],"executables":[],"info":{}},
        {"path":"/nirgends","frameworks":["Neu.framework"],"executables":["neu"],"info":{"X":1}}]})")));
    EXPECT_EQ(BundleInfo::of(s.ctx(), "/Applications/Elektron.app").frameworks, facts.frameworks);
    EXPECT_EQ(BundleInfo::executables(s.ctx(), "/Applications/Elektron.app").size(), 2u);
    EXPECT_TRUE(BundleInfo::of(s.ctx(), "/nirgends").frameworks.empty());
    EXPECT_TRUE(BundleInfo::executables(s.ctx(), "/nirgends").empty());

    // After forgetting, the changed bundle is read afresh.
    BundleInfo::forget(s.ctx());
    EXPECT_TRUE(BundleInfo::of(s.ctx(), "/Applications/Elektron.app").frameworks.empty());
    EXPECT_EQ(BundleInfo::of(s.ctx(), "/nirgends").frameworks,
              (std::vector<std::string>{"Neu.framework"}));
}

// A window server that answers with the entries it is given, as a real one may: numbers or pids
// missing, a number twice, apps' windows interleaved.
class GivenWindows final : public platform::WindowServer {
public:
    // Set by the test before a listing is taken. Each call returns a copy, so the listing does not
    // depend on this vector afterwards.
    std::vector<platform::WindowInfo> entries;
    // Both the options and the reference window are ignored, so what a listing leaves out for an
    // app or for off-screen windows is its own work and not the server's.
    std::optional<std::vector<platform::WindowInfo>> copyWindowInfo(std::uint32_t,
                                                                    std::uint32_t) override {
        return entries;
    }
    std::int64_t windowLevel(platform::WindowLevelKey) const override { return 0; }
    std::optional<platform::SessionInfo> session() override { return std::nullopt; }
    bool displayAsleep() override { return false; }
    bool captureAccessGranted() override { return true; }
    bool requestCaptureAccess() override { return true; }
    // The optional lookups and captures report themselves as missing, and their calls fail or
    // return nothing to match, so a reader given this server has just the entries to go by.
    bool hasWindowNumberLookup() const override { return false; }
    platform::AxExpected<std::uint32_t> windowNumber(const platform::Element &) override {
        return core::unexpected(platform::axerr::Failure);
    }
    bool hasRemoteTokenLookup() const override { return false; }
    std::optional<platform::Element> elementFromRemoteToken(std::span<const std::uint8_t>) override {
        return std::nullopt;
    }
    bool hasListImage() const override { return false; }
    std::optional<platform::Image> listImage(std::uint32_t) override { return std::nullopt; }
    bool hasHardwareCapture() const override { return false; }
    std::optional<platform::Image> hardwareCapture(std::uint32_t) override { return std::nullopt; }
};

// A listing finds a window by its number and an app's windows through its index: the same
// entries, in the same order, as a pass over all of them, also for what a real server may send,
// and again when a smaller listing is written over the storage of a larger one.
TEST(WindowListReaders, TheListingsIndexFindsWhatAPassOverAllEntriesFinds) {
    auto entry = [](std::optional<std::uint32_t> number, std::optional<std::int32_t> pid,
                    bool onScreen) {
        platform::WindowInfo e;
        e.number = number;
        e.ownerPid = pid;
        e.onScreen = onScreen;
        e.bounds = Rect{0, 0, static_cast<double>(number.value_or(0)), 10};
        return e;
    };
    // Many apps' windows interleaved, with a number given twice, one missing, pid 0 and a
    // negative pid.
    std::vector<platform::WindowInfo> many;
    // Numbers run from 1000 to 45736 in steps of 64. The pids cycle through 0 to 36, so one app's
    // windows lie 37 entries apart and each app has 18 or 19 of them; every third entry is off
    // screen.
    for (std::uint32_t i = 0; i < 700; ++i)
        many.push_back(entry(1000 + i * 64, static_cast<std::int32_t>(i % 37), i % 3 != 0));
    many.push_back(entry(1000, 5, true)); // 1000 again: the first one counts
    many.push_back(entry(std::nullopt, 7, true));
    many.push_back(entry(77, std::nullopt, true));
    many.push_back(entry(0, -4, true));
    many.push_back(entry(78, -4, false));
    // Fewer, each of an app of its own but two, written over the larger listing's storage.
    std::vector<platform::WindowInfo> few;
    for (std::uint32_t i = 0; i < 50; ++i)
        few.push_back(entry(2000 + i, 100 + static_cast<std::int32_t>(i), true));
    // These numbers also occur in the larger list under other owners: 1064 belongs to pid 1 there
    // and to pid 2 here, 1000 to pid 0 there and to pid 36 here. An index entry left over from the
    // larger listing would give the wrong window.
    few.push_back(entry(1064, 2, true));
    few.push_back(entry(1000, 36, true));
    few.push_back(entry(5, 2, false));
    GivenWindows server;
    // Large, small, large again: the storage is first written over by fewer entries and then by
    // more, so both leftovers and growth after shrinking are covered.
    const std::vector<platform::WindowInfo> *givens[] = {&many, &few, &many};
    for (const auto *given : givens) {
        server.entries = *given;
        const auto listing = helper::WindowListing::take(&server);
        ASSERT_TRUE(listing.read());
        // 0 is a real number in the larger list, placed after an entry without one, so a missing
        // number must not be found as 0. 2049 is the last of the run in the smaller list; 4242 and
        // 999 are in neither.
        const std::uint32_t numbers[] = {0, 5, 77, 78, 1000, 1064, 1000 + 699 * 64, 2049, 4242, 999};
        for (std::uint32_t n : numbers) {
            const platform::WindowInfo *expected = nullptr;
            // The plain pass stops at the first match, which sets the rule for a number given
            // twice: in the larger list 1000 means entry 0 of pid 0, not the later one of pid 5.
            for (const auto &e : *given)
                if (e.number == n) {
                    expected = &e;
                    break;
                }
            const platform::WindowInfo *found = listing.find(n);
            ASSERT_EQ(found != nullptr, expected != nullptr) << given->size() << " " << n;
            if (found) {
                EXPECT_EQ(found->ownerPid, expected->ownerPid) << n;
                // Compares positions and not just contents, so finding the later of two entries
                // with the same number fails. It needs find() to point into the listing's own
                // entries.
                EXPECT_EQ(found - listing.entries().data(), expected - given->data()) << n;
            }
        }
        // Pid 0 must not collect the entry whose owner is missing, and -4 must work like any other
        // pid. 100 and 112 are in the smaller list alone, 40 in neither.
        for (std::int32_t pid : {0, 2, 5, 7, 36, -4, 40, 100, 112})
            for (bool onScreenOnly : {true, false}) {
                std::vector<std::size_t> expected, fromListing;
                for (std::size_t i = 0; i < given->size(); ++i)
                    if ((*given)[i].ownerPid == pid &&
                        (!onScreenOnly || (*given)[i].onScreen.value_or(false)))
                        expected.push_back(i);
                listing.eachOf(pid, onScreenOnly, [&](const platform::WindowInfo &e) {
                    // The position is worked out from the address, so eachOf() has to hand over
                    // the listing's own entries; a copy would give a meaningless index.
                    fromListing.push_back(static_cast<std::size_t>(&e - listing.entries().data()));
                });
                EXPECT_EQ(fromListing, expected)
                    << given->size() << " pid " << pid << " on screen " << onScreenOnly;
            }
    }
}

TEST(BundleFacts, ConcurrentFirstCallsAgree) {
    Spine s(R"({"installed":[{"path":"/Applications/Zwei.app","frameworks":["A.framework"],
                              "info":{"K":1}}]})");
    BundleInfo::Facts a, b;
    // Both threads ask for a path that has not been read yet, so they may meet while the cache is
    // being filled. Each writes to its own variable, and these are read after both joins, so the
    // test adds no shared writes of its own.
    std::thread t1([&] { a = BundleInfo::of(s.ctx(), "/Applications/Zwei.app"); });
    std::thread t2([&] { b = BundleInfo::of(s.ctx(), "/Applications/Zwei.app"); });
    t1.join();
    t2.join();
    // One result is checked against the known value first; comparing the two with each other alone
    // would also pass if both came back empty.
    EXPECT_EQ(a.frameworks, (std::vector<std::string>{"A.framework"}));
    EXPECT_EQ(a.frameworks, b.frameworks);
    EXPECT_EQ(a.infoKeys, b.infoKeys);
}

} // namespace readers_test
