// The relaunch after a card and the silent one, where the desktop changes under them: the bundle
// replaced between the card and the agreement, a link re-pointed during the quit, the code no
// longer readable after it, the app taken into use before it, and a hidden app that shows itself
// after the start. What runs afterwards is read back from the desktop: processes, their
// arguments, the launched paths, the front app and hidden apps.

#include "helper/relaunch/Decision.h"
#include "helper/relaunch/Relaunch.h"
#include "helper/spine/Control.h"

#include "Awaitables.h"
#include "RelaunchDesk.h"

using namespace tarn;
using nlohmann::json;
using test::kNotes;

namespace relaunch_road_test {

const std::string kRelaunched = "Notizen für Bedienungshilfen neu gestartet — im Hintergrund, "
                                "nicht nach vorn geholt. locate findet jetzt ihren Inhalt.";
const std::string kChangedOnDisk =
    "Notizen wurde auf der Platte verändert, während sie beendet wurde (z. B. ein Update) — "
    "Tarnd startet sie deshalb nicht. Dein Mensch startet Notizen selbst; danach geht open_app "
    "wieder.";

// The bundle as the workspace starts it again: the same app with its tree behind the switch.
json installedNotes(const json &scene, const std::string &path = kNotes) {
    return {{"path", path},
            {"bundleId", "com.example.notizen"},
            {"name", "Notizen"},
            {"frameworks", {"Chromium Embedded Framework.framework"}},
            {"app", {{"behaviour", {{"tree", "flag"}}}, {"windows", scene["apps"][1]["windows"]}}}};
}

std::vector<std::string> launchedPaths(const json &state) {
    std::vector<std::string> out;
    for (const auto &e : state["events"])
        if (e.value("kind", "") == "launch") out.push_back(e.value("path", ""));
    return out;
}

// The user's app untouched: the one process, no switch, no quit asked, nothing launched.
void expectUntouched(const json &state, const std::string &what) {
    auto now = test::runningApps(state, "com.example.notizen");
    ASSERT_EQ(now.size(), 1u) << what;
    EXPECT_EQ(now[0]["pid"], 200) << what;
    EXPECT_FALSE(test::carriesSwitch(now[0])) << what;
    EXPECT_EQ(test::countEvents(state, "terminate"), 0) << what;
    EXPECT_TRUE(launchedPaths(state).empty()) << what;
    EXPECT_EQ(state["front"], 100) << what;
}

// A card shown in the helper's first minute (so the bundle was never checked on that road
// before), then the bundle replaced before the user agrees.
TEST(RelaunchRoad, ABundleReplacedBetweenTheCardAndTheAgreementIsNotStarted) {
    struct Case {
        const char *what;
        json change; // of the bundle's code, after the card
    } cases[] = {
        {"another team's code", {{"team", "T9"}, {"cdhash", "ff01"}}},
        {"a signature that no longer holds", {{"valid", false}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        test::Spine s(test::relaunchScene().dump());
        auto card = s.call("open_app", test::relaunchArgs());
        ASSERT_TRUE(card.approval) << card.firstText();
        EXPECT_EQ(card.approval->at("kind"), "relaunch");
        EXPECT_NE(card.approval->at("detail").find("läuft erst kurz"), std::string::npos)
            << card.approval->at("detail");
        ASSERT_FALSE(s.sim->apply({{"code", {{kNotes, c.change}}}}));
        s.sim->state();

        auto refused =
            s.call("open_app", test::relaunchArgs({{"_confirmed", card.approval->at("nonce")}}));
        EXPECT_TRUE(refused.isError);
        EXPECT_EQ(refused.firstText(),
                  "Notizen wurde verändert, seit dein Mensch die Karte gesehen hat (anderes "
                  "Bundle oder andere Signatur) — Tarnd startet sie deshalb nicht neu. Ruf "
                  "open_app noch einmal auf; dann fragt Tarnd neu.");
        expectUntouched(s.sim->state(), c.what);
    }
}

// What an agreement may start is what its own card showed: a later card for the same app, shown
// after the bundle was replaced, does not make the earlier card's agreement start the new bundle.
TEST(RelaunchRoad, AnAgreementStartsOnlyWhatItsOwnCardShowed) {
    json sc = test::relaunchScene();
    sc["installed"] = json::array({installedNotes(sc)});
    test::Spine s(sc.dump());
    auto first = s.call("open_app", test::relaunchArgs());
    ASSERT_TRUE(first.approval) << first.firstText();
    EXPECT_NE(first.approval->at("detail").find("läuft erst kurz"), std::string::npos);
    // An update replaces the bundle; the next card cannot vouch for the running code.
    ASSERT_FALSE(s.sim->apply({{"code", {{kNotes, {{"team", "T1"}, {"cdhash", "bb01"}}}}}}));
    s.sim->state();
    auto second = s.call("open_app", test::relaunchArgs());
    ASSERT_TRUE(second.approval) << second.firstText();
    EXPECT_EQ(second.approval->at("detail"),
              "Tarnd kann nicht sicher prüfen, dass die laufende Notizen die aus dem "
              "Programme-Ordner ist — deshalb fragt Tarnd, statt Notizen still neu zu starten.");
    EXPECT_NE(second.approval->at("nonce"), first.approval->at("nonce"));

    auto refused =
        s.call("open_app", test::relaunchArgs({{"_confirmed", first.approval->at("nonce")}}));
    EXPECT_TRUE(refused.isError);
    EXPECT_EQ(refused.firstText(),
              "Notizen wurde verändert, seit dein Mensch die Karte gesehen hat (anderes Bundle "
              "oder andere Signatur) — Tarnd startet sie deshalb nicht neu. Ruf open_app noch "
              "einmal auf; dann fragt Tarnd neu.");
    expectUntouched(s.sim->state(), "the first card's agreement");

    // The second card showed the bundle as it is now: its agreement starts it.
    auto done =
        s.call("open_app", test::relaunchArgs({{"_confirmed", second.approval->at("nonce")}}));
    EXPECT_EQ(done.firstText(), kRelaunched);
    json state = s.sim->state();
    EXPECT_EQ(test::countEvents(state, "terminate", 200), 1);
    EXPECT_EQ(launchedPaths(state), std::vector<std::string>{kNotes});
    auto now = test::runningApps(state, "com.example.notizen");
    ASSERT_EQ(now.size(), 1u);
    EXPECT_TRUE(test::carriesSwitch(now[0]));
    EXPECT_EQ(state["front"], 100);
}

TEST(RelaunchRoad, TheCardNamesAnUncheckableBundleAlsoInTheHelpersFirstMinute) {
    json sc = test::relaunchScene();
    sc["code"] = {{kNotes, {{"team", "T1"}, {"cdhash", "aa01"}, {"valid", false}}}};
    test::Spine s(sc.dump());
    auto card = s.call("open_app", test::relaunchArgs());
    ASSERT_TRUE(card.approval) << card.firstText();
    EXPECT_EQ(card.approval->at("detail"),
              "Tarnd kann nicht sicher prüfen, dass die laufende Notizen die aus dem "
              "Programme-Ordner ist — deshalb fragt Tarnd, statt Notizen still neu zu starten.");
    expectUntouched(s.sim->state(), "card only");
}

// An unsigned app run through a link in a folder the agent may write: the link is re-pointed at
// the agent's own bundle there while the app quits.
TEST(RelaunchRoad, ALinkRepointedDuringTheQuitDoesNotLaunchAnotherBundle) {
    const std::string link = "/Volumes/Arbeit/Notizen.app";
    const std::string agents = "/Volumes/Arbeit/Fremd.app";
    json sc = test::relaunchScene(link, {{"quit", "later"}, {"quitDelayMs", 1000}});
    sc["links"] = {{link, kNotes}};
    sc["code"] = {{kNotes, {{"team", "T1"}, {"unreadable", true}}},
                  {agents, {{"team", "T9"}, {"cdhash", "ee01"}}}};
    sc["installed"] = {installedNotes(sc),
                       {{"path", agents},
                        {"bundleId", "com.example.fremd"},
                        {"name", "Fremd"},
                        {"app", {{"windows", {{{"frame", {0, 0, 100, 100}}}}}}}}};
    test::Spine s(sc.dump());
    s.sched.runFor(61);
    const json args = test::relaunchArgs({{"_allowedDirs", {"/Volumes/Arbeit"}}});
    auto card = s.call("open_app", args);
    ASSERT_TRUE(card.approval) << card.firstText();
    EXPECT_EQ(card.approval->at("kind"), "relaunch");

    json confirmed = args;
    confirmed["_confirmed"] = card.approval->at("nonce");
    auto slot = s.start("open_app", confirmed);
    auto asked = [&] {
        for (const auto &e : s.sim->log())
            if (e.value("kind", "") == "terminate") return true;
        return false;
    };
    ASSERT_TRUE(s.sched.runUntil(asked, 30));
    ASSERT_FALSE(s.sim->apply({{"links", {{link, agents}}}}));
    ASSERT_TRUE(s.sched.runUntil([&] { return slot->has_value(); }, 60));
    EXPECT_EQ((*slot)->firstText(), kRelaunched);

    json state = s.sim->state();
    EXPECT_EQ(launchedPaths(state), std::vector<std::string>{kNotes}) << "the checked path";
    EXPECT_TRUE(test::runningApps(state, "com.example.fremd").empty()) << "the agent's bundle";
    auto now = test::runningApps(state, "com.example.notizen");
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0]["pid"], 200);
    EXPECT_TRUE(test::carriesSwitch(now[0]));
    EXPECT_EQ(state["front"], 100);
}

TEST(RelaunchRoad, ABundleThatIsNoLongerTheSamePlaceRightBeforeTheLaunchIsNotStarted) {
    // The checked bundle itself becomes a link into the agent's folder during the quit.
    json sc = test::relaunchScene(kNotes, {{"quit", "later"}, {"quitDelayMs", 1000}});
    sc["installed"] = json::array({installedNotes(sc)});
    test::Spine s(sc.dump());
    s.sched.runFor(61);
    const json args = test::relaunchArgs({{"_allowedDirs", {"/Volumes/Arbeit"}}});
    auto slot = s.start("open_app", args);
    auto asked = [&] {
        for (const auto &e : s.sim->log())
            if (e.value("kind", "") == "terminate") return true;
        return false;
    };
    ASSERT_TRUE(s.sched.runUntil(asked, 30));
    ASSERT_FALSE(s.sim->apply(
        {{"links", {{kNotes, "/Volumes/Arbeit/Notizen.app"}}},
         {"code", {{"/Volumes/Arbeit/Notizen.app", {{"team", "T1"}, {"cdhash", "aa01"}}}}}}));
    ASSERT_TRUE(s.sched.runUntil([&] { return slot->has_value(); }, 60));
    EXPECT_TRUE((*slot)->isError);
    EXPECT_EQ((*slot)->firstText(), kChangedOnDisk);
    json state = s.sim->state();
    EXPECT_TRUE(launchedPaths(state).empty());
    EXPECT_TRUE(test::runningApps(state, "com.example.notizen").empty());
}

// During the quit another app's bundle takes the checked place with the very same code: only the
// bundle identifier tells them apart, and it is read right before the launch.
TEST(RelaunchRoad, AnotherAppAtTheCheckedPathWithTheSameCodeIsNotStarted) {
    json sc = test::relaunchScene(kNotes, {{"quit", "later"}, {"quitDelayMs", 1000}});
    sc["installed"] = json::array({installedNotes(sc)});
    test::Spine s(sc.dump());
    s.sched.runFor(61);
    auto slot = s.start("open_app", test::relaunchArgs());
    auto asked = [&] {
        for (const auto &e : s.sim->log())
            if (e.value("kind", "") == "terminate") return true;
        return false;
    };
    ASSERT_TRUE(s.sched.runUntil(asked, 30));
    json other = installedNotes(sc);
    other["bundleId"] = "com.example.fremd";
    other["name"] = "Fremd";
    ASSERT_FALSE(s.sim->apply({{"installed", {other}}}));
    ASSERT_TRUE(s.sched.runUntil([&] { return slot->has_value(); }, 60));
    EXPECT_TRUE((*slot)->isError);
    EXPECT_EQ((*slot)->firstText(), kChangedOnDisk);
    json state = s.sim->state();
    EXPECT_EQ(test::countEvents(state, "terminate", 200), 1);
    EXPECT_TRUE(launchedPaths(state).empty());
    EXPECT_TRUE(test::runningApps(state, "com.example.fremd").empty());
    EXPECT_TRUE(test::runningApps(state, "com.example.notizen").empty());
    EXPECT_EQ(state["front"], 100);
}

// Whether a quit app starts again, by its code before and after the quit: a comparison that
// cannot be made lets it start only after the user's card.
TEST(RelaunchRoad, AfterTheQuitUncomparableCodeStartsOnlyWithTheCard) {
    using core::CodeIdentity;
    const std::vector<std::uint8_t> aa{0xaa, 0x01}, bb{0xbb, 0x01};
    const std::optional<CodeIdentity> signedAa = CodeIdentity{"T1", aa};
    const std::optional<CodeIdentity> signedBb = CodeIdentity{"T1", bb};
    const std::optional<CodeIdentity> noHash = CodeIdentity{"T1", std::nullopt};
    const std::optional<CodeIdentity> unread;
    struct Case {
        const char *what;
        std::optional<CodeIdentity> before, after;
        bool confirmed, starts;
    } cases[] = {
        {"unchanged", signedAa, signedAa, false, true},
        {"changed, after the card too", signedAa, signedBb, true, false},
        {"unreadable after the quit", signedAa, unread, true, false},
        {"unreadable before, silent", unread, signedAa, false, false},
        {"no hash before, silent", noHash, signedAa, false, false},
        {"unreadable before, after the card", unread, signedAa, true, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(helper::startsAfterQuit(c.before, c.after, c.confirmed), c.starts) << c.what;
}

TEST(RelaunchRoad, CodeThatCannotBeReadAfterTheQuitIsNotStartedWithoutACard) {
    json sc = test::relaunchScene(kNotes, {{"quit", "later"}, {"quitDelayMs", 1000}});
    sc["installed"] = json::array({installedNotes(sc)});
    test::Spine s(sc.dump());
    s.sched.runFor(61);
    auto app = *s.sim->workspace().application(200);
    auto slot = test::spawnAwaitable(
        s,
        helper::relaunch(*s.tools, app, helper::CallArgs::of(test::relaunchArgs()), false, false));
    auto asked = [&] {
        for (const auto &e : s.sim->log())
            if (e.value("kind", "") == "terminate") return true;
        return false;
    };
    ASSERT_TRUE(s.sched.runUntil(asked, 30));
    ASSERT_FALSE(s.sim->apply({{"code", {{kNotes, {{"unreadable", true}}}}}}));
    ASSERT_TRUE(s.sched.runUntil([&] { return slot->has_value(); }, 60));
    EXPECT_TRUE((*slot)->isError);
    EXPECT_EQ((*slot)->firstText(), kChangedOnDisk);
    json state = s.sim->state();
    EXPECT_EQ(test::countEvents(state, "terminate", 200), 1);
    EXPECT_TRUE(launchedPaths(state).empty());
    EXPECT_TRUE(test::runningApps(state, "com.example.notizen").empty());
}

TEST(RelaunchRoad, AnAppTakenIntoUseAfterTheDecisionGetsTheCardInsteadOfTheQuit) {
    struct Case {
        const char *what;
        json change;
        const char *reason;
    } cases[] = {
        {"it plays sound",
         {{"processes", {{{"pid", 2001}, {"parentPid", 200}, {"audio", {{"output", true}}}}}}},
         "spielt"},
        {"it keeps the machine awake",
         {{"apps", {{{"pid", 200}, {"powerAssertions", {"PreventUserIdleSystemSleep"}}}}}},
         "wach"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        test::Spine s(test::relaunchScene().dump());
        s.sched.runFor(61);
        auto app = *s.sim->workspace().application(200);
        ASSERT_FALSE(s.sim->apply(c.change));
        s.sim->state();
        auto answer = test::awaitResult(
            s, helper::relaunch(*s.tools, app, helper::CallArgs::of(test::relaunchArgs()), false,
                                false));
        ASSERT_TRUE(answer);
        ASSERT_TRUE(answer->approval) << answer->firstText();
        EXPECT_EQ(answer->approval->at("kind"), "relaunch");
        EXPECT_NE(answer->approval->at("detail").find(c.reason), std::string::npos)
            << answer->approval->at("detail");
        expectUntouched(s.sim->state(), c.what);
    }
}

// Launched hidden, the app shows itself 0.3 s later, after its content was already seen.
TEST(RelaunchRoad, AHiddenAppThatShowsItselfAfterTheStartIsHiddenAgain) {
    struct Case {
        const char *what;
        bool card; // in use (sound), so the relaunch goes through the card
    } cases[] = {{"silent", false}, {"after the card", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        json sc = test::relaunchScene(kNotes, {{"showsAfterMs", 300}});
        sc["apps"][1]["hidden"] = true;
        json installed = installedNotes(sc);
        installed["app"]["behaviour"]["showsAfterMs"] = 300;
        sc["installed"] = json::array({installed});
        if (c.card)
            sc["processes"] = {{{"pid", 2001}, {"parentPid", 200}, {"audio", {{"output", true}}}}};
        test::Spine s(sc.dump());
        s.sched.runFor(61);
        helper::ToolResult result = s.call("open_app", test::relaunchArgs());
        if (c.card) {
            ASSERT_TRUE(result.approval) << result.firstText();
            result = s.call("open_app",
                            test::relaunchArgs({{"_confirmed", result.approval->at("nonce")}}));
        }
        EXPECT_EQ(result.firstText(), kRelaunched);
        s.sched.runFor(4);
        json state = s.sim->state();
        auto now = test::runningApps(state, "com.example.notizen");
        ASSERT_EQ(now.size(), 1u);
        EXPECT_TRUE(test::carriesSwitch(now[0]));
        EXPECT_EQ(now[0].value("hidden", false), true) << "hidden as the user had it";
        EXPECT_EQ(state["front"], 100);
    }
}

// What a relaunch card showed is kept under its nonce as long as the card is pending: an
// agreement whose entry is gone starts nothing, and the entries of cards that left the store go
// when the next card is made.
TEST(RelaunchRoad, AnAgreementWithoutWhatItsCardShowedStartsNothingAndOldEntriesGo) {
    json sc = test::relaunchScene();
    sc["installed"] = json::array({installedNotes(sc)});
    test::Spine s(sc.dump());
    auto &shown = s.ctx().store<helper::RelaunchCardBundles>().byNonce;
    auto first = s.call("open_app", test::relaunchArgs());
    ASSERT_TRUE(first.approval) << first.firstText();
    const std::string nonce = first.approval->at("nonce");
    ASSERT_TRUE(shown.contains(nonce));

    // The card leaves the store: the next card's entry is the only one kept.
    s.tools->approvals.erase(nonce);
    auto second = s.call("open_app", test::relaunchArgs());
    ASSERT_TRUE(second.approval) << second.firstText();
    EXPECT_FALSE(shown.contains(nonce));
    EXPECT_EQ(shown.size(), 1u);

    // An agreement whose entry is gone: nothing is quit or started.
    shown.clear();
    auto refused =
        s.call("open_app", test::relaunchArgs({{"_confirmed", second.approval->at("nonce")}}));
    EXPECT_TRUE(refused.isError) << refused.firstText();
    expectUntouched(s.sim->state(), "an agreement without its entry");
}

// The Space card that ends a launch says in a text item, too, that the app was started.
TEST(RelaunchRoad, TheSpaceCardAfterALaunchCarriesTheLaunchNoteAsText) {
    json sc = test::relaunchScene();
    sc["helper"] = {{"remoteTokenLookup", false}};
    json installed = installedNotes(sc);
    installed["app"]["behaviour"] = {{"tree", "off"}};
    installed["app"]["windows"][0]["space"] = 2;
    sc["installed"] = json::array({installed});
    sc["apps"].erase(1);
    test::Spine s(sc.dump());
    s.sched.runFor(61);
    auto result = test::awaitResult(
        s, helper::launchAccessible(*s.tools, kNotes, "Notizen",
                                    helper::CallArgs::of(test::relaunchArgs()), false, false, -1,
                                    "Notizen mit Bedienungshilfen gestartet"));
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->approval) << result->firstText();
    EXPECT_EQ(result->approval->at("kind"), "space");
    EXPECT_EQ(result->foreground, "Notizen mit Bedienungshilfen gestartet");
    bool asText = false;
    for (const auto &item : result->content)
        asText = asText || item.value("text", "") == "Notizen mit Bedienungshilfen gestartet";
    EXPECT_TRUE(asText) << json(result->content).dump();
    json state = s.sim->state();
    EXPECT_EQ(state["front"], 100);
    EXPECT_EQ(state["currentSpace"], 1);
}

// A test that fails while a relaunch is still waiting ends its helper with the call pending: the
// call's frame goes after the helper and must touch nothing of it, so the tests after it run.
TEST(RelaunchRoad, ACallStillWaitingWhenItsHelperEndsTouchesNothing) {
    auto slot = std::make_shared<std::optional<helper::ToolResult>>();
    {
        test::Spine s(
            test::relaunchScene(kNotes, {{"quit", "later"}, {"quitDelayMs", 8000}}).dump());
        s.sched.runFor(61);
        slot = s.start("open_app", test::relaunchArgs());
        auto asked = [&] {
            for (const auto &e : s.sim->log())
                if (e.value("kind", "") == "terminate") return true;
            return false;
        };
        ASSERT_TRUE(s.sched.runUntil(asked, 30));
        s.sched.runFor(1);
        ASSERT_FALSE(slot->has_value()) << "still waiting for the quit";
    }
    EXPECT_FALSE(slot->has_value()) << "ended unanswered with its helper";
}

} // namespace relaunch_road_test
