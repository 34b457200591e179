// How texts name an app, how a list argument is read, and the key of one launch.

#include "helper/spine/Apps.h"
#include "helper/spine/Args.h"
#include "helper/spine/CallArgs.h"
#include "helper/spine/Texts.h"

#include <gtest/gtest.h>

namespace app_texts_test {

using namespace tarn;
using helper::Args;
using helper::NameInText;
using platform::RunningApp;

// The fields besides the pid and the two names keep their defaults. A missing name (std::nullopt)
// and an empty one are built as different values, because the text helpers must treat both as no
// name.
RunningApp named(std::optional<std::string> name, std::optional<std::string> bundleId) {
    RunningApp app;
    app.pid = 7;
    app.localizedName = std::move(name);
    app.bundleId = std::move(bundleId);
    return app;
}

TEST(NameInText, LocalizedNameThenBundleIdWhereAllowedThenTheSentencesFallback) {
    // The order tried is the localized name, the bundle id if `bundleId` is set, then `fallback`,
    // whose default is "Die App". So the third row, with no localized name and the flag unset,
    // gives "Die App" although a bundle id is there. An empty fallback is returned as it is.
    struct Case {
        RunningApp app;
        NameInText how;
        std::string name;
    } cases[] = {
        {named("Notizen", "com.example.notes"), {}, "Notizen"},
        {named("Notizen", "com.example.notes"), {.bundleId = true}, "Notizen"},
        {named(std::nullopt, "com.example.notes"), {}, "Die App"},
        {named(std::nullopt, "com.example.notes"), {.bundleId = true}, "com.example.notes"},
        {named(std::nullopt, "com.example.notes"), {.fallback = "die App"}, "die App"},
        // Empty names never make a sentence start with nothing.
        {named("", "com.example.notes"), {.fallback = "Diese App"}, "Diese App"},
        {named("", ""), {.bundleId = true}, "Die App"},
        {named(std::nullopt, std::nullopt), {.bundleId = true, .fallback = ""}, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(helper::nameInText(c.app, c.how), c.name)
            << c.app.localizedName.value_or("-") << " / " << c.app.bundleId.value_or("-");
}

TEST(NameInText, BlockedTextFallsBackToTheNameTheAgentWrote) {
    const Args args = {{"app", "notiz"}};
    EXPECT_EQ(helper::blockedText(named("Notizen", std::nullopt), args),
              "Notizen ist für Agenten gesperrt.");
    // The bundle id is not used here: without a localized name the text takes the "app" argument
    // as the agent wrote it, "notiz".
    EXPECT_EQ(helper::blockedText(named(std::nullopt, "com.example.notes"), args),
              "notiz ist für Agenten gesperrt.");
}

TEST(StringListArg, KeepsTheStringEntriesAndTellsWhetherOthersWereThere) {
    // A value that is no list, or arguments that are no object, read like a missing key: no
    // entries and `mixed` false.
    struct Case {
        Args args;
        std::vector<std::string> entries;
        bool mixed;
        std::vector<std::string> strictDirs;
    } cases[] = {
        {Args::object(), {}, false, {}},
        {Args{{"_allowedDirs", "/Users/a"}}, {}, false, {}},
        {Args{{"_allowedDirs", Args::array()}}, {}, false, {}},
        {Args{{"_allowedDirs", {"/Users/a", "/tmp/b"}}}, {"/Users/a", "/tmp/b"}, false,
         {"/Users/a", "/tmp/b"}},
        // A list with other entries: the lenient reader keeps the strings, the strict one none.
        {Args{{"_allowedDirs", {"/Users/a", 5, nullptr, "/tmp/b"}}}, {"/Users/a", "/tmp/b"}, true,
         {}},
        {Args::array({"_allowedDirs"}), {}, false, {}},
    };
    for (const auto &c : cases) {
        const helper::StringListArg read = helper::stringListArg(c.args, "_allowedDirs");
        EXPECT_EQ(read.entries, c.entries) << c.args.dump();
        EXPECT_EQ(read.mixed, c.mixed) << c.args.dump();
        EXPECT_EQ(helper::CallArgs::of(c.args).allowedDirs(), c.strictDirs) << c.args.dump();
    }
}

TEST(LaunchKey, TellsLaunchesApartByProcessAndShortestLaunchDate) {
    // Whole dates keep their ".0", and a missing date reads as "0.0" rather than as an empty text,
    // so a key can still be built from it. The last check needs enough digits to separate
    // 1000.0000001 from 1000.0000002; rounding to six decimals would make both keys the same.
    EXPECT_EQ(helper::launchText(std::nullopt), "0.0");
    EXPECT_EQ(helper::launchText(1000.0), "1000.0");
    EXPECT_EQ(helper::launchText(1000.25), "1000.25");
    EXPECT_EQ(helper::launchKey(12, 1000.5), "12-1000.5");
    // Dates closer than a microsecond are still two launches.
    EXPECT_NE(helper::launchKey(12, 1000.0000001), helper::launchKey(12, 1000.0000002));
}

} // namespace app_texts_test
