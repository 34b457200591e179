/*
 * Checks which targets the helper refuses to operate and how it finds or blocks applications. Most
 * tests describe a desktop as JSON, build a test::Spine from it and question the helper through
 * s.ctx(); the blocked rule also runs on RunningApp values filled in by hand. The cases are tables
 * of input and expected answer, where an empty optional means no refusal or no match. The order of
 * applications in the JSON matters, because some queries fit more than one of them.
 */
#include "SpineFixture.h"

#include "core/AppLists.h"
#include "helper/spine/Refusals.h"

using namespace tarn;

namespace refusals_test {
// The two windows do not overlap: one spans 100 to 500 down the screen, the other 600 to 900. The
// window title is the one place where the first application mentions Tarnd; its name and bundle
// identifier do not. Tests fetch elements by the ids "knopf" and "feld".
const char *scene = R"({
  "apps": [{
    "pid": 301, "name": "Notizblock", "bundleId": "com.example.notes",
    "windows": [{"id": 3001, "frame": [100, 100, 600, 400],
      "ax": {"role": "AXWindow", "title": "Tarnd — Agenten", "children": [
        {"id": "knopf", "role": "AXButton", "title": "OK", "frame": [120, 140, 60, 20]}
      ]}}]
  }, {
    "pid": 302, "name": "Editor", "bundleId": "com.example.editor",
    "windows": [{"id": 3002, "frame": [100, 600, 600, 300],
      "ax": {"role": "AXWindow", "title": "Dokument", "children": [
        {"id": "feld", "role": "AXTextField", "title": "Name", "frame": [120, 640, 200, 20]}
      ]}}]
  }]
})";

// Takes the sentence from core::DevTools itself, so the cases pin what is quoted and not the
// wording around it.
std::string quotedRefusal(const std::string &quoted) {
    return core::DevTools::refusal("„" + quoted + "“");
}

TEST(TargetRefusal, TitlesAreCheckedInOrderAndOnlyTheFirstIsQuoted) {
    test::Spine s(scene);
    auto editor = s.ctx().desktop().workspace->application(302);
    ASSERT_TRUE(editor);
    // The expected quotation comes from the first title even where "Entwicklertools" stands
    // second. It holds at most 40 characters: 8 + 32 = 40 stay whole, while 9 + 36 = 45 become 39
    // and the ellipsis. A line break is quoted as a space.
    struct Case {
        std::vector<std::string> titles;
        std::optional<std::string> refusal;
    } cases[] = {
        {{"Speichern", "Entwicklertools"}, quotedRefusal("Speichern")},
        {{"Entwicklertools öffnen"}, quotedRefusal("Entwicklertools öffnen")},
        {{"Developer\nTools"}, quotedRefusal("Developer Tools")},
        {{"DevTools " + std::string(36, 'a')},
         quotedRefusal("DevTools " + std::string(30, 'a') + "…")},
        {{"DevTools" + std::string(32, 'b')}, quotedRefusal("DevTools" + std::string(32, 'b'))},
        {{"Sichern", "Ablage"}, std::nullopt},
    };
    for (const auto &c : cases) {
        auto r = helper::targetRefusal(s.ctx().desktop(), editor, std::nullopt, std::nullopt,
                                       c.titles, helper::devToolsEngine(s.ctx(), editor));
        EXPECT_EQ(r, c.refusal) << c.titles.front();
    }
}

// The button's own title is only "OK", so its refusal has to come from where it sits. The same
// kind of call on the field in the window "Dokument" gives no refusal.
TEST(TargetRefusal, TheAgentApplicationsOwnWindowIsNeverOperated) {
    test::Spine s(scene);
    auto notes = s.ctx().desktop().workspace->application(301);
    platform::Element button = s.sim->element("knopf");
    ASSERT_TRUE(button.valid());
    EXPECT_EQ(helper::targetRefusal(s.ctx().desktop(), notes, button, std::nullopt, {"OK"},
                                    helper::devToolsEngine(s.ctx(), notes)),
              "Dort ist Tarnd zu sehen — Tarnd selbst bedient kein Agent.");
    platform::Element field = s.sim->element("feld");
    auto editor = s.ctx().desktop().workspace->application(302);
    EXPECT_EQ(helper::targetRefusal(s.ctx().desktop(), editor, field, std::nullopt, {"Name"},
                                    helper::devToolsEngine(s.ctx(), editor)),
              std::nullopt);
}

TEST(AppLookup, FindsByNameBundleFileOrIdentifierAndPartOfTheName) {
    // Application 15 has a bundle path ending in a slash, so "KARTEN" finds it only if that slash
    // is ignored. 12 is an accessory and 16 has quit, and no query below expects either of them.
    test::Spine s(R"({"apps": [
      {"pid": 11, "name": "Vorschau", "bundleId": "com.apple.Preview", "path": "/System/Applications/Preview.app"},
      {"pid": 12, "name": "Systemhelfer", "bundleId": "com.example.helper", "policy": "accessory"},
      {"pid": 13, "name": "Textverarbeitung Pro", "bundleId": "com.example.tv"},
      {"pid": 14, "name": "Text", "bundleId": "com.example.text"},
      {"pid": 15, "name": "Übersicht", "path": "/Applications/Karten.app/"},
      {"pid": 16, "name": "Uhr", "terminated": true},
      {"pid": 17, "name": "Uhrwerk"},
      {"pid": 18, "name": "Uhr"},
      {"pid": 19, "name": "Alte Notizblöcke"},
      {"pid": 20, "name": "Notizblöcke"},
      {"pid": 21, "name": "Notizbl"}
    ]})");
    // An exact match beats an earlier partial one: "text" gives 14 although 13 also contains it.
    // Among partial matches the earlier application wins, as "NOTIZBLÖ" gives 19 and not 20. The
    // empty query finds nothing, though it is formally a part of any name.
    struct Case {
        const char *name;
        std::optional<int> pid;
    } cases[] = {
        {"vorschau", 11},
        {"PREVIEW", 11},
        {"COM.APPLE.PREVIEW", 11},
        {"Systemhelfer", std::nullopt},
        {"text", 14},
        {"verarbeitung", 13},
        {"schau", 11},
        {"ÜBERSICHT", 15},
        {"KARTEN", 15},
        {"uhr", 18}, // the quit one is passed over, the exact name wins over an earlier part
        {"werk", 17},
        {"NOTIZBLÖCKE", 20}, // exact past an ASCII beginning, over an earlier part
        {"notizbl", 21},
        {"NOTIZBLÖ", 19},
        {"nichts", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        auto app = helper::Tools::findApp(s.ctx(), c.name);
        EXPECT_EQ(app ? std::optional<int>(app->pid) : std::nullopt, c.pid) << c.name;
    }
    // The expected order is name, bundle file without its ending, identifier, all lower-cased.
    auto preview = s.ctx().desktop().workspace->application(11);
    EXPECT_EQ(helper::Tools::appNames(*preview),
              (std::vector<std::string>{"vorschau", "preview", "com.apple.preview"}));
}

TEST(AppLookup, TheHelpersParentIsBlockedWhateverItsName) {
    test::Spine s(R"({"helper": {"pid": 900, "parentPid": 899},
      "apps": [{"pid": 899, "name": "Irgendwas", "bundleId": "com.example.any"},
               {"pid": 21, "name": "Rechner", "bundleId": "com.apple.calculator"}]})");
    // Pid 899 is the parentPid of the scene's helper section. The calculator from the same scene
    // passes, so being in the list of applications is not what blocks.
    EXPECT_TRUE(helper::isBlocked(s.ctx(), *s.ctx().desktop().workspace->application(899)));
    EXPECT_FALSE(helper::isBlocked(s.ctx(), *s.ctx().desktop().workspace->application(21)));
}

// The blocked rule by each name an app is known by, lower-cased whatever its script, and by
// the helper's parent; names lower-cased without copies must read as the copies did.
TEST(AppLookup, BlockedByAnyOfItsNamesInAnyCase) {
    struct Case {
        // A null pointer leaves the field as RunningApp sets it up, which covers applications that
        // report no name, identifier or path.
        const char *name, *bundleId, *path;
        bool blocked;
    };
    const std::string longName(70, 'K'); // longer than the names lowered in place
    // A blocked name must match as a whole: "Bitwarden Helfer" passes, while a bundle file called
    // BitWarden.app is enough. "Ä" is not folded to "A", so "Keychain Äccess" passes too.
    const Case cases[] = {
        {"KEYCHAIN Access", "com.example.a", "/Applications/X.app", true},
        {"PASSWÖRTER", "com.example.b", nullptr, true},
        {"Tresor", "com.example.c", "/Applications/BitWarden.app", true},
        {"Tresor", "com.example.c", "/Applications/BitWarden.app/", true},
        {"Tresor", "com.apple.Passwords", nullptr, true},
        {"Tresor", "COM.APPLE.PASSWORDS", nullptr, false}, // identifiers are no names
        {"Tresor", "LastPass", nullptr, true},              // but lower-cased, one is
        {"Bitwarden Helfer", "com.example.d", "/Applications/Helfer.app", false},
        {longName.c_str(), "com.example.e", nullptr, false},
        {nullptr, nullptr, "/Applications/Nordpass.app", true},
        {nullptr, nullptr, nullptr, false},
        {"Keychain Äccess", nullptr, nullptr, false},
    };
    for (const auto &c : cases) {
        platform::RunningApp app;
        app.pid = 40;
        if (c.name) app.localizedName = c.name;
        if (c.bundleId) app.bundleId = c.bundleId;
        if (c.path) app.bundlePath = c.path;
        // The application's pid is 40. No parent and a foreign parent, 41, must both give the
        // table's answer; parent 40 blocks even the row without names.
        EXPECT_EQ(helper::isBlocked(app, std::nullopt), c.blocked) << (c.name ? c.name : "-");
        EXPECT_EQ(helper::isBlocked(app, 41), c.blocked) << (c.name ? c.name : "-");
        EXPECT_TRUE(helper::isBlocked(app, 40)) << "the parent, whatever its names";
    }
    // Every entry of both lists, a name in capitals, found as its name, its bundle's file or
    // its identifier.
    for (const std::string &name : *core::BLOCKED_NAMES) {
        std::string upper = name;
        // Raises ASCII letters only. The bytes of a UTF-8 letter such as "ö" lie outside a to z
        // and stay as they are, so the name remains valid text.
        for (char &c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // One field is filled per application, so each expectation proves one way of matching.
        platform::RunningApp named, filed, identified;
        named.localizedName = upper;
        filed.bundlePath = "/Applications/" + upper + ".app";
        identified.bundleId = upper;
        EXPECT_TRUE(helper::isBlocked(named, std::nullopt)) << name;
        EXPECT_TRUE(helper::isBlocked(filed, std::nullopt)) << name;
        EXPECT_TRUE(helper::isBlocked(identified, std::nullopt)) << name;
    }
    // Identifiers are tried exactly as listed, because the table above expects capitals not to
    // match them.
    for (const std::string &id : *core::BLOCKED_BUNDLES) {
        platform::RunningApp app;
        app.bundleId = id;
        EXPECT_TRUE(helper::isBlocked(app, std::nullopt)) << id;
    }
}

} // namespace refusals_test
