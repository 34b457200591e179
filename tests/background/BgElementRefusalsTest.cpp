// ui_action in background mode where it must not act: ids whose app or element went away, a
// menu bar, text selection outside text, unreadable or refused selections, and a select with no
// text area to go to. Nothing is pressed or written, and the user's side stays as it was. And
// what a press reports when it fails, or when it lies in a dialog that may or may not close.

#include "BgDesk.h"

#include <gtest/gtest.h>

using namespace tarn;
using namespace tarn::test;
using nlohmann::json;

namespace bg_element_refusals_test {

// The user types into "note" in Notes; "Post" and "Leer" lie behind it.
const std::string kScene = behindUsersNotes(R"(
    {"pid": 31, "name": "Post", "bundleId": "com.example.post", "windows": [
      {"id": 310, "frame": [0, 40, 800, 500], "ax": {"id": "post.window", "title": "Eingang",
       "children": [
        {"id": "bar", "role": "AXMenuBar", "frame": [0, 40, 800, 20], "children": [
          {"id": "bar.file", "role": "AXMenuBarItem", "title": "Datei", "frame": [10, 40, 50, 20]}]},
        {"id": "archive", "role": "AXButton", "title": "Archivieren", "frame": [20, 60, 100, 24],
         "onPress": {"set": {"status": {"value": "archiviert"}}}},
        {"id": "body", "role": "AXTextArea", "title": "Text", "value": "Hallo Welt",
         "frame": [20, 100, 400, 60]},
        {"id": "locked", "role": "AXTextField", "title": "Betreff", "value": "Grüße",
         "writeErrors": {"AXSelectedTextRange": -25200}, "frame": [20, 180, 400, 24]},
        {"id": "hidden", "role": "AXTextField", "title": "Geheimnis",
         "errors": {"AXValue": -25204}, "frame": [20, 220, 400, 24]},
        {"id": "broken", "role": "AXButton", "title": "Kaputt", "frame": [20, 260, 100, 24],
         "actionErrors": {"AXPress": -25206}},
        {"id": "sheet", "role": "AXSheet", "frame": [200, 200, 300, 150], "children": [
          {"id": "next", "role": "AXButton", "title": "Weiter",
           "onPress": {"set": {"status": {"value": "weiter"}}}},
          {"id": "close", "role": "AXButton", "title": "Schließen",
           "onPress": {"close": ["sheet"], "set": {"status": {"value": "zu"}}}}]},
        {"id": "tb.save", "role": "AXButton", "title": "SICHERN…", "frame": [140, 260, 100, 24],
         "onPress": {"set": {"status": {"value": "knopf"}}}},
        {"id": "status", "role": "AXStaticText", "value": "", "frame": [20, 400, 100, 20]}]}}],
     "menuBar": {"children": [{"role": "AXMenuBarItem", "title": "Apple"},
       {"role": "AXMenuBarItem", "title": "Ablage", "children": [
       {"role": "AXMenu", "children": [
         {"id": "m.save", "role": "AXMenuItem", "title": "Sichern",
          "onPress": {"set": {"status": {"value": "menü"}}}}]}]}]}},
    {"pid": 32, "name": "Leer", "bundleId": "com.example.leer", "windows": [
      {"id": 320, "frame": [0, 560, 300, 200], "ax": {"title": "Leer", "children": [
        {"role": "AXButton", "title": "OK", "frame": [10, 600, 60, 24]}]}}]}
)");

// Fixture for ui_action on apps behind the user. It takes a snapshot of the user's front app,
// pointer and focused field before the test acts, and each test compares against that snapshot
// afterwards. Ids come from a real locate call, so the tests cover the path from a found element
// to a later action on it.
struct Refusals : ::testing::Test {
    OperateDesk d{kScene};
    // Declared after d because its initializer reads the desktop d has built; swapping the two
    // members would read an object that does not exist yet.
    UserSide user = userSide(d.s, "note");

    // Takes the arguments by value, so a test table can be reused without the mode and permissions
    // being written into it.
    static json bg(json args) {
        args["_mode"] = "background";
        args["_allowedApps"] = json::array({"*"});
        return args;
    }
    helper::ToolResult act(json args) { return d.call("ui_action", bg(std::move(args))); }
    // Finds text in Post and returns the id of the first hit. Parsing runs without exceptions, so
    // an answer that is plain text instead of JSON is recorded as a failure with its wording, and
    // "" comes back. Callers assert that the id is not empty before using it.
    std::string locateId(const std::string &text) {
        auto r = d.call("locate", {{"app", "Post"}, {"text", text}, {"_allowedApps", {"*"}}});
        auto j = json::parse(r.firstText(), nullptr, false);
        if (j.is_discarded() || !j.contains("hits") || j["hits"].empty()) {
            ADD_FAILURE() << r.firstText();
            return "";
        }
        return j["hits"][0].value("id", "");
    }
    // Nothing of the last call reached an app, and the user's side is as it was.
    void nothingHappened() {
        EXPECT_TRUE(d.since("write").empty());
        EXPECT_TRUE(d.since("post").empty());
        // Adds one failure per recorded action, so a failing test names what was pressed instead
        // of only giving a count.
        for (const auto &a : d.since("action")) ADD_FAILURE() << a;
        EXPECT_EQ(userSide(d.s, "note"), user);
    }
};

// Covers two ways an id can go stale, each with its own message: the element is gone while its app
// still runs, or the app itself has quit.
TEST_F(Refusals, AnIdWhoseAppQuitOrWhoseElementWentAway) {
    const std::string gone = locateId("Archivieren");
    ASSERT_FALSE(gone.empty());
    // The window is rebuilt: the old button no longer exists, a new one stands in its place.
    ASSERT_FALSE(d.s.sim->apply({{"elements", {{"post.window", {{"children", {
        {{"id", "archive2"}, {"role", "AXButton"}, {"title", "Archivieren"},
         {"frame", {20, 60, 100, 24}}}}}}}}}}));
    // Only the id is given, without an app or title, so the tool has to get the app from the id.
    auto r = act({{"id", gone}});
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText(),
              "Das Element zu " + gone + " gibt es nicht mehr (Fenster geändert) — locate noch einmal.");
    // The new button has the same title, role and frame as the old one. An id must not slide over
    // to such a lookalike, because it may do something else by now.
    EXPECT_EQ(d.pressesOf("archive2"), 0);
    nothingHappened();

    // A new id is needed for the second half: the old one is already stale because of its element
    // and would not single out the app's exit.
    const std::string fresh = locateId("Archivieren");
    ASSERT_FALSE(fresh.empty());
    ASSERT_FALSE(d.s.sim->apply({{"apps", {{{"pid", 31}, {"terminated", true}}}}}));
    r = act({{"id", fresh}});
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText(), "Die App zu " + fresh + " läuft nicht mehr.");
    nothingHappened();
}

// Each case asks for something the found element, or the app, cannot offer. "Datei" is a menu bar
// item, "Archivieren" is a button and has no text to select, "Geheimnis" fails when its AXValue is
// read, and Leer has a button but no text field. The answers name the way to go on where there is
// one.
TEST_F(Refusals, WhatTheElementCannotDo) {
    struct Case {
        json args;
        std::string text;
    } cases[] = {
        {{{"app", "Post"}, {"title", "Datei"}, {"role", "MenuBarItem"}},
         "Menüs klappt Tarnd im Hintergrund nicht sichtbar auf — den Eintrag direkt drücken: "
         "locate {app, text, role: \"MenuItem\"} und ui_action mit der id."},
        {{{"app", "Post"}, {"title", "Archivieren"}, {"select", "Archiv"}},
         "select geht nur in Textfeldern und -bereichen (Button ist keins)."},
        {{{"app", "Post"}, {"title", "Geheimnis"}, {"select", "x"}},
         "Den Text in Post kann Tarnd nicht lesen."},
        {{{"app", "Leer"}, {"select", "x"}},
         "Kein Textfeld zum Auswählen gefunden — locate {app, role: \"TextArea\"} und ui_action "
         "mit id und select."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto r = act(c.args);
        EXPECT_TRUE(r.isError);
        EXPECT_EQ(r.firstText(), c.text);
        // Checked inside the loop, so a side effect is reported under the case that caused it.
        nothingHappened();
    }
}

// A field becomes the place for later typing only if its selection was really set. Were a refused
// one remembered, the next type call would write into a field whose selection is not what the
// agent believes.
TEST_F(Refusals, ASelectionTheFieldRefusesIsReportedAndNotRemembered) {
    // "Grü" does occur in "Grüße", so the search succeeds; it is writing AXSelectedTextRange that
    // the scene makes fail.
    auto r = act({{"app", "Post"}, {"title", "Betreff"}, {"select", "Grü"}});
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText(), "Die Auswahl ließ sich nicht setzen.");
    // These calls carry no "_run", so their state is looked up under the empty run name. Having no
    // run at all is as good as a run without a field for pid 31.
    auto run = d.s.tools->context().sessions().find("");
    EXPECT_TRUE(!run || !run->fields.count(31));
    EXPECT_EQ(d.value("locked"), "Grüße");
    EXPECT_EQ(userSide(d.s, "note"), user);

    // The same in a text area that takes it: selected, and typing goes there next.
    r = act({{"app", "Post"}, {"title", "Text"}, {"select", "Welt"}});
    EXPECT_FALSE(r.isError) << r.firstText();
    // The start counts from zero and the end is exclusive: in "Hallo Welt" the W is at 6 and the
    // four letters end before 10. Only the beginning of the answer is compared, since more text
    // may follow.
    EXPECT_EQ(r.firstText().rfind("Ausgewählt: „Welt“ in Post (Zeichen 6–10)", 0), 0u)
        << r.firstText();
    run = d.s.tools->context().sessions().find("");
    ASSERT_TRUE(run);
    // Compares with the element itself, so remembering some other field of Post would fail too.
    EXPECT_EQ(run->fields.at(31), d.s.sim->element("body"));
    EXPECT_EQ(userSide(d.s, "note"), user);
}

// Three outcomes of a press: the app refuses it, it works but the surrounding sheet stays, or it
// works and the sheet goes away. The second is not an error, yet the answer has to warn against
// pressing again.
TEST_F(Refusals, APressSaysWhetherItWorkedAndWhetherItsDialogClosed) {
    auto r = act({{"app", "Post"}, {"title", "Kaputt"}});
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText(), "„Kaputt“ lässt sich nicht drücken.");

    // The dialog stays: the answer comes after twelve looks at it, 50 ms apart.
    double start = d.s.sched.now();
    r = act({{"app", "Post"}, {"title", "Weiter"}});
    EXPECT_FALSE(r.isError) << r.firstText();
    EXPECT_EQ(r.firstText(), "„Weiter“ gedrückt, aber der Dialog ist noch offen — mit screenshot "
                             "oder locate nachsehen, nicht blind wiederholen.");
    // Twelve waits of 50 ms make 0.6 s on the virtual clock. The tolerance of 0.1 s leaves room
    // for the other steps of the call.
    EXPECT_NEAR(d.s.sched.now() - start, 0.6, 0.1);
    // Waiting for the dialog must not turn into pressing again.
    EXPECT_EQ(d.pressesOf("next"), 1);
    EXPECT_EQ(d.value("status"), "weiter");
    // The role can still be read, so the sheet really is there and the warning is true.
    EXPECT_EQ(d.s.sim->accessibility().copyAttribute(d.s.sim->element("sheet"), "AXRole"),
              platform::AttrValue(std::string("AXSheet")));

    // It closes: said at the first look.
    start = d.s.sched.now();
    r = act({{"app", "Post"}, {"title", "Schließen"}});
    EXPECT_FALSE(r.isError) << r.firstText();
    EXPECT_EQ(r.firstText(), "„Schließen“ im Dialog gedrückt — der Dialog ist zu (im Hintergrund).");
    // Well below the 0.6 s of a full wait, so the tool stops looking as soon as the sheet has
    // gone.
    EXPECT_LT(d.s.sched.now() - start, 0.2);
    EXPECT_EQ(d.value("status"), "zu");
    EXPECT_EQ(userSide(d.s, "note"), user);
}

// The menu item "Sichern" and the window's button "SICHERN…" count as the same command despite
// capitals and the ellipsis. The two write different words into status, "menü" and "knopf", so the
// value shows which one ran.
TEST_F(Refusals, AMenuCommandWithAButtonInTheWindowPressesTheButton) {
    auto r = act({{"app", "Post"}, {"title", "Sichern"}, {"role", "MenuItem"}});
    EXPECT_FALSE(r.isError) << r.firstText();
    EXPECT_EQ(r.firstText(), "„Sichern“ gedrückt — Knopf „Sichern“ im Fenster von Post statt des "
                             "Menübefehls, im Hintergrund.");
    EXPECT_EQ(d.pressesOf("tb.save"), 1);
    EXPECT_EQ(d.pressesOf("m.save"), 0);
    EXPECT_EQ(d.value("status"), "knopf");
    EXPECT_EQ(userSide(d.s, "note"), user);
}

} // namespace bg_element_refusals_test
