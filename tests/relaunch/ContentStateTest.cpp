// The content probe on real apps of the desktop: what counts as content, the switches of a
// Chromium-style app, the 5 s cache and the bundles that refuse the switches.

#include "helper/relaunch/ContentState.h"

#include "Awaitables.h"
#include "helper/spine/AX.h"

using namespace tarn;
using core::ContentState;
using helper::contentState;
using nlohmann::json;

namespace content_state_test {

// Looks the app up in the simulated workspace on each call, so the result reflects what earlier
// apply() calls changed. The lookup is dereferenced without a check: the pid must be one that the
// scene declares.
platform::RunningApp app(test::Spine &s, std::int32_t pid) {
    return *s.sim->workspace().application(pid);
}

// Drives contentState on the test's scheduler until it answers, so whatever the probe waits shows
// up as a difference in s.sched.now(). fresh asks for a new probe instead of a cached verdict; all
// selects the other scope, which has its own cache key.
ContentState probe(test::Spine &s, std::int32_t pid, bool fresh = false, bool all = false) {
    return test::runAwaitable(s, contentState(s.tools->context(), app(s, pid), fresh, all));
}

// 600 empty groups in one window, nothing else.
json deepEmpty() {
    json kids = json::array();
    // 700 bare groups without a value or children. App 305 puts them in one window and still
    // expects content, whereas the few valueless elements of app 303 read as empty, so the number
    // of elements is what this case rests on.
    for (int i = 0; i < 700; ++i)
        kids.push_back({{"role", "AXGroup"}});
    return kids;
}

TEST(ContentState, SnapshotVerdictsOnRealApps) {
    json scene = {
        {"apps",
         json::array(
             {{{"pid", 301}, {"name", "Ohne"}},
              {{"pid", 302},
               {"name", "Eigen"},
               {"windows",
                {{{"ax",
                   {{"title", "Tarnd – Verlauf"},
                    {"children", {{{"role", "AXButton"}, {"title", "X"}}}}}}}}}},
              {{"pid", 303},
               {"name", "Leer"},
               {"windows",
                {{{"ax",
                   {{"title", "Start"},
                    {"children",
                     {{{"role", "AXStaticText"}, {"value", "Start"}},
                      {{"role", "AXButton"}, {"subrole", "AXCloseButton"}},
                      {{"role", "AXGroup"}, {"children", {{{"role", "AXScrollArea"}}}}}}}}}}}}},
              {{"pid", 304},
               {"name", "Voll"},
               {"windows",
                {{{"ax",
                   {{"title", "Doc"},
                    {"children",
                     {{{"role", "AXGroup"},
                       {"children", {{{"role", "AXTextArea"}, {"value", "x"}}}}}}}}}}}}},
              {{"pid", 305},
               {"name", "Riesig"},
               {"windows", {{{"ax", {{"title", "Viel"}, {"children", deepEmpty()}}}}}}},
              {{"pid", 306}, {"name", "Hängt"}, {"errors", {{"AXWindows", -25204}}}},
              {{"pid", 307}, {"name", "Keine"}, {"errors", {{"AXWindows", -25212}}}},
              // Chromium-style, its tree only on request, and no window at all.
              {{"pid", 308},
               {"name", "Chromlos"},
               {"bundleId", "com.example.chromlos"},
               {"path", "/Applications/Chromlos.app"},
               {"frameworks", {"Chromium Embedded Framework.framework"}},
               {"behaviour", {{"tree", "manual"}}}}})}};
    test::Spine s(scene.dump());
    // The less obvious pairs: 302 has a window, but one titled "Tarnd – Verlauf", and counts as
    // having none. 303 shows only a text equal to its window title, a close button and an empty
    // scroll area, which is not content. 304 has a text area one level down in a group. 306 and
    // 307 both fail to read AXWindows, and the error code alone separates unresponsive (-25204)
    // from noWindow (-25212).
    struct Case {
        std::int32_t pid;
        ContentState want;
    } cases[] = {{301, ContentState::noWindow}, {302, ContentState::noWindow},
                 {303, ContentState::empty},    {304, ContentState::content},
                 {305, ContentState::content},  {306, ContentState::unresponsive},
                 {307, ContentState::noWindow}, {308, ContentState::noWindow}};
    for (auto c : cases)
        EXPECT_EQ(probe(s, c.pid), c.want) << c.pid;
    // A window-less app gets no switch, even when it is Chromium-style.
    for (auto &e : s.sim->log())
        EXPECT_NE(e.value("kind", ""), "write") << e.dump();
    // Without this check the missing writes would prove nothing: an app that was not recognised as
    // Chromium-style would get no switch either.
    EXPECT_EQ(helper::AX::route(s.ctx(), app(s, 308)), core::InputRoute::accessibility)
        << "the probe treats it as Chromium-style";
}

TEST(ContentState, ChromiumSwitchesTreeOnOrGivesUpAndResetsEnhanced) {
    const char *scene = R"({"apps": [
      {"pid": 310, "name": "Electron", "bundleId": "com.example.electron", "path": "/Applications/Electron.app", "frameworks": ["Electron Framework.framework"],
       "behaviour": {"tree": "manual", "contentDelayMs": 400},
       "windows": [{"ax": {"title": "Notiz", "children": [{"role": "AXTextArea", "value": "Hallo"}]}}]},
      {"pid": 311, "name": "Stumm", "bundleId": "com.example.stumm", "path": "/Applications/Stumm.app", "frameworks": ["Chromium Embedded Framework.framework"],
       "behaviour": {"tree": "off"},
       "windows": [{"ax": {"title": "Leer", "children": [{"role": "AXButton", "title": "nie"}]}}]}]})";
    test::Spine s(scene);
    // App 310 shows its tree 400 ms after the manual switch, so an answer below 0.6 s means that
    // the probe polls and stops at the first content instead of sitting out the full wait, which
    // app 311 shows to be 1.5 s.
    double t0 = s.sched.now();
    EXPECT_EQ(probe(s, 310), ContentState::content);
    EXPECT_LT(s.sched.now() - t0, 0.6) << "content within the first polls";
    // The manual switch was set and stays; the enhanced one was never needed.
    int manualWrites = 0, enhancedWrites = 0;
    for (auto &e : s.sim->log()) {
        if (e.value("kind", "") != "write") continue;
        // Each comparison adds 0 or 1, so one pass over the log counts the writes of both
        // attributes.
        manualWrites += e["attribute"] == "AXManualAccessibility";
        enhancedWrites += e["attribute"] == "AXEnhancedUserInterface";
    }
    EXPECT_EQ(manualWrites, 1);
    EXPECT_EQ(enhancedWrites, 0);

    // The capture spans both probes of app 311, because the count of the log line below has to
    // cover the second, fresh probe as well.
    testing::internal::CaptureStderr();
    t0 = s.sched.now();
    EXPECT_EQ(probe(s, 311), ContentState::empty);
    EXPECT_NEAR(s.sched.now() - t0, 1.5, 0.01);
    // Both switches refused: remembered once, with the codes.
    EXPECT_EQ(probe(s, 311, true), ContentState::empty);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Stumm: Bedienungshilfen-Schalter unbekannt (-25205/-25205) — gemerkt"),
              std::string::npos)
        << log;
    // First and last match at the same position means exactly one occurrence. The check above has
    // already found a line containing this word, so the two cannot agree merely by both finding
    // nothing.
    EXPECT_EQ(log.find("gemerkt"), log.rfind("gemerkt"));
    EXPECT_TRUE(
        s.tools->context().store<helper::UnsupportedBundles>().ids.count("com.example.stumm"));
}

TEST(ContentState, EnhancedSwitchIsTakenBackWhenNothingShows) {
    // An app that takes the enhanced switch but still shows nothing within the wait.
    test::Spine s(
        R"({"apps": [{"pid": 312, "name": "Zäh", "bundleId": "com.example.zaeh", "path": "/Applications/Zäh.app", "frameworks": ["Chromium Framework.framework"],
       "behaviour": {"tree": "enhanced", "contentDelayMs": 5000},
       "windows": [{"ax": {"title": "W", "children": [{"role": "AXButton", "title": "spät"}]}}]}]})");
    // The content would come only after 5 s, well beyond the wait, so the verdict is empty
    // although the app accepted the enhanced switch.
    EXPECT_EQ(probe(s, 312), ContentState::empty);
    std::vector<json> enhanced;
    for (auto &e : s.sim->log())
        if (e.value("kind", "") == "write" && e["attribute"] == "AXEnhancedUserInterface")
            enhanced.push_back(e["value"]);
    // Values in write order: switched on once, then off again. Comparing the whole list also rules
    // out a repeated write or a reset that is missing.
    EXPECT_EQ(enhanced, (std::vector<json>{true, false}));
    // The manual switch answered -25205 and nothing showed: the bundle is remembered.
    EXPECT_TRUE(
        s.tools->context().store<helper::UnsupportedBundles>().ids.count("com.example.zaeh"));
}

TEST(ContentState, CacheServesFiveSecondsPerInstanceAndFreshProbesAgain) {
    // The text area carries the id "feld" so that apply() can change its role in place. As an
    // AXGroup the window has no content, as an AXTextArea it has.
    test::Spine s(R"({"apps": [{"pid": 320, "name": "Voll",
       "windows": [{"ax": {"title": "Doc", "children": [{"id": "feld", "role": "AXTextArea", "value": "x"}]}}]}]})");
    EXPECT_EQ(probe(s, 320), ContentState::content);
    // The content goes away; the cache still answers for 5 s, a fresh probe sees it at once.
    ASSERT_FALSE(s.sim->apply(json::parse(R"({"elements": {"feld": {"role": "AXGroup"}}})")));
    EXPECT_EQ(probe(s, 320), ContentState::content);
    // The same app with all set misses the entry stored by the first probe and reads the desktop
    // anew. This leaves a second entry in the cache, which matters for the size check at the end.
    EXPECT_EQ(probe(s, 320, false, true), ContentState::empty) << "other-Space key is its own";
    EXPECT_EQ(probe(s, 320, true), ContentState::empty);
    EXPECT_EQ(probe(s, 320), ContentState::empty) << "the fresh probe refreshed the entry";
    // Ages both entries to the full 5 s. The one for this key says empty, so the content verdict
    // below can come only from a new probe.
    s.sched.runFor(5);
    ASSERT_FALSE(s.sim->apply(json::parse(R"({"elements": {"feld": {"role": "AXTextArea"}}})")));
    EXPECT_EQ(probe(s, 320), ContentState::content);
    // Two entries existed, one for each scope. The last probe replaced its own and dropped the
    // expired one of the other scope, which leaves one.
    EXPECT_EQ(s.tools->context().store<helper::ContentCache>().entries.size(), 1u)
        << "old entries dropped at the next store";
}

TEST(ContentState, ProbeCutShortByPauseIsNeitherCachedNorHeldAgainstTheBundle) {
    test::Spine s(
        R"({"apps": [{"pid": 330, "name": "Stumm", "bundleId": "com.example.stumm", "path": "/Applications/Stumm.app",
       "frameworks": ["Chromium Embedded Framework.framework"], "behaviour": {"tree": "off"},
       "windows": [{"ax": {"title": "Leer", "children": [{"role": "AXButton", "title": "nie"}]}}]}]})");
    auto &ctx = s.tools->context();
    // The pause is in force before the probe starts. App 330 behaves like app 311 above, which
    // takes 1.5 s to be judged empty, so an answer within 0.3 s shows that the wait was cut off.
    ctx.control().pause("Test");
    double t0 = s.sched.now();
    EXPECT_EQ(probe(s, 330), ContentState::empty);
    EXPECT_LT(s.sched.now() - t0, 0.3) << "the pause ends the probe at once";
    // The caller still gets empty, but that verdict was not earned by a full wait. If it were
    // cached, or the bundle remembered, later probes would be answered from an interrupted one.
    EXPECT_TRUE(ctx.store<helper::ContentCache>().entries.empty());
    EXPECT_TRUE(ctx.store<helper::UnsupportedBundles>().ids.empty());
}

TEST(ContentState, KeyNamesInstanceAndScope) {
    platform::RunningApp a;
    a.pid = 42;
    // The key is made of pid, launch date and scope. The launch date separates two processes that
    // had the same pid one after the other; an app without one gets 0.0.
    EXPECT_EQ(helper::contentKey(a, false), "42-0.0-ax");
    a.launchDate = 1765000000.5;
    EXPECT_EQ(helper::contentKey(a, true), "42-1765000000.5-all");
    a.launchDate = 1765000000;
    // A whole number of seconds keeps its ".0", so the date part has one form whether or not there
    // is a fraction.
    EXPECT_EQ(helper::contentKey(a, true), "42-1765000000.0-all");
}

} // namespace content_state_test
