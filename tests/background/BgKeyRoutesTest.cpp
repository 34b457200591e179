// Background keys without a menu command: posted to an app behind the user (with a warning for
// ⌘ shortcuts that apps behind often drop), pressed with a Chromium-family app briefly in front,
// or refused when a delete would hit a selection nobody can read. The user's front app and the
// posted events are read back after each step.

#include "../operate/OperateDesk.h"

#include <gtest/gtest.h>

using namespace tarn;
using namespace tarn::test;
using nlohmann::json;

namespace bg_key_routes_test {

// Sends keys to apps behind the user and checks which way each key took. The Keys fixture fills in
// the common arguments, and the tests then read the posted events, the activations, the front app
// and the user's text field. Editor is in front with an empty focused field, so a key that went
// astray would show up there as text. Notizen has a single menu command, cmd+s, while Chromium has
// a web field with "Welt" selected.
const char *kScene = R"JSON({
  "layout": "com.apple.keylayout.German",
  "apps": [
    {"pid": 302, "name": "Editor", "bundleId": "de.test.editor", "active": true,
     "windows": [{"id": 3200, "frame": [0, 40, 600, 400], "ax": {"title": "Brief", "children": [
       {"id": "user.field", "role": "AXTextArea", "value": "", "focused": true,
        "frame": [10, 60, 580, 360]}]}}]},
    {"pid": 301, "name": "Notizen", "bundleId": "de.test.notes", "path": "/Applications/Notizen.app",
     "windows": [{"id": 3100, "frame": [650, 40, 600, 400], "ax": {"title": "Notiz", "children": [
       {"id": "log", "role": "AXStaticText", "value": ""}]}}],
     "menuBar": {"children": [{"role": "AXMenuBarItem", "title": "Ablage", "children": [
       {"role": "AXMenu", "children": [
         {"id": "m.save", "role": "AXMenuItem", "title": "Sichern",
          "attrs": {"AXMenuItemCmdChar": "S", "AXMenuItemCmdModifiers": 0},
          "onPress": {"set": {"log": {"value": "gesichert"}}}}]}]}]}},
    {"pid": 304, "name": "Chromium", "bundleId": "org.chromium.Chromium",
     "path": "/Applications/Chromium.app", "frameworks": ["Chromium Framework.framework"],
     "executables": ["Chromium"],
     "info": {"CFBundleExecutable": "Chromium", "NSPrincipalClass": "BrowserCrApplication"},
     "windows": [{"id": 3400, "frame": [100, 100, 800, 600], "ax": {"title": "Startseite",
       "children": [{"role": "AXWebArea", "children": [
         {"role": "AXStaticText", "value": "Seite"},
         {"id": "web.field", "role": "AXTextArea", "value": "Hallo Welt", "selectedRange": [6, 4],
          "focused": true, "frame": [120, 200, 400, 100]}]}]}}]}
  ]})JSON";

struct Keys : ::testing::Test {
    OperateDesk d{kScene};
    // The extra arguments are merged last, so a test can add a confirmation or replace one of the
    // defaults.
    helper::ToolResult key(const std::string &keys, const std::string &app,
                           json extra = json::object()) {
        json a = {{"keys", keys}, {"app", app}, {"_mode", "background"}, {"_run", "r1"},
                  {"_agent", "Agent"}, {"_allowedApps", {"*"}}};
        a.update(extra);
        return d.call("key", a);
    }
    // True if an activation of this process was recorded. It tells a brief trip to the front from
    // a key sent behind, which the front app at the end cannot show.
    bool activated(std::int32_t pid) {
        for (const auto &e : d.since("activate"))
            if (e.value("pid", 0) == pid) return true;
        return false;
    }
};

TEST_F(Keys, AShortcutWithoutAMenuCommandIsPostedBehindWithAWarning) {
    // Notizen offers only cmd+s in its menu, so cmd+j finds no command and has to be posted as
    // events.
    auto r = key("cmd+j", "Notizen");
    EXPECT_FALSE(r.isError) << r.firstText();
    EXPECT_EQ(r.firstText(), "Gedrückt: cmd+j — direkt an Notizen, im Hintergrund. Ohne "
                             "Menübefehl dazu verwirft eine App, die hinten ist, solche Kürzel "
                             "oft; mit locate oder screenshot prüfen.");
    const auto posts = d.posts();
    // Without this the loop below would pass on an empty list.
    ASSERT_FALSE(posts.empty());
    for (const auto &p : posts) {
        // Events routed to the process reach Notizen without it being in front; any other route
        // here could land in the user's Editor.
        EXPECT_EQ(p.value("route", ""), "pid") << p;
        EXPECT_EQ(p.value("pid", 0), 301) << p;
    }
    EXPECT_EQ(d.value("log"), "") << "no menu command ran";
    EXPECT_FALSE(activated(301));
    EXPECT_EQ(d.s.sim->frontPid(), 302);
    EXPECT_EQ(d.s.sim->attribute("user.field", "value"), "");
}

TEST_F(Keys, AChromiumFamilyAppGetsTheKeyBrieflyInFront) {
    auto r = key("escape", "Chromium");
    EXPECT_FALSE(r.isError) << r.firstText();
    EXPECT_EQ(r.firstText().rfind("Gedrückt: escape.", 0), 0u) << r.firstText();
    EXPECT_TRUE(activated(304)) << "in front for the key";
    bool reached = false;
    for (const auto &p : d.posts())
        if (p.value("type", 0) == 10) reached = true;
    EXPECT_TRUE(reached);
    // The front may be handed back only after the call has answered, so virtual time runs on for a
    // second before it is checked.
    d.s.sched.runFor(1);
    EXPECT_EQ(d.s.sim->frontPid(), 302) << "the user's app is back in front";
    EXPECT_EQ(d.s.sim->attribute("user.field", "value"), "") << "nothing typed into the user's field";
}

// Follows a delete from its approval card to the key press. Chromium may not come to the front
// before the card is agreed to, since that alone would disturb the user.
TEST_F(Keys, AnAgreedDeleteInAChromiumFamilyAppSaysWhatWasPressed) {
    const json step = {{"_run", "r1"}};
    auto card = key("cmd+backspace", "Chromium", step);
    // Asserted, not just expected, because the next line and the nonce below read from the
    // approval.
    ASSERT_TRUE(card.approval) << card.firstText();
    EXPECT_EQ(card.approval->at("effect"), "delete");
    EXPECT_FALSE(activated(304));

    // The repeated call must name the same keys and app; the nonce ties it to the card from the
    // first call.
    auto r = key("cmd+backspace", "Chromium", {{"_confirmed", OperateDesk::nonceOf(card)}});
    EXPECT_FALSE(r.isError) << r.firstText();
    EXPECT_EQ(r.firstText(), "Gedrückt: cmd+backspace.");
    EXPECT_TRUE(activated(304));
    bool posted = false;
    // Type and process are checked on the same event, so a key event sent to another app does not
    // count.
    for (const auto &p : d.posts())
        if (p.value("type", 0) == 10 && p.value("pid", 0) == 304) posted = true;
    EXPECT_TRUE(posted);
    d.s.sched.runFor(1);
    EXPECT_EQ(d.s.sim->frontPid(), 302);
    EXPECT_EQ(d.s.sim->attribute("user.field", "value"), "");
}

// The scene's Notizen holds only a static text, so there is no selection to name on a card. The
// tool then refuses outright instead of asking.
TEST_F(Keys, ADeleteWhoseSelectionCannotBeReadIsRefused) {
    auto r = key("cmd+backspace", "Notizen");
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText(), "Was in Notizen ausgewählt ist, lässt sich im Hintergrund nicht "
                             "eindeutig lesen — Tarnd löscht nichts, was niemand sehen kann. Wähle "
                             "den Eintrag mit locate/click aus und versuch es dann.");
    // No card may be offered either: the user would be agreeing to a deletion nobody can describe.
    EXPECT_FALSE(r.approval);
    EXPECT_TRUE(d.posts().empty());
    EXPECT_FALSE(activated(301));
    EXPECT_EQ(d.s.sim->frontPid(), 302);
}

} // namespace bg_key_routes_test
