/*
 * Runs the gate that decides whether an agent may act on an app, over a table of apps and allow
 * lists in a simulated desktop. Each case looks up the app by pid, builds the call's arguments and
 * puts the same question to the awaitable gateOffMain and the direct gate, which must agree on the
 * refusal text. No result means the app is admitted. A refusal is an error and may carry a request
 * to add the app to the list.
 */
#include "Awaitables.h"
#include "SpineFixture.h"

#include "helper/operate/AppLink.h"
#include "helper/operate/Gate.h"

#include <gtest/gtest.h>

#include <string>

using namespace tarn;
using nlohmann::json;

namespace gate_test {

// The helper's parent is the app with pid 899, which is refused for that tie alone. The app with
// pid 15 is harmless by name and refused for its window's title. The last two lack a name, or both
// name and bundle id, to show what the texts fall back to.
constexpr const char *kScene = R"({
  "helper": {"pid": 900, "parentPid": 899},
  "apps": [
    {"pid": 11, "name": "Post", "bundleId": "org.example.post", "active": true},
    {"pid": 12, "name": "Terminal", "bundleId": "com.apple.Terminal"},
    {"pid": 13, "name": "Schlüsselbundverwaltung", "bundleId": "com.apple.keychainaccess"},
    {"pid": 14, "name": "Tarnd", "bundleId": "io.brightfen.tarn"},
    {"pid": 899, "name": "Elternteil", "bundleId": "org.example.parent"},
    {"pid": 15, "name": "Notizen", "bundleId": "org.example.notes",
     "windows": [{"ax": {"title": "Tarnd"}}]},
    {"pid": 16, "bundleId": "org.example.nameless"},
    {"pid": 17}
  ]
})";

TEST(Gate, AdmitsRefusesAndAsksForTheAppList) {
    test::Spine s{kScene};
    struct Case {
        std::optional<int> pid;
        json allowed; // null: no "_allowedApps"
        std::optional<std::string> refusal;
        std::optional<std::string> request;
    };
    const std::string notListed = " steht nicht in der App-Liste des Agenten.";
    // Entries match a whole name or bundle id without regard to case: "POST" admits Post, "pos"
    // does not. The list must be an array of strings; a bare "post" counts as no list, and the 5
    // beside "*" voids the wildcard too.
    const Case cases[] = {
        {11, nullptr, "Post" + notListed, "Post"},
        {11, json::array(), "Post" + notListed, "Post"},
        {11, "post", "Post" + notListed, "Post"},
        {11, {"pos"}, "Post" + notListed, "Post"},
        {11, {"POST"}, std::nullopt, std::nullopt},
        {11, {"ORG.EXAMPLE.POST"}, std::nullopt, std::nullopt},
        {11, {"*"}, std::nullopt, std::nullopt},
        {11, {"*", 5}, "Post" + notListed, "Post"},
        {12,
         {"*"},
         "Terminal gibt es nur, wenn sie einzeln in der App-Liste steht (Terminals, IDEs, "
         "Skript-Apps, Firefox, Thunderbird & Co.).",
         "Terminal"},
        {12, {"*", "terminal"}, std::nullopt, std::nullopt},
        // Blocked apps stay refused when listed, and no request offers to add them.
        {13,
         {"*", "schlüsselbundverwaltung"},
         "Schlüsselbundverwaltung ist für Agenten gesperrt.",
         std::nullopt},
        {14, {"*", "tarnd"}, "Tarnd ist für Agenten gesperrt.", std::nullopt},
        {899, {"*", "elternteil"}, "Elternteil ist für Agenten gesperrt.", std::nullopt},
        {15,
         {"notizen"},
         "Das Fenster zeigt Tarnd — Tarnd selbst bedient kein Agent.",
         std::nullopt},
        {16, json::array(), "Diese App" + notListed, "org.example.nameless"},
        {17, json::array(), "Diese App" + notListed, "App"},
        {std::nullopt, {"*"}, "Keine App im Vordergrund.", std::nullopt},
    };
    for (const auto &c : cases) {
        std::optional<platform::RunningApp> app;
        if (c.pid) app = s.ctx().desktop().workspace->application(*c.pid);
        ASSERT_EQ(app.has_value(), c.pid.has_value());
        json args = json::object();
        // A null stands for a call without the key, so the key is left out and not sent as null.
        if (!c.allowed.is_null()) args["_allowedApps"] = c.allowed;
        SCOPED_TRACE(std::to_string(c.pid.value_or(0)) + " " + args.dump());

        const helper::CallArgs call = helper::CallArgs::of(args);
        const auto offMain = test::runAwaitable(s, helper::gateOffMain(s.ctx(), app, call));
        EXPECT_EQ(offMain ? std::optional(offMain->firstText()) : std::nullopt, c.refusal);
        const auto result = helper::gate(s.ctx(), app, call);
        ASSERT_EQ(result.has_value(), c.refusal.has_value());
        // Admitted cases end here, as the checks below dereference the refusal.
        if (!result) continue;
        EXPECT_TRUE(result->isError);
        EXPECT_EQ(result->firstText(), *c.refusal);
        // A refusal is no card: there is nothing the user could confirm to let this same call
        // through.
        EXPECT_FALSE(result->approval);
        // The request takes the app's name, else its bundle id, else "App", while the refusal says
        // "Diese App" for both nameless ones.
        if (c.request)
            EXPECT_EQ(result->request,
                      (std::map<std::string, std::string>{{"kind", "app"}, {"value", *c.request}}));
        else
            EXPECT_FALSE(result->request);
    }
}

} // namespace gate_test
