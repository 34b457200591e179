// App facts of running and installed apps, the https handlers as browsers, and the kinds of a
// missing window, on real apps of the desktop.

#include "helper/relaunch/AppFacts.h"
#include "helper/relaunch/ContentState.h"
#include "helper/spine/AX.h"

#include "SpineFixture.h"

using namespace tarn;
using core::NoWindowKind;
using nlohmann::json;

namespace app_facts_test {

// The apps differ in what decides their facts: 502 and 503 by bundle id, 504 as the https handler,
// 505 by its framework. Unbekannt.app is a handler that belongs to none of the listed apps, and
// the browser ids expected below leave it out.
const char *kApps = R"({
  "apps": [
    {"pid": 501, "name": "Notizblock", "bundleId": "com.example.notes", "path": "/Applications/Notizblock.app"},
    {"pid": 502, "name": "Schlüsselbund", "bundleId": "com.apple.keychainaccess", "path": "/System/Applications/Schlüsselbund.app"},
    {"pid": 503, "name": "Terminal", "bundleId": "com.apple.Terminal", "path": "/System/Applications/Utilities/Terminal.app"},
    {"pid": 504, "name": "Surfer", "bundleId": "com.example.surfer", "path": "/Applications/Surfer.app"},
    {"pid": 505, "name": "Spiel", "bundleId": "com.example.game", "path": "/Applications/Spiel.app",
     "frameworks": ["Chromium Embedded Framework.framework"]}
  ],
  "urlHandlers": {"https": ["/Applications/Surfer.app", "/Applications/Unbekannt.app"]}
})";

// The lookup is dereferenced unchecked, so `pid` must belong to an app of the test's desktop.
platform::RunningApp app(test::Spine &s, std::int32_t pid) {
    return *s.sim->workspace().application(pid);
}

TEST(AppFacts, RunningAppsUnderTheirAppList) {
    test::Spine s(kApps);
    auto &ctx = s.tools->context();
    // Marks app 505 as unsupported for this context. Together with its embedded framework this
    // accounts for the two last flags expected for it.
    ctx.store<helper::UnsupportedBundles>().ids.insert("com.example.game");
    json star = {{"_allowedApps", {"*"}}};
    struct Case {
        std::int32_t pid;
        json args;
        // The flags are positional: blocked comes first, browser third and inAppList fourth. The
        // star admits 501, 504 and 505 but not Terminal, which has to be named, and not the
        // blocked 502. A bare string "*" in place of an array admits nothing, as the last case
        // shows.
        core::AppFacts want;
    } cases[] = {
        {501, star, {"com.example.notes", false, false, false, true, false, false}},
        {501,
         {{"_allowedApps", {"andere"}}},
         {"com.example.notes", false, false, false, false, false, false}},
        {502, star, {"com.apple.keychainaccess", true, false, false, false, false, false}},
        {503, star, {"com.apple.Terminal", false, true, false, false, false, false}},
        {503,
         {{"_allowedApps", {"terminal"}}},
         {"com.apple.Terminal", false, true, false, true, false, false}},
        {504, star, {"com.example.surfer", false, false, true, true, false, false}},
        {505, star, {"com.example.game", false, false, false, true, true, true}},
        {505,
         {{"_allowedApps", "*"}},
         {"com.example.game", false, false, false, false, true, true}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(helper::appFacts(ctx, app(s, c.pid), helper::CallArgs::of(c.args)), c.want)
            << c.pid << " " << c.args;
}

TEST(AppFacts, AppShowingTheAgentWindowIsBlockedWhateverTheList) {
    // Nothing but the title of its window sets this app apart. The list admits it twice, by the
    // star and by name, and still the app is blocked and counts as not in the list.
    test::Spine s(R"({"apps": [{"pid": 506, "name": "Spiegel", "bundleId": "com.example.mirror",
        "windows": [{"ax": {"id": "tw", "title": "Tarnd"}}], "focused": "tw"}]})");
    // "AXFocusedWindow" of the app: its first window.
    auto f = helper::appFacts(s.tools->context(), app(s, 506),
                              helper::CallArgs::of({{"_allowedApps", {"*", "spiegel"}}}));
    EXPECT_TRUE(f.blocked);
    EXPECT_FALSE(f.inAppList);
}

TEST(AppFacts, InstalledAppsUnderTheirAppList) {
    test::Spine s(kApps);
    auto &ctx = s.tools->context();
    // An installed app has no process to ask, so the id, path and names are handed in. The list is
    // compared with both the name and the id.
    auto facts = [&](const std::string &id, const std::string &name, json list) {
        return helper::appFacts(ctx, id, "/Applications/" + name + ".app", {name, id},
                                helper::CallArgs::of({{"_allowedApps", list}}));
    };
    EXPECT_TRUE(facts("com.example.notes", "notizblock", {"*"}).inAppList);
    // As for running apps, the star does not cover the terminal. Naming it does, whatever the case
    // of the letters: "TERMINAL" matches "terminal".
    EXPECT_FALSE(facts("com.apple.terminal", "terminal", {"*"}).inAppList);
    EXPECT_TRUE(facts("com.apple.terminal", "terminal", {"TERMINAL"}).inAppList);
    EXPECT_FALSE(facts("com.example.notes", "notizblock", {"andere"}).inAppList);
    auto blocked = facts("com.apple.keychainaccess", "schlüsselbund", {"*"});
    EXPECT_TRUE(blocked.blocked);
    EXPECT_TRUE(blocked.inAppList) << "the app list alone decides here";
    // Empty braces make the list null here: being a browser follows from the https handlers and
    // not from the app list.
    EXPECT_TRUE(facts("com.example.surfer", "surfer", {}).browser);
}

TEST(BrowserHandlers, AskedOncePerMinute) {
    test::Spine s(kApps);
    auto &ctx = s.tools->context();
    EXPECT_EQ(helper::BrowserHandlers::ids(ctx), (core::StringSet{"com.example.surfer"}));
    ASSERT_FALSE(s.sim->apply(
        json::parse(R"({"urlHandlers": {"https": ["/Applications/Notizblock.app"]}})")));
    // The handler changed at once, but the first answer is kept: at 59 s it is still Surfer. One
    // second later, at exactly 60 s, the handlers are asked again and Notizblock has taken its
    // place.
    s.sched.runFor(59);
    EXPECT_EQ(helper::BrowserHandlers::ids(ctx), (core::StringSet{"com.example.surfer"}));
    s.sched.runFor(1);
    EXPECT_EQ(helper::BrowserHandlers::ids(ctx), (core::StringSet{"com.example.notes"}));
}

TEST(NoWindowKind, FromTheAppsStateOnTheDesktop) {
    // Launched at the desktop's wall start; one app 10 s old, the others older.
    test::Spine s(R"({"apps": [
      {"pid": 510, "name": "Neu", "launchDate": 1764999990},
      {"pid": 511, "name": "Versteckt", "hidden": true, "launchDate": 1764990000,
       "windows": [{"minimized": true, "ax": {"attrs": {"AXMinimized": true}}}]},
      {"pid": 512, "name": "Klein", "launchDate": 1764990000,
       "windows": [{"minimized": true, "ax": {"attrs": {"AXMinimized": true}}}]},
      {"pid": 513, "name": "Lädt", "finishedLaunching": false, "launchDate": 1764990000},
      {"pid": 514, "name": "Alt", "launchDate": 1764990000}]})");
    auto &ctx = s.tools->context();
    // `elsewhere` has three states: the app has windows on another space, it has none there, or
    // nullopt when that is not known.
    auto kind = [&](std::int32_t pid, std::optional<bool> elsewhere) {
        return helper::noWindowKind(ctx, app(s, pid), elsewhere,
                                    helper::AXWith::of(ctx).allMinimized(pid));
    };
    EXPECT_EQ(kind(510, std::nullopt), NoWindowKind::starting);
    // App 511 is hidden, has its one window minimized and is said to have windows elsewhere;
    // hidden wins over both others. For 512, minimized likewise wins over unlisted.
    EXPECT_EQ(kind(511, true), NoWindowKind::hidden);
    EXPECT_EQ(kind(512, false), NoWindowKind::minimized);
    // Launched 10000 s before the start, yet still starting, because it has not finished
    // launching. For 510 the age of 10 s is enough, although nothing marks its launch as
    // unfinished.
    EXPECT_EQ(kind(513, std::nullopt), NoWindowKind::starting);
    // With nothing else to go by, `elsewhere` alone decides for app 514, and its three states give
    // three different kinds.
    EXPECT_EQ(kind(514, std::nullopt), NoWindowKind::windowless);
    EXPECT_EQ(kind(514, true), NoWindowKind::otherSpace);
    EXPECT_EQ(kind(514, false), NoWindowKind::unlisted);
    // App 510 is now 30 s old and no longer passes as starting, so it falls through to windowless
    // like 514.
    s.sched.runFor(20);
    EXPECT_EQ(kind(510, std::nullopt), NoWindowKind::windowless);
}

} // namespace app_facts_test
