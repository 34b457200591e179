// The arguments the main application sets, read once into a typed value.

#include "helper/spine/CallArgs.h"

#include <gtest/gtest.h>

namespace call_args_test {

using namespace tarn;
using helper::Args;
using helper::CallArgs;

TEST(CallArgs, ReadsEachKeyLenientlyWithItsDefault) {
    // An empty object gives the defaults: the agent is named "Agent", optional values are empty,
    // flags are false and lists admit nothing. runId() returns a pointer, null when there is no
    // run to name.
    const CallArgs none = CallArgs::of(Args::object());
    EXPECT_EQ(none.agent, "Agent");
    EXPECT_FALSE(none.run);
    EXPECT_EQ(none.runId(), nullptr);
    EXPECT_FALSE(none.background);
    EXPECT_FALSE(none.confirmed);
    EXPECT_TRUE(none.cards.empty());
    EXPECT_TRUE(none.allowedApps().empty());
    EXPECT_TRUE(none.allowedDirs().empty());

    const CallArgs all = CallArgs::of({{"_agent", "Kim"},
                                       {"_run", "r1"},
                                       {"_mode", "background"},
                                       {"_confirmed", "N-1"},
                                       {"_cards", {"visible", "space"}},
                                       {"_allowedApps", {"Notizen", "*"}},
                                       {"_allowedDirs", {"/Users/kim/Projekte"}},
                                       {"_autonomy", "hoch"},
                                       {"_agentMascot", "m.png"},
                                       {"_agentPalette", "warm"},
                                       {"_agentColor", "#336699"},
                                       {"app", "Notizen"},
                                       {"_unbekannt", "x"}});
    EXPECT_EQ(all.agent, "Kim");
    ASSERT_NE(all.runId(), nullptr);
    EXPECT_EQ(*all.runId(), "r1");
    EXPECT_TRUE(all.background);
    EXPECT_TRUE(all.confirmed);
    // The value of "_confirmed" is kept apart from the flag: `confirmed` is set by the key being
    // there, `nonce` holds the value when it is a string.
    EXPECT_EQ(all.nonce, "N-1");
    EXPECT_TRUE(all.shows("visible"));
    EXPECT_FALSE(all.shows("relaunch"));
    // The list was written with "Notizen" yet is asked with the lower-case name; the star beside
    // it is reported separately by listsEveryApp().
    EXPECT_TRUE(all.allowedApps().lists("notizen"));
    EXPECT_TRUE(all.allowedApps().listsEveryApp());
    EXPECT_EQ(all.allowedDirs(), std::vector<std::string>{"/Users/kim/Projekte"});
    EXPECT_EQ(all.autonomy, "hoch");
    EXPECT_EQ(all.mascot, "m.png");
    EXPECT_EQ(all.palette, "warm");
    EXPECT_EQ(all.color, "#336699");

    // Values of another type count as absent; "_confirmed" counts whatever its value.
    const CallArgs odd = CallArgs::of({{"_agent", 7},
                                       {"_run", 5},
                                       {"_mode", "Background"},
                                       {"_confirmed", nullptr},
                                       {"_cards", "visible"},
                                       {"_agentMascot", false},
                                       {"_agentColor", 3}});
    EXPECT_EQ(odd.agent, "Agent");
    EXPECT_FALSE(odd.run);
    // The mode is compared with its case: "Background" is a string but not "background", so the
    // flag stays false.
    EXPECT_FALSE(odd.background);
    EXPECT_TRUE(odd.confirmed);
    // A null confirms but carries no nonce, so code that needs the nonce must check it apart from
    // `confirmed`.
    EXPECT_FALSE(odd.nonce);
    EXPECT_FALSE(odd.shows("visible"));
    EXPECT_FALSE(odd.mascot);
    EXPECT_FALSE(odd.color);

    // An empty run id is read, but names no run.
    const CallArgs empty = CallArgs::of({{"_run", ""}});
    // `run` is set but empty, and runId() turns that into null, so callers that go by runId() need
    // not test for an empty id themselves.
    EXPECT_EQ(empty.run, "");
    EXPECT_EQ(empty.runId(), nullptr);
    EXPECT_TRUE(CallArgs::of(Args::array({"_run", "r1"})).agent == "Agent");
}

TEST(CallArgs, AMixedListAdmitsNothingToTheGateButKeepsItsStringsForTheLenientReaders) {
    struct Case {
        Args list;
        bool gateListsNotes; // the strict reading the app gate, locate and open_app use
        bool listedNotes;    // the string entries, lower-cased, for an app that is not running
        std::vector<std::string> entries;
    } cases[] = {
        {Args::array({"NOTIZEN"}), true, true, {"NOTIZEN"}},
        {"notizen", false, false, {}},
        {Args::array({"notizen", 3}), false, true, {}},
        {Args::array({"*", nullptr}), false, false, {}},
        {Args::array(), false, false, {}},
    };
    for (const auto &c : cases) {
        // One list is read three ways. For ["notizen", 3] the gate does not list the app because
        // of the number, the lenient list still does, and allowedAppEntries() is strict and
        // returns nothing. In ["*", null] the star does not list "notizen" under either reading.
        const CallArgs call = CallArgs::of({{"_allowedApps", c.list}});
        EXPECT_EQ(call.allowedApps().lists("notizen"), c.gateListsNotes) << c.list.dump();
        EXPECT_EQ(call.listedApps.lists("notizen"), c.listedNotes) << c.list.dump();
        EXPECT_EQ(call.allowedAppEntries(), c.entries) << c.list.dump();
    }

    // Folders: the strict reading refuses a mixed list, the shell keeps its strings.
    const CallArgs dirs = CallArgs::of({{"_allowedDirs", {"/a", 1, "/b"}}});
    EXPECT_TRUE(dirs.allowedDirs().empty());
    EXPECT_EQ(dirs.dirsGiven.entries, (std::vector<std::string>{"/a", "/b"}));
}

TEST(AppList, AdmitsANameWrittenInAnyCaseOrEveryAppWithTheStar) {
    EXPECT_TRUE(core::AppList(std::vector<std::string>{"Notizen"}).admitsName("NOTIZEN"));
    // The whole name must match: "Notiz" is just the start of "Notizen" and is refused. A list
    // built from nothing refuses even an empty name.
    EXPECT_FALSE(core::AppList(std::vector<std::string>{"Notizen"}).admitsName("Notiz"));
    EXPECT_TRUE(core::AppList(std::vector<std::string>{"*"}).admitsName("Irgendwas"));
    EXPECT_FALSE(core::AppList().admitsName(""));
}

} // namespace call_args_test
