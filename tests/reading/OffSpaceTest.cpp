// Windows on other Spaces: the window list on every Space, the hidden accessibility windows and
// their cache, window pictures, with the private look-ups present or missing.

#include "Awaitables.h"
#include "SpineFixture.h"

#include "helper/reading/OffSpace.h"

namespace tarn::test {
namespace off_space_test {

using helper::OffSpace;

// Holds nothing and only gathers the tests under one name; each test builds its own desktop.
struct OffSpaceTest : ::testing::Test {};

// Each app stands for one situation: 31 mixes windows here and on Space 2, 32 has only a tiny one,
// 33 has two windows on Space 2 and one here, 34 is hidden, 35 is minimized and 36 lives on Space
// 3 alone. The 2 ms latency of app 33 makes every search in it cost virtual time, which the cache
// test relies on.
const char *const desk = R"({
  "screens": [{"id": 1, "frame": [0, 0, 1512, 982], "scale": 2}],
  "apps": [
    {"pid": 31, "name": "Gemischt", "path": "/Applications/Gemischt.app", "windows": [
      {"id": 601, "frame": [0, 0, 41, 41]},
      {"id": 602, "frame": [0, 0, 40, 400]},
      {"id": 603, "frame": [0, 0, 300, 300], "layer": 3},
      {"id": 604, "space": 2, "frame": [100, 100, 500, 300]}]},
    {"pid": 32, "name": "Klein", "path": "/Applications/Klein.app", "windows": [
      {"id": 611, "frame": [0, 0, 30, 30]}]},
    {"pid": 33, "name": "Drüben", "path": "/Applications/Drueben.app", "behaviour": {"latencyMs": 2},
     "windows": [
      {"id": 621, "space": 2, "frame": [100, 100, 500, 300], "ax": {"role": "AXWindow", "title": "Eins"}},
      {"id": 622, "space": 2, "frame": [200, 200, 500, 300], "ax": {"role": "AXWindow", "title": "Zwei"}},
      {"id": 623, "space": 1, "frame": [300, 300, 500, 300], "ax": {"role": "AXWindow", "title": "Hier"}}]},
    {"pid": 34, "name": "Versteckt", "path": "/Applications/Versteckt.app", "hidden": true,
     "windows": [{"id": 631, "frame": [0, 0, 300, 300]}]},
    {"pid": 35, "name": "Unten", "path": "/Applications/Unten.app",
     "windows": [{"id": 641, "frame": [0, 0, 300, 300], "minimized": true}]},
    {"pid": 36, "name": "Fort", "path": "/Applications/Fort.app",
     "windows": [{"id": 651, "space": 3, "frame": [0, 0, 300, 300]}]}
  ]})";

// The window numbers of the elements, sorted so that the order of finding does not matter. An
// element without a number becomes 0 and so shows up as a difference instead of dropping out.
std::vector<std::uint32_t> numbers(Spine &s, const std::vector<platform::Element> &els) {
    std::vector<std::uint32_t> out;
    for (auto &e : els)
        out.push_back(OffSpace::windowID(s.ctx().desktop().windows, e).value_or(0));
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(OffSpaceTest, WindowListOnEverySpace) {
    Spine s(desk);
    auto w = OffSpace::cgWindows(s.ctx().desktop(), 31);
    // Two of four remain. 601 with 41 × 41 is just large enough, 602 falls out because one side is
    // only 40, and 603 because it is on layer 3.
    ASSERT_EQ(w.size(), 2u);
    // The flag tells whether the window is on screen now: true for 601, false for 604 on Space 2.
    EXPECT_EQ(w[0], (OffSpace::CGWin{601, true, {0, 0, 41, 41}}));
    EXPECT_EQ(w[1], (OffSpace::CGWin{604, false, {100, 100, 500, 300}}));

    // Three answers are possible: empty when no window counts, false when at least one is on
    // screen, true when all that count are off screen.
    EXPECT_EQ(OffSpace::onlyElsewhere(s.ctx().desktop(), 32), std::nullopt); // only tiny windows
    EXPECT_EQ(OffSpace::onlyElsewhere(s.ctx().desktop(), 31), false);
    EXPECT_EQ(OffSpace::onlyElsewhere(s.ctx().desktop(), 36), true);
    // Hidden and minimized windows are off screen too, but not on another Space.
    EXPECT_EQ(OffSpace::onlyElsewhere(s.ctx().desktop(), 34), true);
    EXPECT_EQ(OffSpace::onlyElsewhere(s.ctx().desktop(), 35), true);
    // The finer question, which also tells hidden and minimized apps from those on another Space.
    // The pid must belong to an app of the scene, as the result of application() is dereferenced.
    auto onlyThere = [&](std::int32_t pid) {
        return runAwaitable(s, OffSpace::onlyOnOtherSpaceOffMain(
                                   s.ctx(), *s.sim->workspace().application(pid)));
    };
    // For 34 and 35 the window list alone said true above; here both become false, and only app 36
    // stays true.
    EXPECT_FALSE(onlyThere(34));
    EXPECT_FALSE(onlyThere(35));
    EXPECT_TRUE(onlyThere(36));
    EXPECT_FALSE(onlyThere(31));
}

TEST_F(OffSpaceTest, HiddenWindowsAreFoundOnceAndCached) {
    Spine s(desk);
    auto &ax = s.sim->accessibility();
    auto known = helper::AXWith{&ax}.elements(ax.application(33), platform::axattr::Windows);
    // The app's own window list names just the window on the current Space; 621 and 622 are what
    // the search has to add.
    ASSERT_EQ(numbers(s, known), (std::vector<std::uint32_t>{623}));

    // Capturing starts right before the search and ends right after it, so the log holds this one
    // search.
    testing::internal::CaptureStderr();
    double t0 = s.sched.now();
    auto found = OffSpace::hiddenWindows(OffSpace::searcher(s.tools->context()), 33, known,
                                         OffSpace::searchBudget);
    double t1 = s.sched.now();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(numbers(s, found), (std::vector<std::uint32_t>{621, 622}));
    EXPECT_NE(
        log.find("schreibtisch: pid 33: 2 von 2 Fenster(n) auf anderen Schreibtischen gefunden ("),
        std::string::npos)
        << log;
    // The search must have cost virtual time. Only then does an unchanged clock further down prove
    // that no search took place.
    EXPECT_GT(t1, t0);
    // The found windows answer under the default time-out again.
    for (auto &e : found)
        EXPECT_EQ(helper::AXWith{&s.sim->accessibility()}.string(e, "AXRole"), "AXWindow");
    // Taken anew, because the role reads just above spent time in the app too.
    t1 = s.sched.now();

    // Same missing set within 30 s: no search (no time spent in the app).
    EXPECT_EQ(numbers(s, OffSpace::hiddenWindows(OffSpace::searcher(s.tools->context()), 33, known,
                                              OffSpace::searchBudget)),
              numbers(s, found));
    // An exact comparison is fine here: the clock is virtual and stands still unless something
    // waits.
    EXPECT_EQ(s.sched.now(), t1);

    // Every off-screen window already known: nothing to search.
    auto all = known;
    // With 623, 621 and 622 all handed in as known, no off-screen window is left to look for, so
    // the answer is empty and does not repeat the kept windows.
    all.insert(all.end(), found.begin(), found.end());
    EXPECT_TRUE(OffSpace::hiddenWindows(OffSpace::searcher(s.tools->context()), 33, all,
                                        OffSpace::searchBudget)
                    .empty());
    EXPECT_EQ(s.sched.now(), t1);

    // One more window moves away: a new search.
    s.sim->apply({{"apps", {{{"pid", 33}, {"windows", {{{"id", 623}, {"space", 2}}}}}}}});
    // Now 621, 622 and 623 are sought where 621 and 622 were before. The set differs from the kept
    // one, so the cache does not apply although the 30 s are not over.
    auto more = OffSpace::hiddenWindows(OffSpace::searcher(s.tools->context()), 33, {},
                                        OffSpace::searchBudget);
    EXPECT_EQ(numbers(s, more), (std::vector<std::uint32_t>{621, 622, 623}));
    EXPECT_GT(s.sched.now(), t1);
}

// A search that runs out of budget keeps its result too, even an empty one, so a slow app is not
// searched again on every call.
TEST_F(OffSpaceTest, SpentBudgetCachesWhatWasFound) {
    Spine s(desk);
    testing::internal::CaptureStderr();
    // A budget of -1 is spent before the first try, hence the 0 numbers and 0 ms in the log line.
    EXPECT_TRUE(
        OffSpace::hiddenWindows(OffSpace::searcher(s.tools->context()), 33, {}, -1).empty());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("0 von 2 Fenster(n) auf anderen Schreibtischen gefunden (0 Nummern, 0 ms)"),
              std::string::npos)
        << log;
    // The same missing set is not searched again for 30 s.
    EXPECT_TRUE(OffSpace::hiddenWindows(OffSpace::searcher(s.tools->context()), 33, {},
                                        OffSpace::searchBudget)
                    .empty());
    // Past the 30 s the kept empty answer no longer counts, and the full budget finds both
    // windows.
    s.sched.runFor(31);
    EXPECT_EQ(OffSpace::hiddenWindows(OffSpace::searcher(s.tools->context()), 33, {},
                                      OffSpace::searchBudget)
                  .size(),
              2u);
}

// The two look-ups are switched off one after the other; losing one is an empty answer and not an
// error.
TEST_F(OffSpaceTest, MissingLookupsFindNothing) {
    Spine s(desk);
    auto window = *helper::AXWith{&s.sim->accessibility()}.element(
        s.sim->accessibility().application(31), "AXFocusedWindow");
    auto id = OffSpace::windowID(s.ctx().desktop().windows, window);
    // Which of the app's windows has the focus is left open; either number shows that the look-up
    // works before it is switched off.
    EXPECT_TRUE(id == 601u || id == 602u);

    s.sim->apply({{"helper", {{"windowNumberLookup", false}}}});
    EXPECT_EQ(OffSpace::windowID(s.ctx().desktop().windows, window), std::nullopt);
    EXPECT_TRUE(OffSpace::hiddenWindows(OffSpace::searcher(s.tools->context()), 33, {},
                                        OffSpace::searchBudget)
                    .empty());
    // The public readers work on.
    EXPECT_EQ(OffSpace::onlyElsewhere(s.ctx().desktop(), 36), true);

    // The numbers can be read again, and only the remote token look-up is gone now.
    s.sim->apply({{"helper", {{"windowNumberLookup", true}, {"remoteTokenLookup", false}}}});
    EXPECT_TRUE(OffSpace::hiddenWindows(OffSpace::searcher(s.tools->context()), 33, {},
                                        OffSpace::searchBudget)
                    .empty());
}

// The paths are switched off one by one: the list image comes first, the hardware capture second,
// and with both gone there is no picture.
TEST_F(OffSpaceTest, WindowPicturesByTheFirstPathThatDelivers) {
    Spine s(desk);
    // The frame that the scene gives window 621.
    const platform::Rect frame{100, 100, 500, 300};
    // A Retina screen gives twice the frame's size: plausible.
    auto first = OffSpace::captureImage(s.ctx().desktop().windows, 621, frame);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->via, "CGWindowListCreateImage");
    // 500 × 300 points at scale 2 give 1000 × 600 pixels.
    EXPECT_EQ(first->image.width, 1000);
    EXPECT_EQ(first->image.height, 600);

    s.sim->apply({{"helper", {{"listImage", false}}}});
    auto second = OffSpace::captureImage(s.ctx().desktop().windows, 621, frame);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->via, "CGSHWCaptureWindowList");

    // A picture that does not fit the frame is refused, with a log line.
    testing::internal::CaptureStderr();
    // The height fits at 600 / 300 = 2, but the width gives 1000 / 333, about 3. The two sides
    // disagree, so the picture cannot belong to this frame. The first path is still off, which is
    // why the log names CGS.
    EXPECT_FALSE(OffSpace::captureImage(s.ctx().desktop().windows, 621, {100, 100, 333, 300}));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("bild: Fenster 621: Bild 1000×600 (CGS) passt nicht zum Rahmen 333×300"),
              std::string::npos)
        << log;

    s.sim->apply({{"helper", {{"hwCapture", false}}}});
    EXPECT_FALSE(OffSpace::captureImage(s.ctx().desktop().windows, 621, frame));
}

} // namespace off_space_test
} // namespace tarn::test
