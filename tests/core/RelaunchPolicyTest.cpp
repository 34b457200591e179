/*
 * Checks the rules for restarting an app with the accessibility switch, from the first decision to
 * the checks around the quit. RelaunchPolicy::decide combines facts about the app, the state of
 * its content, whether it is in use and whether the restart budget allows it; UsageLog and
 * RestartBudget are tested as the sources of such answers. The path and code identity tests cover
 * which copy of an app is accepted. Times are plain numbers handed in by the tests, so no test
 * waits or reads a clock.
 */
#include "core/RelaunchPolicy.h"

#include <gtest/gtest.h>

#include <string>

using namespace tarn::core;
using D = RelaunchDecision;
using C = ContentState;
using K = NoWindowKind;

namespace relaunch_policy_test {
// The defaults describe an app that is listed but not switchable; a test turns on only the facts
// its row is about.
AppFacts facts(bool inList = true, bool cef = false, bool remembered = false) {
    AppFacts f;
    f.bundleId = "com.example.app";
    f.inAppList = inList;
    f.cef = cef;
    f.rememberedUnsupported = remembered;
    return f;
}
// Takes the facts by value and returns the changed copy, so a row can vary the shared cef facts
// without affecting the rows after it.
AppFacts with(AppFacts f, bool blocked, bool explicitOnly, bool browser) {
    f.blocked = blocked;
    f.explicitOnly = explicitOnly;
    f.browser = browser;
    return f;
}

// Turns a decision into text for the failure message. The reason is added as a number for
// askRelaunch only, because that is the kind the table pairs with an InUse value.
std::string describe(const D &d) {
    switch (d.kind) {
    case D::Kind::askRelaunch:
        return "askRelaunch(" + std::to_string(int(d.inUse)) + ")";
    case D::Kind::none:
        return "none";
    case D::Kind::relaunchSilently:
        return "relaunchSilently";
    case D::Kind::offerVisible:
        return "offerVisible";
    case D::Kind::askSpace:
        return "askSpace";
    case D::Kind::refuse:
        return "refuse";
    }
    // Reached only if kind holds a value outside the cases above; without it the function could
    // end without returning a string.
    return "?";
}

// Every branch of the decision, in the rule's order.
TEST(RelaunchPolicy, DecideTable) {
    // cef and remembered are two separate ways to be switchable, and either one is enough. plain
    // is listed but has neither, so its rows show what is left when a restart is no option.
    const AppFacts cef = facts(true, true);
    const AppFacts remembered = facts(true, false, true);
    const AppFacts plain = facts(true);
    // A blocked app is refused before anything else is looked at, while the other exclusions give
    // none. With an empty window, an app that already has the switch is not restarted again: it
    // leads to askSpace if it is only elsewhere, otherwise to offerVisible. Without the switch, a
    // switchable app restarts silently only when it is free and the budget allows it. If both
    // stand in the way, the use is the reason given, as in the audio row.
    struct Case {
        const char *name;
        AppFacts facts;
        C content;
        bool hasSwitch;
        InUse inUse;
        bool budget;
        // Set only in rows whose content is noWindow. There it picks the branch, and an unset
        // value leads to none, just as starting and unlisted do.
        std::optional<K> noWindow;
        // Matters for windowless: having no window is a reason to restart only when the app is
        // being opened.
        bool openApp;
        // Counts for an empty window only once the app has the switch. The helperFresh row and the
        // one that is not switchable set it too, and their results do not turn into askSpace.
        bool onlyElsewhere;
        D decision;
    } cases[] = {
        // Eligibility.
        {"blocked", with(cef, true, false, false), C::empty, false, InUse::free, true, std::nullopt,
         false, false, D::refuse()},
        {"blocked and not listed", with(facts(false, true), true, true, true), C::empty, false,
         InUse::free, true, std::nullopt, false, false, D::refuse()},
        {"explicit-only", with(cef, false, true, false), C::empty, false, InUse::free, true,
         std::nullopt, false, false, D::none()},
        {"browser", with(cef, false, false, true), C::empty, false, InUse::free, true, std::nullopt,
         false, false, D::none()},
        {"not in app list", facts(false, true), C::empty, false, InUse::free, true, std::nullopt,
         false, false, D::none()},
        // Content the app already shows, or cannot show.
        {"content", cef, C::content, false, InUse::free, true, std::nullopt, false, false,
         D::none()},
        {"unresponsive", cef, C::unresponsive, false, InUse::free, true, std::nullopt, false, false,
         D::none()},
        // Empty windows.
        {"empty, switch, elsewhere", cef, C::empty, true, InUse::free, true, std::nullopt, false,
         true, D::askSpace()},
        {"empty, switch", cef, C::empty, true, InUse::free, true, std::nullopt, false, false,
         D::offerVisible()},
        {"empty, cef, free, budget", cef, C::empty, false, InUse::free, true, std::nullopt, false,
         false, D::relaunchSilently()},
        {"empty, remembered, budget spent", remembered, C::empty, false, InUse::free, false,
         std::nullopt, false, false, D::askRelaunch(InUse::budget)},
        {"empty, in use beats budget", cef, C::empty, false, InUse::audio, false, std::nullopt,
         false, false, D::askRelaunch(InUse::audio)},
        {"empty, in use within budget", cef, C::empty, false, InUse::helperFresh, true,
         std::nullopt, false, true, D::askRelaunch(InUse::helperFresh)},
        {"empty, not switchable", plain, C::empty, false, InUse::free, true, std::nullopt, false,
         true, D::offerVisible()},
        // No window.
        {"no window, kind unknown", cef, C::noWindow, false, InUse::free, true, std::nullopt, true,
         false, D::none()},
        {"no window, starting", cef, C::noWindow, false, InUse::free, true, K::starting, true,
         false, D::none()},
        {"no window, unlisted", cef, C::noWindow, false, InUse::free, true, K::unlisted, true,
         false, D::none()},
        {"windowless, not opening", cef, C::noWindow, false, InUse::free, true, K::windowless,
         false, false, D::none()},
        {"windowless, opening", cef, C::noWindow, false, InUse::free, true, K::windowless, true,
         false, D::relaunchSilently()},
        {"windowless, opening, not switchable", plain, C::noWindow, false, InUse::free, true,
         K::windowless, true, false, D::none()},
        {"hidden, switchable", cef, C::noWindow, false, InUse::frontmost, true, K::hidden, false,
         false, D::askRelaunch(InUse::frontmost)},
        {"hidden, not switchable", plain, C::noWindow, false, InUse::free, true, K::hidden, false,
         false, D::none()},
        {"minimized, switchable", remembered, C::noWindow, false, InUse::free, false, K::minimized,
         false, false, D::askRelaunch(InUse::budget)},
        {"minimized, already with switch", cef, C::noWindow, true, InUse::free, true, K::minimized,
         false, false, D::none()},
        {"other Space, switchable", cef, C::noWindow, false, InUse::free, true, K::otherSpace,
         false, true, D::relaunchSilently()},
        {"other Space, not switchable", plain, C::noWindow, false, InUse::free, true, K::otherSpace,
         false, true, D::askSpace()},
        {"other Space, already with switch", cef, C::noWindow, true, InUse::free, true,
         K::otherSpace, false, true, D::askSpace()},
    };
    for (const auto &c : cases) {
        // hasSwitch, budget, openApp and onlyElsewhere are all bools, so a swapped pair would
        // still compile; keep this order in line with the signature.
        D got = RelaunchPolicy::decide(c.facts, c.content, c.hasSwitch, c.inUse, c.budget,
                                       c.noWindow, c.openApp, c.onlyElsewhere);
        EXPECT_EQ(got, c.decision) << c.name << ": got " << describe(got);
    }
}

// Eligible means listed, switchable by cef or by memory, and free of all three exclusions. Each of
// the last three lines sets one exclusion on facts that would otherwise pass, so each is shown to
// be enough by itself.
TEST(RelaunchPolicy, Eligible) {
    EXPECT_TRUE(RelaunchPolicy::eligible(facts(true, true)));
    EXPECT_TRUE(RelaunchPolicy::eligible(facts(true, false, true)));
    EXPECT_FALSE(RelaunchPolicy::eligible(facts(true)));
    EXPECT_FALSE(RelaunchPolicy::eligible(facts(false, true)));
    EXPECT_FALSE(RelaunchPolicy::eligible(with(facts(true, true), true, false, false)));
    EXPECT_FALSE(RelaunchPolicy::eligible(with(facts(true, true), false, true, false)));
    EXPECT_FALSE(RelaunchPolicy::eligible(with(facts(true, true), false, false, true)));
}

TEST(RelaunchPolicy, ChecksAroundTheQuit) {
    // The state can change between the decision and the quit, so it is checked again. It has to be
    // the same process, still without the switch, and its content empty or, with the noWindow flag
    // set, noWindow. A confirmation lifts only the objection to an app in front; it does not help
    // when the process has changed or content has appeared.
    struct Still {
        bool same, hasSwitch;
        C content;
        bool front, confirmed, noWindow, ok;
    } still[] = {
        {true, false, C::empty, false, false, false, true},
        {false, false, C::empty, false, true, false, false},
        {true, true, C::empty, false, true, false, false},  // now runs with the switch
        {true, false, C::empty, true, false, false, false}, // front, not confirmed
        {true, false, C::empty, true, true, false, true},
        {true, false, C::noWindow, false, false, true, true},
        {true, false, C::noWindow, false, false, false, false},
        {true, false, C::content, false, true, true, false},
        {true, false, C::unresponsive, false, true, true, false},
    };
    for (std::size_t i = 0; i < std::size(still); ++i) {
        const Still &c = still[i];
        EXPECT_EQ(RelaunchPolicy::stillRelaunchable(c.same, c.hasSwitch, c.content, c.front,
                                                    c.confirmed, c.noWindow),
                  c.ok)
            << "row " << i;
    }

    // A known first answer decides alone: false prevents the start even though the second argument
    // is true. Only when the first is unknown does the second count.
    EXPECT_TRUE(RelaunchPolicy::startAfterQuit(true, false));
    EXPECT_FALSE(RelaunchPolicy::startAfterQuit(false, true));
    EXPECT_TRUE(RelaunchPolicy::startAfterQuit(std::nullopt, true));
    EXPECT_FALSE(RelaunchPolicy::startAfterQuit(std::nullopt, false));

    using O = RelaunchPolicy::Outcome;
    // The pids are compared first. An unchanged pid means no new process took over, so it gives
    // samePid even when the switch is reported as present.
    EXPECT_EQ(RelaunchPolicy::outcome(10, 10, true), O::samePid);
    EXPECT_EQ(RelaunchPolicy::outcome(10, 11, true), O::ok);
    EXPECT_EQ(RelaunchPolicy::outcome(10, 11, false), O::noSwitch);

    // Hiding again needs the first flag and neither of the other two; each of those is enough to
    // leave the app visible.
    EXPECT_TRUE(RelaunchPolicy::rehide(true, false, false));
    EXPECT_FALSE(RelaunchPolicy::rehide(true, true, false));
    EXPECT_FALSE(RelaunchPolicy::rehide(true, false, true));
    EXPECT_FALSE(RelaunchPolicy::rehide(false, false, false));

    // The argument passed to accessible only decides hides. The restart must not bring the app
    // forward, start a second instance or add to the recent items, hence the three flags checked
    // together below.
    RelaunchConfig cfg = RelaunchConfig::accessible(true);
    EXPECT_EQ(cfg.arguments, std::vector<std::string>{"--force-renderer-accessibility"});
    EXPECT_TRUE(cfg.environment.empty());
    EXPECT_TRUE(cfg.hides);
    EXPECT_FALSE(cfg.activates || cfg.createsNewApplicationInstance || cfg.addsToRecentItems);
    EXPECT_FALSE(RelaunchConfig::accessible(false).hides);
}

// The texts are shown to the user and hold the app's name, except for free, which has nothing to
// explain and gives an empty string. A new InUse value needs a row here.
TEST(InUse, Reasons) {
    struct Case {
        InUse inUse;
        const char *text;
    } cases[] = {
        {InUse::free, ""},
        {InUse::frontmost, "Slack ist bei dir gerade vorn"},
        {InUse::recentInput, "Du hast Slack in der letzten Minute benutzt"},
        {InUse::helperFresh,
         "Tarnd läuft erst kurz und weiß noch nicht, ob du Slack gerade benutzt"},
        {InUse::audio, "Slack spielt gerade Ton ab oder nimmt auf"},
        {InUse::powerAssertion, "Slack hält den Mac gerade wach (z. B. Wiedergabe oder Download)"},
        {InUse::budget, "Slack wurde eben schon einmal neu gestartet"},
        {InUse::unknown,
         "Tarnd kann gerade nicht prüfen, ob Slack Ton abspielt oder etwas offen hält"},
        {InUse::unverified, "Tarnd kann nicht sicher prüfen, dass die laufende Slack die aus dem "
                            "Programme-Ordner ist"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(reason(c.inUse, "Slack"), c.text) << int(c.inUse);
}

TEST(UsageLog, Verdict) {
    // The log starts at 1000 and pid 7 is used at 1100, which gives two separate limits: the
    // helper counts as fresh until 1060, and the use as recent until 1160. Both ends are
    // exclusive, so 1059.9 is still fresh and 1060 is not.
    UsageLog log(1000);
    log.record(7, 1100);
    const double w = UsageLog::window;
    // The rows also fix the order. Being in front wins over all else, and recent input wins over
    // sound and power. An audio answer of true settles the case even if power is unknown. An
    // unknown answer with no true one gives unknown, never free, so a failed query cannot pass for
    // an idle app.
    struct Case {
        const char *name;
        std::int32_t pid;
        bool front;
        std::optional<bool> audio, power;
        double now;
        InUse verdict;
    } cases[] = {
        {"frontmost first", 7, true, true, true, 1100, InUse::frontmost},
        {"fresh helper, never used", 9, false, false, false, 1059.9, InUse::helperFresh},
        {"fresh ends at 60 s", 9, false, false, false, 1060, InUse::free},
        {"recent input", 7, false, true, true, 1159.9, InUse::recentInput},
        {"60 s after use", 7, false, false, false, 1160, InUse::free},
        {"audio", 7, false, true, std::nullopt, 1200, InUse::audio},
        {"power", 7, false, false, true, 1200, InUse::powerAssertion},
        {"audio unknown", 7, false, std::nullopt, false, 1200, InUse::unknown},
        {"power unknown", 7, false, false, std::nullopt, 1200, InUse::unknown},
    };
    for (const auto &c : cases)
        EXPECT_EQ(log.verdict(c.pid, c.front, c.audio, c.power, c.now, w), c.verdict) << c.name;
}

TEST(UsageLog, KeepsAtMost512) {
    UsageLog log(0);
    // Fills the log to its limit with rising times, so the pid order is also the age order and the
    // entry to go next is known.
    for (int i = 0; i < 512; ++i)
        log.record(i, 100 + i);
    log.record(3, 5000); // refreshing an entry never evicts
    EXPECT_EQ(log.size(), 512u);
    log.record(1000, 2000); // 513th: the oldest (pid 0 at 100) goes
    EXPECT_EQ(log.size(), 512u);
    EXPECT_EQ(log.lastUse(0), std::nullopt);
    EXPECT_EQ(log.lastUse(1000), 2000);
    EXPECT_EQ(log.lastUse(3), 5000);
    log.record(2000, 1); // the new entry is the oldest: it goes itself
    EXPECT_EQ(log.size(), 512u);
    EXPECT_EQ(log.lastUse(2000), std::nullopt);
    // Had the newcomer been kept, pid 1 would have been the oldest of the others and would have
    // gone.
    EXPECT_EQ(log.lastUse(1), 101);
}

TEST(ProcessTree, Descendants) {
    using Set = std::set<std::int32_t>;
    // Maps each pid to its parent. Pids 0 and 300 name themselves as parent, and 400 and 401 name
    // each other, so a walk that does not remember visited pids would never end.
    std::unordered_map<std::int32_t, std::int32_t> parents{
        {0, 0},     {1, 0},   {100, 1},   {101, 100}, {102, 100},
        {103, 102}, {200, 1}, {300, 300}, {400, 401}, {401, 400}, // a cycle
    };
    // The start pid is part of its own result, and the walk goes deeper than direct children: 103
    // comes in through 102.
    EXPECT_EQ(ProcessTree::descendants(100, parents), (Set{100, 101, 102, 103}));
    EXPECT_EQ(ProcessTree::descendants(101, parents), (Set{101}));
    EXPECT_EQ(ProcessTree::descendants(300, parents), (Set{300})); // its own parent adds nothing
    // 300, 400 and 401 are left out because their parent chains never reach 0.
    EXPECT_EQ(ProcessTree::descendants(0, parents), (Set{0, 1, 100, 101, 102, 103, 200}));
    EXPECT_EQ(ProcessTree::descendants(400, parents), (Set{400, 401}));
    // A pid the map does not know still yields itself.
    EXPECT_EQ(ProcessTree::descendants(999, {}), (Set{999}));
}

TEST(RestartBudget, OnePerRunAndTenMinutesPerBundle) {
    RestartBudget b;
    EXPECT_TRUE(b.allows("com.a", "r1", 0));
    // allows only asks; the restart counts once it is recorded. That is why com.b may still use r1
    // at the end, although allows was asked about it earlier.
    b.record("com.a", "r1", 0);
    EXPECT_FALSE(b.allows("com.a", "r1", 100000)); // same run, hours later
    // A different run has to wait 600 s after the bundle's last restart: 599.9 is too early, 600
    // is enough.
    EXPECT_FALSE(b.allows("com.a", "r2", 599.9));
    EXPECT_TRUE(b.allows("com.a", "r2", 600));
    EXPECT_TRUE(b.allows("com.b", "r1", 1));
    // A run's one restart is per bundle: com.b's in r3 holds r3 for good, r1 stays free.
    b.record("com.b", "r3", 10);
    EXPECT_FALSE(b.allows("com.b", "r3", 5000));
    EXPECT_TRUE(b.allows("com.b", "r1", 5000));
}

TEST(RelaunchPolicy, TrustedLocationAndAllowedDirs) {
    const std::string home = "/Users/anna";
    // Resolves a link /Users/anna/link -> /Applications.
    RelaunchPolicy::Resolve resolve = [](const std::string &p) {
        // The prefix "/Users/anna/link" is 16 characters long, so substr(16) keeps the rest with
        // its leading slash: "/Users/anna/link/X.app" becomes "/Applications/X.app".
        if (p.starts_with("/Users/anna/link")) return "/Applications" + p.substr(16);
        return p;
    };
    // A path is trusted when it lies below /Applications, /System/Applications or the Applications
    // folder in the home directory, and no allowed folder covers it. Allowed entries are trimmed,
    // expanded, resolved and compared without case first, so "~/link/" and " /applications/ " both
    // end up covering /Applications. The dot-dot row starts with a trusted root as text but leads
    // out of it, so a plain prefix comparison would not do.
    struct Case {
        const char *name;
        std::string path;
        std::vector<std::string> allowed;
        bool trusted;
    } cases[] = {
        {"Applications", "/Applications/Slack.app", {}, true},
        {"trailing slash", "/Applications/Slack.app/", {}, true},
        {"upper case", "/APPLICATIONS/Slack.app", {}, true},
        {"System", "/System/Applications/Notes.app", {}, true},
        {"home Applications", "/Users/anna/Applications/Tool.app", {}, true},
        {"dot-dot", "/Applications/../tmp/Evil.app", {}, false},
        {"relative", "Applications/Slack.app", {}, false},
        {"elsewhere", "/opt/Slack.app", {}, false},
        {"the folder itself", "/Applications", {}, false},
        {"root allowed", "/Applications/Slack.app", {"/"}, false},
        {"root allowed by link", "/Applications/Slack.app", {"~/link/"}, false},
        {"trusted root allowed", "/Applications/Slack.app", {" /applications/ "}, false},
        {"other folder allowed", "/Applications/Slack.app", {"/Users/anna/Documents"}, true},
        {"home Applications allowed",
         "/Users/anna/Applications/Tool.app",
         {"~/Applications"},
         false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RelaunchPolicy::trustedLocation(c.path, home, c.allowed, resolve), c.trusted)
            << c.name;
    // A home that ends in "/" gives the same roots.
    EXPECT_TRUE(RelaunchPolicy::trustedLocation("/Users/anna/Applications/T.app", "/Users/anna/",
                                                {}, resolve));

    // Here lying inside an allowed folder gives true, the reverse of its effect on
    // trustedLocation, and the folder itself counts as inside. The comparison stops at path
    // separators, so Projects does not cover Projects2. Only "~" alone or before a slash is
    // expanded; entries that are still relative afterwards match nothing, and neither do blank
    // ones. One matching entry is enough.
    struct Dir {
        const char *name;
        std::string path;
        std::vector<std::string> allowed;
        bool inside;
    } dirs[] = {
        {"tilde folder with slash", "/Users/anna/Projects/App.app", {"~/Projects/"}, true},
        {"sibling with same prefix", "/Users/anna/Projects2/App.app", {"~/Projects"}, false},
        {"relative after expansion", "/Users/anna/x/App.app", {"x"}, false},
        {"tilde-user form is relative", "/Users/anna/x/App.app", {"~anna/x"}, false},
        {"case-insensitive", "/USERS/ANNA/Work/App.app", {"/users/anna/work"}, true},
        {"through the link", "/Applications/X.app", {"/Users/anna/link"}, true},
        {"the folder itself", "/Users/anna/Work/", {"/Users/anna/Work"}, true},
        {"home", "/Users/anna/x.app", {"~"}, true},
        {"blank entry", "/Users/anna/x.app", {"   "}, false},
        {"second entry", "/tmp/a.app", {"/var", "\t/tmp\n"}, true},
        {"none", "/tmp/a.app", {}, false},
    };
    for (const auto &d : dirs)
        EXPECT_EQ(RelaunchPolicy::inAllowedDirs(d.path, home, d.allowed, resolve), d.inside)
            << d.name;
    // A home with a slash at its end must not lead to a double slash when "~/P" is expanded, or
    // the folder would no longer match.
    EXPECT_TRUE(
        RelaunchPolicy::inAllowedDirs("/Users/anna/P/a.app", "/Users/anna/", {"~/P"}, resolve));
}

TEST(CodeIdentity, SameAndUnchanged) {
    using Bytes = std::vector<std::uint8_t>;
    // The variants below each change one part of this identity, so a differing result can be
    // traced to the team or to the hash.
    const CodeIdentity a{"TEAM1", Bytes{1, 2, 3}};
    const CodeIdentity aNoTeam{std::nullopt, Bytes{1, 2, 3}};
    const CodeIdentity otherHash{"TEAM1", Bytes{1, 2, 4}};
    const CodeIdentity emptyHash{"TEAM1", Bytes{}};
    const CodeIdentity noHash{"TEAM1", std::nullopt};
    EXPECT_TRUE(CodeIdentity::same(a, a));
    // Two identities without a team can be the same, but a team on one side only makes them differ
    // even with equal hashes.
    EXPECT_TRUE(CodeIdentity::same(aNoTeam, aNoTeam));
    EXPECT_FALSE(CodeIdentity::same(a, aNoTeam));
    EXPECT_FALSE(CodeIdentity::same(a, otherHash));
    // An empty hash identifies nothing, so it does not even equal itself. A comparison of the
    // bytes alone would say true here.
    EXPECT_FALSE(CodeIdentity::same(emptyHash, emptyHash));
    EXPECT_FALSE(CodeIdentity::same(a, noHash));
    EXPECT_FALSE(CodeIdentity::same(std::nullopt, a));
    EXPECT_FALSE(CodeIdentity::same(a, std::nullopt));

    // unchanged has three answers. Without a usable hash in the first identity there is nothing to
    // compare with, so the result is nullopt rather than false. Once the first has one, an absent
    // second identity counts as changed. Callers have to tell nullopt from false, since both are
    // falsy in a careless value_or(false).
    EXPECT_EQ(CodeIdentity::unchanged(std::nullopt, a), std::nullopt);
    EXPECT_EQ(CodeIdentity::unchanged(noHash, a), std::nullopt);
    EXPECT_EQ(CodeIdentity::unchanged(emptyHash, a), std::nullopt);
    EXPECT_EQ(CodeIdentity::unchanged(a, a), true);
    EXPECT_EQ(CodeIdentity::unchanged(a, std::nullopt), false);
    EXPECT_EQ(CodeIdentity::unchanged(a, otherHash), false);
}

} // namespace relaunch_policy_test
