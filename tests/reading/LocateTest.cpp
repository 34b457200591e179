// locate against small simulated desktops, in virtual time.

#include "AccessibilityHooks.h"
#include "SpineFixture.h"

#include "core/Log.h"
#include "core/UnicodeText.h"
#include "helper/reading/Locate.h"
#include "helper/reading/OffSpace.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>

namespace tarn::test {
namespace locate_test {

using helper::Args;
using nlohmann::json;
using platform::Element;

// The app most tests search: window buttons, a search field, a password field, an off-screen
// button and a menu bar whose first item must never be searched.
const char *const kScene = R"JSON({
  "apps": [{"pid": 201, "name": "Schreiber", "bundleId": "org.example.schreiber",
    "path": "/Applications/Schreiber.app", "active": true,
    "windows": [{"id": 3001, "frame": [100, 100, 800, 600],
      "ax": {"id": "win", "role": "AXWindow", "title": "Bericht", "children": [
        {"id": "save", "role": "AXButton", "title": "Sichern", "frame": [120, 120, 80, 24]},
        {"id": "saveas", "role": "AXButton", "title": "Sichern unter…", "frame": [210.7, 120.2, 120.9, 24.5]},
        {"id": "auto", "role": "AXButton", "title": "Autosichern", "enabled": false, "frame": [340, 120, 120, 24]},
        {"id": "search", "role": "AXTextField", "subrole": "AXSearchField", "placeholder": "Suchen", "frame": [500, 120, 200, 24]},
        {"id": "pw", "role": "AXTextField", "subrole": "AXSecureTextField", "placeholder": "Passwort", "value": "sichernwort", "frame": [500, 160, 200, 24]},
        {"id": "print", "role": "AXButton", "title": "Drucken", "frame": [3000, 3000, 80, 24]}]}}],
    "menuBar": {"role": "AXMenuBar", "children": [
      {"role": "AXMenuBarItem", "title": "Apfel", "children": [{"role": "AXMenu", "children": [
        {"role": "AXMenuItem", "title": "Sichern"}]}]},
      {"role": "AXMenuBarItem", "title": "Ablage", "children": [{"role": "AXMenu", "children": [
        {"id": "m.save", "role": "AXMenuItem", "title": "Sichern"},
        {"id": "m.export", "role": "AXMenuItem", "title": "Exportieren", "children": [{"role": "AXMenu", "children": [
          {"id": "m.pdf", "role": "AXMenuItem", "title": "Als PDF sichern…", "enabled": false}]}]},
        {"role": "AXMenuItem", "title": ""}]}]}]}}]
})JSON";

// App 201 "Schreiber" with one window "W" holding `children`, and optionally a menu bar.
std::string appScene(const json &children, const json &menuItems = nullptr,
                     const json &behaviour = nullptr) {
    // The menuItems and behaviour defaults are nullptr, which becomes a JSON null, so the is_null
    // checks below mean that the caller gave nothing. An empty array is not null and still gets a
    // menu bar.
    json window = json::object();
    window["role"] = "AXWindow";
    window["title"] = "W";
    window["children"] = children;
    json app = json::object();
    app["pid"] = 201;
    app["name"] = "Schreiber";
    // The window has no id, and the app has no bundle id or path. Tests that need these write
    // their scene out in full.
    app["windows"] = json::array({json{{"frame", {0, 40, 900, 400}}, {"ax", window}}});
    if (!menuItems.is_null()) {
        json menu = {{"role", "AXMenu"}, {"children", menuItems}};
        // locate skips the first menu-bar item, so this childless one takes that place and the
        // caller's items go under the second. Their hits then report the menu path "Ablage".
        json apple = {{"role", "AXMenuBarItem"}, {"title", "Apfel"}};
        json file = {
            {"role", "AXMenuBarItem"}, {"title", "Ablage"}, {"children", json::array({menu})}};
        app["menuBar"] = {{"role", "AXMenuBar"}, {"children", json::array({apple, file})}};
    }
    if (!behaviour.is_null()) app["behaviour"] = behaviour;
    json scene = json::object();
    scene["apps"] = json::array({app});
    return scene.dump();
}

// The hint expected exactly when an answer has no hits. It is compared as a whole, so any change
// to the wording must be made here too.
constexpr const char *kNothing = "Nichts gefunden — anderes Wort, ohne role, oder read_ui.";

// A spine whose locate() accepts only a successful, well-formed answer. Tests of refusals use
// call() or start() instead, because an error result would fail the checks here.
struct LocateSpine : Spine {
    explicit LocateSpine(const std::string &scene = kScene) : Spine(scene) {}
    json locate(Args args) {
        auto r = call("locate", std::move(args));
        EXPECT_FALSE(r.isError) << r.firstText();
        const std::string text = r.firstText();
        // The last argument turns exceptions off. A malformed answer comes back as a discarded
        // value, so the next check can fail and print the text.
        auto j = json::parse(text, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << text;
        // Compact with sorted keys: the text is exactly its own sorted re-serialisation.
        EXPECT_EQ(j.dump(), text);
        return j;
    }
};

// Ids look like "e12", which gives 12. Searching backwards from position 0 can match only at the
// very start, so this is a prefix test. An id without digits after the first character makes stol
// throw, which fails the test.
long idNumber(const std::string &id) {
    EXPECT_EQ(id.rfind("e", 0), 0u) << id;
    return std::stol(id.substr(1));
}

// The hits without their ids, after checking the ids are consecutive and fresh.
json withoutIds(json answer, long *first = nullptr) {
    // Ids are never negative, so -1 marks that no hit has been seen yet. The first hit only sets
    // the starting number, and each later one must be exactly one higher. With no hits, *first is
    // left as the caller set it.
    long previous = -1;
    for (auto &hit : answer["hits"]) {
        long n = idNumber(hit["id"].get<std::string>());
        if (previous >= 0)
            EXPECT_EQ(n, previous + 1);
        else if (first)
            *first = n;
        previous = n;
        // Ids depend on how many were handed out before, so they must go before comparing with a
        // fixed expected answer. The answer was passed by value, and the caller's copy keeps its
        // ids.
        hit.erase("id");
    }
    return answer;
}

// Keeps the order of the hits, so comparing with a list also checks the ranking. The answer must
// contain "hits" and each hit a string title, because operator[] on a const json does not add
// missing keys.
std::vector<std::string> titles(const json &answer) {
    std::vector<std::string> out;
    for (const auto &hit : answer["hits"])
        out.push_back(hit["title"].get<std::string>());
    return out;
}

// The order shows the ranking: exact titles first, then titles that start with the text, then
// titles that merely contain it. At equal rank the window button precedes the menu item.
TEST(Locate, RanksWindowAndMenuHitsAndAnswersWithSortedJson) {
    LocateSpine s;
    const double before = s.sched.now();
    // The app name differs in case from the scene, and the text has blanks and a newline around
    // it. Both must still match, so locate trims the text and ignores case.
    json answer = s.locate({{"app", "schreiber"}, {"text", "  sichern\n"}});
    long first = 0;
    // Frames are reported as whole numbers without their fraction: x 210.7 becomes 210 and width
    // 120.9 becomes 120. Roles lose their AX prefix here, while the located element checked below
    // keeps "AXButton".
    json expected = json::parse(R"JSON({"app": "Schreiber", "hits": [
      {"enabled": true, "frame": {"height": 24, "width": 80, "x": 120, "y": 120}, "role": "Button", "title": "Sichern"},
      {"enabled": true, "menu": "Ablage", "role": "MenuItem", "title": "Sichern"},
      {"enabled": true, "frame": {"height": 24, "width": 120, "x": 210, "y": 120}, "role": "Button", "title": "Sichern unter…"},
      {"enabled": false, "frame": {"height": 24, "width": 120, "x": 340, "y": 120}, "role": "Button", "title": "Autosichern"},
      {"enabled": false, "menu": "Ablage › Exportieren", "role": "MenuItem", "title": "Als PDF sichern…"}]})JSON");
    EXPECT_EQ(withoutIds(answer, &first), expected);

    // Each id resolves to its element while it is young, and to nothing after 60 s.
    auto save = helper::located(s.ctx(), "e" + std::to_string(first));
    ASSERT_TRUE(save);
    EXPECT_EQ(save->el, s.sim->element("save"));
    EXPECT_EQ(save->pid, 201);
    EXPECT_EQ(save->role, "AXButton");
    EXPECT_EQ(save->title, "Sichern");
    EXPECT_FALSE(save->menu);
    // The ids were just shown to be consecutive, so first + 4 belongs to the fifth hit, the
    // disabled PDF item.
    auto pdf = helper::located(s.ctx(), "e" + std::to_string(first + 4));
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->el, s.sim->element("m.pdf"));
    EXPECT_EQ(pdf->menu, std::optional<std::string>("Ablage › Exportieren"));
    // Bounds the age of the ids for the steps below. They were issued less than 1 s ago, so after
    // 59 s more they are still under 60 s old, and after another 2 s they are at least 61 s old.
    EXPECT_LT(s.sched.now() - before, 1.0);

    s.sched.runFor(59.0);
    EXPECT_TRUE(helper::located(s.ctx(), "e" + std::to_string(first)));
    // The lookup just made at 59 s must not renew the id: its age counts from the answer that
    // issued it.
    s.sched.runFor(2.0);
    EXPECT_FALSE(helper::located(s.ctx(), "e" + std::to_string(first)));
    EXPECT_FALSE(helper::located(s.ctx(), "e" + std::to_string(first + 4)));
}

TEST(Locate, WhatCountsAsTextAndWhatIsReported) {
    LocateSpine s;
    // One search and the titles it must report, in order. An empty list also demands the hint, and
    // a filled one demands that there is no hint.
    struct Case {
        Args args;
        std::vector<std::string> titles;
    };
    const std::vector<Case> cases{
        // A password field is found by its placeholder, never by its value.
        {{{"app", "Schreiber"}, {"text", "passwort"}}, {"Passwort"}},
        {{{"app", "Schreiber"}, {"text", "sichernwort"}}, {}},
        // Role filter against the subrole; a role of blanks allows every role.
        {{{"app", "Schreiber"}, {"role", " searchfield "}}, {"Suchen"}},
        {{{"app", "Schreiber"}, {"text", "suchen"}, {"role", " \t "}}, {"Suchen"}},
        // The first menu-bar item and menu items without a label are never hits.
        {{{"app", "Schreiber"}, {"role", "menuitem"}},
         {"Sichern", "Exportieren", "Als PDF sichern…"}},
        // A window is found only by text.
        {{{"app", "Schreiber"}, {"role", "AXWindow"}}, {}},
        {{{"app", "Schreiber"}, {"text", "bericht"}, {"role", "AXWindow"}}, {"Bericht"}},
    };
    for (const auto &c : cases) {
        // Adds the arguments to each failure message, since all cases share the same checks.
        SCOPED_TRACE(c.args.dump());
        json answer = s.locate(c.args);
        EXPECT_EQ(titles(answer), c.titles);
        if (c.titles.empty())
            EXPECT_EQ(answer["hint"], kNothing);
        else
            EXPECT_FALSE(answer.contains("hint"));
    }

    // An off-screen window hit has neither a frame nor a menu path.
    json print = s.locate({{"app", "Schreiber"}, {"text", "drucken"}});
    // A fatal check, because the lines below index the first hit.
    ASSERT_EQ(print["hits"].size(), 1u);
    EXPECT_FALSE(print["hits"][0].contains("frame"));
    EXPECT_FALSE(print["hits"][0].contains("menu"));
}

TEST(Locate, RefusesWithTheExactTexts) {
    {
        LocateSpine s(R"JSON({"apps": [
      {"pid": 201, "name": "Schreiber", "windows": [{"frame": [0, 40, 400, 300], "ax": {"role": "AXWindow", "title": "A"}}]},
      {"pid": 202, "name": "Systemeinstellungen", "bundleId": "com.apple.systempreferences",
       "windows": [{"frame": [0, 40, 400, 300], "ax": {"role": "AXWindow", "title": "B"}}]}]})JSON");
        // A refused call and its complete error text.
        struct Case {
            Args args;
            std::string error;
        };
        // An app given as the number 5 is named in the error as „5“, whereas a text given as the
        // number 7 counts as missing. Blanks alone count as missing for text and role alike. The
        // second app in the scene is refused although it is running.
        const std::vector<Case> cases{
            {{{"text", "a"}}, "App „“ läuft nicht."},
            {{{"app", "Rechner"}, {"text", "a"}}, "App „Rechner“ läuft nicht."},
            {{{"app", 5}, {"text", "a"}}, "App „5“ läuft nicht."},
            {{{"app", "systemeinstellungen"}, {"text", "a"}},
             "Systemeinstellungen ist für Agenten gesperrt."},
            {{{"app", "Schreiber"}, {"text", " \n\t "}}, "text fehlt (oder role, z. B. TextArea)."},
            {{{"app", "Schreiber"}, {"role", "  "}}, "text fehlt (oder role, z. B. TextArea)."},
            {{{"app", "Schreiber"}, {"text", 7}}, "text fehlt (oder role, z. B. TextArea)."},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.args.dump());
            // Goes through call() rather than locate(), which would report the expected error as a
            // failure.
            auto r = s.call("locate", c.args);
            EXPECT_TRUE(r.isError);
            EXPECT_EQ(r.firstText(), c.error);
        }
    }

    // The app runs and the text is valid, so the missing accessibility permission is the only
    // reason left to refuse.
    LocateSpine untrusted(R"JSON({"helper": {"trusted": false},
      "apps": [{"pid": 201, "name": "Schreiber"}]})JSON");
    auto r = untrusted.call("locate", {{"app", "Schreiber"}, {"text", "a"}});
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText(),
              "Bedienungshilfen sind für Tarn Helfer nicht freigegeben (Systemeinstellungen → "
              "Datenschutz & Sicherheit → Bedienungshilfen).");
}

// A window with `count` buttons titled "Knopf 1" … and one menu item "Knopf im Menü".
std::string buttonScene(int count) {
    // Numbering starts at 1, so the number in a title is also the button's place in discovery
    // order. Buttons are 18 wide at steps of 20 (the first covers x 20 to 38, the second starts at
    // 40), so they do not overlap. Up to 44 fit in the 900 wide window.
    json kids = json::array();
    for (int i = 1; i <= count; ++i)
        kids.push_back({{"role", "AXButton"},
                        {"title", "Knopf " + std::to_string(i)},
                        {"frame", {20 * i, 60, 18, 18}}});
    // The menu item's title also starts with "Knopf", so a search for that word scores it the same
    // as the buttons.
    return appScene(kids, json::array({json{{"role", "AXMenuItem"}, {"title", "Knopf im Menü"}}}));
}

TEST(Locate, CapsHitsReportsTenAndKeepsIdsGoing) {
    LocateSpine s(buttonScene(12));
    // Without text the window search stops at its tenth hit; the menus are not searched.
    json byRole = s.locate({{"app", "Schreiber"}, {"role", "AXButton"}});
    EXPECT_EQ(byRole["hits"].size(), 10u);
    EXPECT_EQ(byRole["truncated"], true);
    // The search ended at the tenth hit and never saw the last two buttons, so it can say only
    // that it was cut short, not how many are left.
    EXPECT_FALSE(byRole.contains("more"));
    long lastId = idNumber(byRole["hits"][9]["id"]);

    // With text: 13 hits, ten reported with ids, the rest counted.
    json byText = s.locate({{"app", "Schreiber"}, {"text", "knopf"}});
    EXPECT_EQ(byText["hits"].size(), 10u);
    // 12 buttons and one menu item make 13 matches. Ten are reported, which leaves 3. Nothing was
    // skipped in the search itself, so "truncated" stays away.
    EXPECT_EQ(byText["more"], 3);
    EXPECT_FALSE(byText.contains("truncated"));
    long first = 0;
    withoutIds(byText, &first);
    // The id counter runs on across calls, so ids from the earlier answer are not reused for other
    // elements.
    EXPECT_EQ(first, lastId + 1);
    // Equal scores keep discovery order: window buttons first, the menu item is left out.
    EXPECT_EQ(byText["hits"][0]["title"], "Knopf 1");
    EXPECT_EQ(byText["hits"][9]["title"], "Knopf 10");

    json next = s.locate({{"app", "Schreiber"}, {"text", "Knopf 3"}});
    // The previous answer used first to first + 9, so the next free id is first + 10. The three
    // matches that were only counted took no ids.
    EXPECT_EQ(idNumber(next["hits"][0]["id"]), first + 10);
    EXPECT_FALSE(helper::located(s.ctx(), "e" + std::to_string(first + 10))->menu);
}

TEST(Locate, TitlesAreCutAndPutOnOneLineButKeptWhole) {
    // With "Lang " in front the title has 90 characters, over the limit of 80 for a reported
    // title.
    const std::string longTitle(85, 'x');
    json kids = json::array();
    kids.push_back(
        {{"role", "AXStaticText"}, {"value", "Lang " + longTitle}, {"frame", {10, 50, 100, 20}}});
    kids.push_back({{"role", "AXStaticText"},
                    {"value", "Zeile eins\nZeile zwei"},
                    {"frame", {10, 80, 100, 20}}});
    // "Über " and 300 letters make 305 characters, just over the 300 allowed for a value to count
    // as text.
    kids.push_back({{"role", "AXStaticText"},
                    {"value", "Über " + std::string(300, 'y')},
                    {"frame", {10, 110, 100, 20}}});
    kids.push_back({{"role", "AXGroup"}, {"value", "Gruppenwert"}, {"frame", {10, 140, 100, 20}}});
    LocateSpine s(appScene(kids));

    json cut = s.locate({{"app", "Schreiber"}, {"text", "lang"}});
    ASSERT_EQ(cut["hits"].size(), 1u);
    const std::string reported = cut["hits"][0]["title"];
    // 79 characters and the ellipsis make 80. Cutting by bytes is right here only because the
    // title is plain ASCII. The next check shows that the stored element keeps all 90 characters.
    EXPECT_EQ(reported, ("Lang " + longTitle).substr(0, 79) + "…");
    EXPECT_EQ(helper::located(s.ctx(), cut["hits"][0]["id"])->title, "Lang " + longTitle);

    // The second line of the value is found too. The reported title has a space in place of the
    // line break, while the stored title keeps the break.
    json lines = s.locate({{"app", "Schreiber"}, {"text", "zeile zwei"}});
    ASSERT_EQ(lines["hits"].size(), 1u);
    EXPECT_EQ(lines["hits"][0]["title"], "Zeile eins Zeile zwei");
    EXPECT_EQ(helper::located(s.ctx(), lines["hits"][0]["id"])->title, "Zeile eins\nZeile zwei");

    // Values longer than 300 characters, and values of roles outside the list, are not text.
    EXPECT_EQ(s.locate({{"app", "Schreiber"}, {"text", "über"}})["hits"].size(), 0u);
    EXPECT_EQ(s.locate({{"app", "Schreiber"}, {"text", "gruppenwert"}})["hits"].size(), 0u);
}

TEST(Locate, FindsTextInsideTextAreasAsSnippets) {
    std::string filler;
    // Builds 600 letters in which position p holds letter p % 10 of the pattern. A snippet cut at
    // the wrong place therefore shows other letters and fails the comparison.
    for (int i = 0; filler.size() < 600; ++i)
        filler += "abcdefghij"[i % 10];
    // The match at UTF-16 position 100 of 500, in a different case and without its diacritics.
    const std::string far = filler.substr(0, 100) + "KÄSEKUCHEN" + filler.substr(0, 390);
    // The match sits only 10 characters from the start, and a line break follows it. This covers a
    // snippet that reaches the beginning of the value and one that must be put on one line.
    const std::string near = filler.substr(0, 10) + "Käsekuchen\nmit Sahne" + filler.substr(0, 100);
    json kids = json::array();
    // The title alone would match exactly once diacritics are ignored. If it were preferred, the
    // stored title below would be "Käsekuchen" and not the snippet.
    kids.push_back({{"id", "far"},
                    {"role", "AXTextArea"},
                    {"title", "Käsekuchen"},
                    {"value", far},
                    {"frame", {10, 50, 300, 200}}});
    kids.push_back(
        {{"id", "near"}, {"role", "AXTextArea"}, {"value", near}, {"frame", {10, 260, 300, 100}}});
    LocateSpine s(appScene(kids));
    json answer = s.locate({{"app", "Schreiber"}, {"text", "kasekuchen"}});
    ASSERT_EQ(answer["hits"].size(), 2u);

    // Both score 1 (a snippet wins over the exact title), so discovery order decides.
    auto farHit = helper::located(s.ctx(), answer["hits"][0]["id"]);
    ASSERT_TRUE(farHit);
    EXPECT_EQ(farHit->el, s.sim->element("far"));
    // The snippet is 40 characters before the match, the match as written in the value, and 40
    // after it. The offsets here are bytes: Ä takes two in UTF-8, so the ten-letter match begins
    // at byte 100 and ends at byte 111.
    EXPECT_EQ(farHit->title, "…" + far.substr(60, 40) + "KÄSEKUCHEN" + far.substr(111, 40) + "…");
    // The snippet has 1 + 40 + 10 + 40 + 1 = 92 characters and is cut like any other title. It is
    // cut by graphemes, because it holds characters of more than one byte.
    EXPECT_EQ(answer["hits"][0]["title"], core::graphemePrefix(farHit->title, 79) + "…");

    auto nearHit = helper::located(s.ctx(), answer["hits"][1]["id"]);
    ASSERT_TRUE(nearHit);
    // Only 10 characters precede the match, so all are shown without a leading ellipsis. Of the 40
    // after it, the line break and "mit Sahne" use 10 and the filler the other 30. More text
    // follows, hence the ellipsis at the end.
    EXPECT_EQ(nearHit->title,
              near.substr(0, 10) + "Käsekuchen mit Sahne" + filler.substr(0, 30) + "…");
    // At 61 characters this snippet is under the limit and is reported uncut.
    EXPECT_EQ(answer["hits"][1]["title"], nearHit->title);
}

TEST(Locate, SheetsFirstAgentWindowsLeftOutAndEachElementOnce) {
    LocateSpine s(R"JSON({"apps": [{"pid": 201, "name": "Schreiber", "windows": [
      {"id": 3001, "frame": [0, 40, 600, 400], "ax": {"role": "AXWindow", "title": "Status – Tarnd", "children": [
        {"role": "AXButton", "title": "OK", "frame": [10, 60, 40, 20]},
        {"role": "AXSheet", "frame": [10, 100, 300, 200], "children": [
          {"role": "AXButton", "title": "OK", "frame": [20, 120, 40, 20]}]}]}},
      {"id": 3002, "frame": [620, 40, 600, 400], "ax": {"id": "doc", "role": "AXWindow", "title": "Brief", "children": [
        {"id": "doc.ok", "role": "AXButton", "title": "OK", "frame": [630, 60, 40, 20]},
        {"id": "sheet", "role": "AXSheet", "frame": [630, 100, 300, 200], "children": [
          {"id": "sheet.ok", "role": "AXButton", "title": "OK", "frame": [640, 120, 40, 20]}]},
        {"role": "AXGroup", "children": [{"ref": "doc.ok"}]}]}}]}]})JSON");
    json answer = s.locate({{"app", "Schreiber"}, {"text", "ok"}, {"role", "button"}});
    // The tree lists an OK button five times. Two are in the window whose title marks it as the
    // agent's, and one is a second reference to doc.ok, which leaves two hits.
    ASSERT_EQ(answer["hits"].size(), 2u) << answer.dump();
    // Both buttons have the same title and are enabled, so only discovery order separates them.
    // The sheet comes later among the window's children but is searched first.
    EXPECT_EQ(helper::located(s.ctx(), answer["hits"][0]["id"])->el, s.sim->element("sheet.ok"));
    EXPECT_EQ(helper::located(s.ctx(), answer["hits"][1]["id"])->el, s.sim->element("doc.ok"));
}

TEST(Locate, EqualScoresPreferEnabledThenWindows) {
    // Each title exists once in the window and once in the menu. "Drucken" is disabled in the
    // window only, and "Senden" is enabled in both.
    LocateSpine s(R"JSON({"apps": [{"pid": 201, "name": "Schreiber",
      "windows": [{"frame": [0, 40, 600, 400], "ax": {"role": "AXWindow", "title": "W", "children": [
        {"id": "print", "role": "AXButton", "title": "Drucken", "enabled": false, "frame": [10, 60, 60, 20]},
        {"id": "send", "role": "AXButton", "title": "Senden", "frame": [80, 60, 60, 20]}]}}],
      "menuBar": {"role": "AXMenuBar", "children": [{"role": "AXMenuBarItem", "title": "Apfel"},
        {"role": "AXMenuBarItem", "title": "Ablage", "children": [{"role": "AXMenu", "children": [
          {"id": "m.print", "role": "AXMenuItem", "title": "Drucken"},
          {"id": "m.send", "role": "AXMenuItem", "title": "Senden"}]}]}]}}]})JSON");
    // Being enabled counts for more than being in a window, so the menu item beats the disabled
    // button.
    json print = s.locate({{"app", "Schreiber"}, {"text", "drucken"}});
    ASSERT_EQ(print["hits"].size(), 2u);
    EXPECT_EQ(helper::located(s.ctx(), print["hits"][0]["id"])->el, s.sim->element("m.print"));
    EXPECT_EQ(print["hits"][1]["enabled"], false);
    // With both enabled, the window decides, and its button comes before the menu item.
    json send = s.locate({{"app", "Schreiber"}, {"text", "senden"}});
    ASSERT_EQ(send["hits"].size(), 2u);
    EXPECT_EQ(helper::located(s.ctx(), send["hits"][0]["id"])->el, s.sim->element("send"));
}

TEST(Locate, LongChildListsAreCutToTheVisibleRowsOrTheFirst150) {
    // The rows list is the table's full set of children, refs the part it declares visible, and
    // many a list of cells with no visible rows to fall back on.
    json rows = json::array(), refs = json::array(), many = json::array();
    for (int i = 0; i < 60; ++i) {
        rows.push_back({{"id", "row" + std::to_string(i)},
                        {"role", "AXRow"},
                        {"title", "Zeile " + std::to_string(i)}});
        // Rows 20, 21 and 22 are the visible ones. They are given as references, so they are the
        // same elements as in the list of children and not copies.
        if (i >= 20 && i < 23) refs.push_back({{"ref", "row" + std::to_string(i)}});
    }
    for (int i = 0; i < 160; ++i)
        many.push_back({{"role", "AXCell"}, {"title", "Zelle " + std::to_string(i)}});
    json table = {{"role", "AXTable"}, {"children", rows}, {"attrs", {{"AXVisibleRows", refs}}}};
    json group = {{"role", "AXGroup"}, {"children", many}};
    LocateSpine s(appScene(json::array({table, group})));

    json visible = s.locate({{"app", "Schreiber"}, {"text", "zeile"}});
    EXPECT_EQ(titles(visible), (std::vector<std::string>{"Zeile 20", "Zeile 21", "Zeile 22"}));
    // Three hits are well under the cap of ten, so "truncated" here means that children were
    // passed over and more matches may exist.
    EXPECT_EQ(visible["truncated"], true);

    json first = s.locate({{"app", "Schreiber"}, {"text", "zelle"}});
    // 150 of the 160 cells are searched and all match. Ten are reported, which leaves 140.
    EXPECT_EQ(first["more"], 140);
    EXPECT_EQ(first["truncated"], true);
    // Counting from 0, "Zelle 150" is the 151st cell and so the first one past the limit.
    EXPECT_EQ(s.locate({{"app", "Schreiber"}, {"text", "zelle 150"}})["hits"].size(), 0u);
}

TEST(Locate, DeadlinesCountOnTheHelperClockAndMenusStillGetTheirTurn) {
    // 0.1 s per accessibility call: the window search runs out at 1.4 s, the menus at 2.0 s.
    json kids = json::array();
    // Even at a single call per button, 40 buttons need 4 s, far beyond the window search's share.
    for (int i = 0; i < 40; ++i)
        kids.push_back({{"role", "AXButton"}, {"title", "Knopf " + std::to_string(i)}});
    json group = {{"role", "AXGroup"}, {"children", kids}};
    // The only match is in the menu. It can be found only if the window search leaves some of the
    // total time for the menus.
    json save = {{"id", "m.save"}, {"role", "AXMenuItem"}, {"title", "Sichern"}};
    LocateSpine s(appScene(json::array({group}), json::array({save}), json{{"latencyMs", 100}}));
    const double before = s.sched.now();
    json answer = s.locate({{"app", "Schreiber"}, {"text", "sichern"}});
    const double spent = s.sched.now() - before;
    EXPECT_EQ(answer["truncated"], true);
    ASSERT_EQ(answer["hits"].size(), 1u);
    EXPECT_EQ(answer["hits"][0]["menu"], "Ablage");
    EXPECT_GT(spent, 1.4);
    // Nothing in the windows: the hint's content probe reads the window once more (0.1 s a call).
    EXPECT_LT(spent, 3.2);

    // Windows only: one deadline of 2.0 s; the 40 buttons are not all read.
    const double again = s.sched.now();
    // No menu item can have the role AXButton, so the menus need no share of the time and the
    // windows get all of it.
    json buttons = s.locate({{"app", "Schreiber"}, {"text", "knopf"}, {"role", "AXButton"}});
    EXPECT_EQ(buttons["truncated"], true);
    // "more" is present only when there are more than ten matches, hence the default of 0. The
    // total must show that the search got somewhere and yet did not reach all 40 buttons.
    EXPECT_GT(buttons["hits"].size() + buttons.value("more", 0), 2u);
    EXPECT_LT(buttons["hits"].size() + buttons.value("more", 0), 40u);
    // After the search the reported hits' frames are read (0.1 s each here).
    EXPECT_LT(s.sched.now() - again, 2.2 + 0.1 * buttons["hits"].size());
}

// Every message of locate to a slow or hung app waits on a worker, the switch that opens its tree
// and the frames of the reported hits too: a timer of the main loop is never held up by more than
// 0.1 s, and a slow app's answer still carries the frame.
TEST(Locate, ASlowOrHungAppsMessagesNeverHoldTheMainLoop) {
    // The slow app still answers each message, after 190 ms. The hung one answers none, so for it
    // the test checks only that the call ends and that the loop stays free.
    const struct {
        const char *name;
        json behaviour;
        bool answers;
    } cases[] = {
        {"slow", {{"latencyMs", 190}}, true},
        {"hung", {{"responds", false}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The Electron framework in the bundle is what makes locate send the switch that opens the
        // app's tree, which the last check looks for.
        json app = json::parse(R"JSON({"pid": 201, "name": "Schreiber",
          "bundleId": "org.example.schreiber", "path": "/Applications/Schreiber.app",
          "frameworks": ["Electron Framework.framework"],
          "windows": [{"id": 3001, "frame": [100, 100, 800, 600], "ax": {"role": "AXWindow",
            "children": [{"role": "AXButton", "title": "Sichern", "frame": [120, 120, 80, 24]}]}}]})JSON");
        app["behaviour"] = c.behaviour;
        LocateSpine s(json{{"apps", json::array({app})}}.dump());
        // Remembers the length of the message log, so that only messages sent from here on are
        // searched for the switch.
        const std::size_t from = s.sim->log().size();
        const double t0 = s.sched.now();
        // Starts the call without waiting for it, so that the probe timer can be set before the
        // loop runs.
        auto slot = s.start("locate", {{"app", "Schreiber"}, {"text", "sichern"}});
        double longest = 0;
        // A timer that measures its own delay and sets itself again until the answer is there. It
        // is a std::function because it must refer to itself. It and the timers hold references to
        // locals of this loop pass, so the scheduler must not run them after the pass ends.
        std::function<void(double)> tick = [&](double due) {
            // With a tick due every 0.05 s, one 0.19 s message on the main loop would make some
            // tick at least 0.14 s late, which is over the limit of 0.1 s.
            longest = std::max(longest, s.sched.now() - due);
            // The next due time counts from now and not from the old due time, so one delay is not
            // carried over into the following measurements.
            if (!slot->has_value())
                s.sched.after(0.05, [&, due = s.sched.now() + 0.05] { tick(due); });
        };
        s.sched.after(0.05, [&, due = t0 + 0.05] { tick(due); });
        // The limit is in virtual seconds. It makes a call that never finishes fail here.
        ASSERT_TRUE(s.sched.runUntil([&] { return slot->has_value(); }, 120));
        EXPECT_LE(longest, 0.1) << "the main loop was held " << longest << " s";
        if (!c.answers) continue;
        ASSERT_FALSE((*slot)->isError) << (*slot)->firstText();
        const json answer = json::parse((*slot)->firstText());
        ASSERT_EQ(answer["hits"].size(), 1u) << answer.dump();
        EXPECT_EQ(answer["hits"][0]["frame"]["width"], 80) << answer.dump();
        bool switched = false;
        // Not every log entry need have an "attribute", so value() supplies an empty string for
        // those that do not.
        for (std::size_t i = from; i < s.sim->log().size(); ++i)
            switched = switched || s.sim->log()[i].value("attribute", "") == "AXManualAccessibility";
        EXPECT_TRUE(switched) << "the tree switch was not sent";
    }
}

TEST(Locate, BooksTheAppOnTheRunAndIgnoresAnEmptyRun) {
    LocateSpine s;
    // The search finds nothing on purpose: the app is booked on the run because it was addressed,
    // not because something was found.
    s.locate({{"app", "Schreiber"}, {"text", "nichtda"}, {"_run", "r1"}});
    auto run = s.ctx().sessions().find("r1");
    ASSERT_TRUE(run);
    ASSERT_TRUE(run->lastApp);
    EXPECT_EQ(run->lastApp->pid, 201);
    s.locate({{"app", "Schreiber"}, {"text", "nichtda"}, {"_run", ""}});
    // An empty run name must not create a session under that name.
    EXPECT_FALSE(s.ctx().sessions().exists(""));
}

TEST(Locate, WindowsOnOtherSpacesOnlyWhenAllowed) {
    LocateSpine s(R"JSON({"currentSpace": 1, "apps": [
      {"pid": 201, "name": "Schreiber", "bundleId": "org.example.schreiber", "windows": [
        {"id": 3001, "space": 1, "frame": [0, 40, 600, 400], "ax": {"role": "AXWindow", "title": "Hier"}},
        {"id": 3002, "space": 2, "frame": [0, 40, 600, 400], "ax": {"role": "AXWindow", "title": "Dort", "children": [
          {"id": "away", "role": "AXButton", "title": "Fernknopf", "frame": [10, 60, 80, 20]}]}}]}]})JSON");
    // An app name in any case, its bundle id or "*" opens the other spaces. A list that names only
    // another app gives the same result as no list.
    struct Case {
        const char *allowed; // nullptr: no list at all
        bool found;
    } cases[] = {
        {nullptr, false}, {"Textedit", false}, {"SCHREIBER", true}, {"org.example.schreiber", true},
        {"*", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.allowed ? c.allowed : "no list");
        Args args{{"app", "Schreiber"}, {"text", "fernknopf"}};
        // Without a list the argument is left out altogether, which is a different input from an
        // empty list.
        if (c.allowed) args["_allowedApps"] = json::array({c.allowed});
        json answer = s.locate(args);
        if (!c.found) {
            EXPECT_EQ(answer["hits"].size(), 0u);
            continue;
        }
        ASSERT_EQ(answer["hits"].size(), 1u);
        EXPECT_EQ(helper::located(s.ctx(), answer["hits"][0]["id"])->el, s.sim->element("away"));
    }
}

// The first line stamped is the emergency stop's own, the second the locate line.
class LiftingLogClock final : public core::Clock {
public:
    // The control is held by reference and must outlive this clock.
    explicit LiftingLogClock(helper::Control &control) : control_(control) {}
    double now() const override { return 0; }
    double wallNow() const override {
        // Stamping a log line calls wallNow, so this runs in the middle of the logging. The second
        // line comes after the search has ended and before the answer is decided, which is the
        // moment at which the pause has to be lifted.
        if (++lines_ == 2) control_.control("resume", std::nullopt);
        return 1765000000.0;
    }

private:
    helper::Control &control_;
    // Mutable because wallNow is const in the interface but has to count its calls.
    mutable int lines_ = 0;
};

// The session tap's emergency stop, just before the third batch read of the search.
void stopAtThirdBatch(Spine &s, HookedAccessibility &hooked) {
    // Captures the control itself and not the spine. The comparison with exactly 3 makes the stop
    // fire once, so a pause lifted later is not set again by further reads.
    hooked.beforeMultiple = [&control = s.ctx().control()](int n) {
        if (n == 3) control.emergencyStopFromTap();
    };
    hooked.install(s.ctx());
}

TEST(Locate, PausesStopTheSearch) {
    // Paused before the call: the search stops at its first entry.
    {
        LocateSpine s;
        // This pause and the emergency stop below give different reasons, and the error text
        // repeats whichever one applies.
        s.ctx().control().control("pause", std::nullopt);
        auto r = s.call("locate", {{"app", "Schreiber"}, {"text", "sichern"}});
        EXPECT_TRUE(r.isError);
        EXPECT_EQ(r.firstText(), "Abgebrochen — pausiert (in Tarnd angehalten).");
    }
    // An emergency stop from the session tap during the window search.
    {
        LocateSpine s;
        HookedAccessibility hooked(s.sim->accessibility());
        stopAtThirdBatch(s, hooked);
        // Nobody lifts the stop here, so the hits found before it are dropped and the call ends as
        // an error.
        auto r = s.call("locate", {{"app", "Schreiber"}, {"text", "sichern"}});
        EXPECT_TRUE(r.isError);
        EXPECT_EQ(r.firstText(), "Abgebrochen — pausiert (Not-Aus).");
    }
    // Lifted before the answer: the hits so far, marked as cut short, without the menus.
    {
        LocateSpine s;
        HookedAccessibility hooked(s.sim->accessibility());
        stopAtThirdBatch(s, hooked);
        LiftingLogClock lift(s.ctx().control());
        // The log clock is global and kept as a pointer to a local object. It must be set before
        // the call and taken back before lift goes out of scope.
        core::setLogClock(&lift);
        json answer = s.locate({{"app", "Schreiber"}, {"text", "sichern"}});
        core::setLogClock(nullptr);
        EXPECT_EQ(answer["truncated"], true);
        // The third batch read was under way when the stop came; nothing after it was read.
        EXPECT_EQ(titles(answer), (std::vector<std::string>{"Sichern", "Sichern unter…"}));
        // Confirms that the clock really lifted the stop, so the answer above was given after a
        // pause and not for want of one.
        EXPECT_FALSE(s.ctx().control().pauseReason());
    }
}

TEST(Locate, OffSpaceAllowedReadsTheAllowedApps) {
    LocateSpine s;
    platform::RunningApp app;
    app.pid = 201;
    app.localizedName = "Schreiber";
    app.bundleId = "org.example.schreiber";
    struct Case {
        Args args;
        bool allowed;
    };
    // The value must be a list made up of strings only. One entry of another type voids the whole
    // list, even when "*" or the app's own name stands beside it.
    const std::vector<Case> cases{
        {Args::object(), false},
        {{{"_allowedApps", "schreiber"}}, false},
        {{{"_allowedApps", {"textedit", 3}}}, false},
        {{{"_allowedApps", {"schreiber", 3}}}, false},
        {{{"_allowedApps", {"*", nullptr}}}, false},
        {{{"_allowedApps", {"Schreiber"}}}, true},
        {{{"_allowedApps", {"ORG.EXAMPLE.SCHREIBER"}}}, true},
        {{{"_allowedApps", {"*"}}}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.dump());
        // Runs the reading of the argument and the match against the app together, so a malformed
        // list must end as not allowed whichever of the two rejects it.
        EXPECT_EQ(helper::offSpaceAllowed(s.ctx(), app, helper::CallArgs::of(c.args).allowedApps()),
                  c.allowed);
    }
}

// A reading job reads the desktop of the spine that started it, also when a newer spine (and the
// scheduler it makes current) comes while the job runs.
TEST(Locate, ReadingJobsKeepTheDesktopOfTheSpineThatStartedThem) {
    // The tool to call, its arguments and a piece of text that only the first spine's desktop can
    // supply.
    struct Case {
        std::string tool;
        Args args;
        std::string want; // in the answer's text
    };
    const std::vector<Case> cases{
        {"locate", {{"app", "Schreiber"}, {"text", "sichern"}, {"role", "Button"}},
         "\"title\":\"Sichern\""},
        {"read_ui", {{"app", "Schreiber"}}, "Button \"Sichern\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tool);
        // Real time: the job must still be running on its thread while the main one makes the
        // second spine.
        Spine a(kScene, platform::Scheduler::Mode::Real);
        HookedAccessibility hooked(a.sim->accessibility());
        // Two signals order the threads: the job sets reached when it is inside its first read,
        // and the main thread sets go once the second spine exists.
        std::promise<void> reached;
        std::promise<void> go;
        std::shared_future<void> released = go.get_future().share();
        // Held at the job's first read, until the second spine is there.
        std::atomic<bool> held{false};
        hooked.attribute = [&](const Element &, std::string_view) -> std::optional<platform::AttrValue> {
            // Only the first read signals and waits. A promise can be fulfilled only once, so a
            // second set_value would throw. The wait is limited to 10 s so that a failed test does
            // not hold the job forever.
            if (!held.exchange(true)) {
                reached.set_value();
                released.wait_for(std::chrono::seconds(10));
            }
            // Supplies no value of its own, so the read goes on to the simulated desktop and the
            // answer can still contain "Sichern".
            return std::nullopt;
        };
        hooked.install(a.ctx());
        auto slot = a.start(c.tool, c.args);
        auto first = reached.get_future();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls the first spine's event loop by hand while waiting, so that work queued there can
        // run and the job gets as far as its first read.
        while (first.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < until)
            a.io.poll();
        // The loop also ends on timeout. This tells the two cases apart before the second spine is
        // made.
        ASSERT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        {
            Spine b; // an empty desktop, its scheduler now the current one
            // Makes the first spine's scheduler current again, since it is the one that has to run
            // until the job delivers its answer.
            platform::Scheduler::setCurrent(&a.sched);
            go.set_value();
            a.sched.runUntil([&] { return slot->has_value(); }, 30);
            // Puts back the scheduler that was current after b was made, before b is destroyed at
            // the end of this block.
            platform::Scheduler::setCurrent(&b.sched);
        }
        ASSERT_TRUE(slot->has_value());
        EXPECT_FALSE((*slot)->isError) << (*slot)->firstText();
        // The second desktop is empty, so the text can come only from the first. A job that had
        // switched to the newer spine would not find the app.
        EXPECT_NE((*slot)->firstText().find(c.want), std::string::npos) << (*slot)->firstText();
    }
}

} // namespace locate_test
} // namespace tarn::test
