// Background click where it cannot simply press: the app's own menu bar, a point where the
// user's window lies on top, an accessibility-route app with nothing pressable, a field that
// takes the focus without reporting it, an id from locate, and an app that is only ever driven
// in front. The user's pointer, front app and focused field are read back after each step.

#include "BgDesk.h"

#include <gtest/gtest.h>

using namespace tarn;
using namespace tarn::test;
using nlohmann::json;

namespace bg_click_routes_test {

// The user types into "mine" in "Vorn", whose window overlaps "Werkzeug" at its right edge.
const char *kScene = R"({
  "apps": [
    {"pid": 20, "name": "Vorn", "bundleId": "com.example.vorn", "active": true,
     "windows": [{"id": 200, "frame": [900, 100, 400, 300], "ax": {"children": [
       {"id": "mine", "role": "AXTextField", "frame": [920, 120, 200, 24], "focused": true}]}}]},
    {"pid": 60, "name": "Werkzeug", "bundleId": "com.example.werkzeug",
     "windows": [{"id": 600, "frame": [100, 100, 900, 400], "ax": {"title": "Werkzeug",
       "children": [
         {"id": "bar", "role": "AXMenuBar", "frame": [100, 100, 700, 20], "children": [
           {"id": "bar.file", "role": "AXMenuBarItem", "title": "Datei",
            "frame": [110, 100, 50, 20]}]},
         {"id": "quiet", "role": "AXTextField", "value": "alt", "frame": [120, 160, 200, 24],
          "writes": {"AXFocused": {"ignore": true}}},
         {"id": "save", "role": "AXButton", "title": "Speichern", "frame": [350, 160, 100, 24],
          "onPress": {"set": {"status": {"value": "gespeichert"}}}},
         {"id": "status", "role": "AXStaticText", "value": "", "frame": [120, 300, 100, 20]}]}}]},
    {"pid": 61, "name": "Netz", "bundleId": "com.example.netz", "path": "/Applications/Netz.app",
     "frameworks": ["Chromium Framework.framework"],
     "windows": [{"id": 610, "frame": [100, 550, 400, 200], "ax": {"title": "Netz", "children": [
       {"id": "label", "role": "AXStaticText", "value": "Willkommen", "frame": [120, 570, 200, 24]}]}}]},
    {"pid": 62, "name": "Automator", "bundleId": "com.apple.Automator",
     "path": "/System/Applications/Automator.app",
     "windows": [{"id": 620, "frame": [600, 550, 400, 200], "ax": {"title": "Ablauf"}}]}
  ]
})";

// gtest builds a new fixture for each test, so a field remembered or a button pressed in one test
// cannot show up in another.
struct Click : ::testing::Test {
    OperateDesk d{kScene};
    // The snapshot is read through d, and members are initialised in declaration order, so d has
    // to stay declared first. It is taken before the test body runs and therefore holds the state
    // before the first click.
    UserSide user = userSide(d.s, "mine");

    // Mode and allowed apps are overwritten whatever the test passes, while the app is filled in
    // just when it is missing: {"x": 130, "y": 110} goes to Werkzeug, the Netz and Automator cases
    // keep their own app.
    helper::ToolResult click(json a) {
        a["_mode"] = "background";
        a["_allowedApps"] = json::array({"*", "automator"});
        if (!a.contains("app")) a["app"] = "Werkzeug";
        return d.call("click", a);
    }
    // Compares against the snapshot rather than fixed values. A posted event without a "route"
    // reads as "" and fails as well, so an event has to name the process route explicitly. With no
    // events at all the loop passes, so tests that expect none check that separately.
    void userUntouched() {
        EXPECT_EQ(userSide(d.s, "mine"), user);
        for (const auto &p : d.posts()) EXPECT_EQ(p.value("route", ""), "pid") << p;
    }
};

TEST_F(Click, RefusalsTouchNothing) {
    // Each point is chosen by the scene's frames. (130, 110) falls in the bar item at 110..160 by
    // 100..120. (950, 150) is inside Werkzeug, which reaches to x = 1000, but also inside Vorn,
    // which starts at x = 900. (150, 580) hits the static text "Willkommen", which has no press
    // reaction.
    struct Case {
        const char *what;
        json args;
        std::string text;
    } cases[] = {
        {"the app's own menu bar", {{"x", 130}, {"y", 110}},
         "Die Menüleiste gehört der App, die bei deinem Menschen vorn ist. Menübefehle: locate "
         "{app, text, role: \"MenuItem\"} und ui_action mit der id, oder key mit dem Kürzel."},
        {"the user's window lies on top", {{"x", 950}, {"y", 150}},
         "An dieser Stelle (950, 150) erkennt Tarnd in Werkzeug kein Element — im Hintergrund "
         "klickt Tarnd nur auf etwas Erkanntes. Nimm locate (Text des Knopfs oder Felds) und "
         "click mit der id."},
        {"plain text in an accessibility-route app",
         {{"app", "Netz"}, {"x", 150}, {"y", 580}},
         "An dieser Stelle ist in Netz nichts, das sich im Hintergrund drücken lässt — nimm "
         "locate (Text des Knopfs) und click mit der id."},
    };
    // The three cases share one desk, so a case that left something behind would also disturb the
    // checks of those after it.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto r = click(c.args);
        EXPECT_TRUE(r.isError);
        EXPECT_EQ(r.firstText(), c.text);
        EXPECT_TRUE(d.posts().empty());
        EXPECT_TRUE(d.since("action").empty());
        // Pressing "save" would set this to "gespeichert", so the empty value shows that no
        // refusal ended in a press of the nearby button.
        EXPECT_EQ(d.value("status"), "");
        userUntouched();
    }
}

TEST_F(Click, AFieldThatDoesNotReportTheFocusIsRememberedWithAWarning) {
    // (150, 170) lies in "quiet", whose scene entry ignores writes to AXFocused. The focus
    // therefore never arrives, and the click has to notice this by itself and answer with a
    // warning instead of an error.
    auto r = click({{"x", 150}, {"y", 170}});
    EXPECT_FALSE(r.isError) << r.firstText();
    EXPECT_EQ(r.firstText(), "Ein Eingabefeld (TextField) in Werkzeug ist angeklickt, den Fokus "
                             "meldet die App aber nicht — type schreibt vermutlich dorthin; mit "
                             "screenshot prüfen.");
    auto run = d.s.tools->context().sessions().find("");
    ASSERT_TRUE(run);
    // The remembered field is filed under the app's pid, 60 for Werkzeug. The type call below
    // names no element, so this entry is what can lead it to "quiet" although the app reports no
    // focus there.
    EXPECT_EQ(run->fields.at(60), d.s.sim->element("quiet"));
    userUntouched();

    // Typing goes into that field, behind the user's app.
    auto typed = d.call("type", {{"text", "neu"}, {"app", "Werkzeug"}, {"_mode", "background"},
                                 {"_allowedApps", {"*"}}});
    EXPECT_FALSE(typed.isError) << typed.firstText();
    // The field held "alt" before, so "altneu" shows that typing added to the existing text and
    // did not replace it.
    EXPECT_EQ(d.value("quiet"), "altneu");
    userUntouched();
}

TEST_F(Click, AnIdFromLocateGoesToTheElementAndWinsOverThePoint) {
    auto found = d.call("locate", {{"app", "Werkzeug"}, {"text", "Speichern"},
                                   {"_allowedApps", {"*"}}});
    auto hits = json::parse(found.firstText())["hits"];
    // Has to stop the test here, because the next line reads the first hit.
    ASSERT_FALSE(hits.empty()) << found.firstText();
    const std::string id = hits[0]["id"];
    // The point lies on the menu bar, which would be refused.
    auto r = click({{"id", id}, {"x", 130}, {"y", 110}});
    EXPECT_FALSE(r.isError) << r.firstText();
    // A click by id is worded differently from a click by point, which answers "Geklickt: …", so
    // the text also tells which of the two ways was taken.
    EXPECT_EQ(r.firstText(), "„Speichern“ gedrückt — im Hintergrund.");
    EXPECT_EQ(d.pressesOf("save"), 1);
    EXPECT_EQ(d.value("status"), "gespeichert");
    userUntouched();
}

TEST_F(Click, AnAppDrivenOnlyInFrontGetsTheForegroundClick) {
    // The call still asks for "background", as click() sets it; the tool itself has to pick the
    // foreground route for this app.
    auto r = click({{"app", "Automator"}, {"x", 700}, {"y", 600}});
    EXPECT_FALSE(r.isError) << r.firstText();
    const auto posts = d.posts();
    // Without this the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(posts.empty());
    for (const auto &p : posts) EXPECT_NE(p.value("route", ""), "pid") << p;
    // The pointer really moves to the clicked point here, which is why this test leaves out
    // userUntouched().
    EXPECT_EQ(d.pointer(), (platform::Point{700, 600}));
}

} // namespace bg_click_routes_test
