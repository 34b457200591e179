// The key tool in background mode, called through the tool pipeline on a simulated desktop in
// virtual time. The user works in "Editor" throughout; what the agent's keys did is read back
// from the desktop.

#include "MenuDesk.h"

#include "helper/background/BgKey.h"
#include "helper/spine/Events.h"
#include "helper/spine/Sessions.h"

#include <nlohmann/json.hpp>

namespace tarn::test {
namespace bg_key_test {

using nlohmann::json;

// Drives the key tool through refusals, menu commands, posted events and approval cards, and reads
// the results back from the scene. Each menu command in Notizen writes its own word into "log",
// and Nachrichten copies its field into "transcript" on return, so the text shows which action
// ran. KeyDesk issues the calls under run "r1" and can plant a remembered field in that same run,
// which decides whether an editing key has somewhere to go. A card is used by repeating the same
// call with its nonce, and changing the scene in between tests that the card no longer holds.
const char *const kScene = R"JSON({
  "layout": "com.apple.keylayout.German",
  "pointer": [300, 300],
  "apps": [
    {"pid": 302, "name": "Editor", "bundleId": "de.test.editor", "path": "/Applications/Editor.app",
     "active": true,
     "windows": [{"id": 3200, "frame": [0, 40, 600, 400], "ax": {"title": "Brief", "children": [
       {"id": "user.field", "role": "AXTextArea", "value": "", "focused": true, "frame": [10, 60, 580, 360]}]}}]},
    {"pid": 301, "name": "Notizen", "bundleId": "de.test.notes", "path": "/Applications/Notizen.app",
     "windows": [{"id": 3100, "frame": [650, 40, 600, 400], "ax": {"title": "Notiz", "children": [
       {"id": "log", "role": "AXStaticText", "value": ""},
       {"id": "body", "role": "AXTextArea", "value": "Hallo Welt", "selectedRange": [5, 0],
        "frame": [660, 60, 580, 300]},
       {"id": "line", "role": "AXTextField", "value": "Titel", "selectedRange": [5, 0],
        "frame": [660, 370, 580, 24]},
       {"id": "list", "role": "AXTable", "selection": "single", "children": [
         {"id": "n1", "role": "AXRow", "title": "Einkauf"},
         {"id": "n2", "role": "AXRow", "title": "Steuer"}]}]}}],
     "menuBar": {"children": [{"role": "AXMenuBarItem", "title": "Apple"},
       {"role": "AXMenuBarItem", "title": "Ablage", "children": [{"role": "AXMenu", "children": [
       {"id": "m.save", "role": "AXMenuItem", "title": "Sichern",
        "attrs": {"AXMenuItemCmdChar": "S", "AXMenuItemCmdModifiers": 0},
        "onPress": {"set": {"log": {"value": "gesichert"}}}},
       {"id": "m.export", "role": "AXMenuItem", "title": "Exportieren",
        "attrs": {"AXMenuItemCmdChar": "E", "AXMenuItemCmdModifiers": 0},
        "onPress": {"frontOnly": true, "backgroundError": -25200, "set": {"log": {"value": "exportiert"}}}},
       {"id": "m.bold", "role": "AXMenuItem", "title": "Fett",
        "attrs": {"AXMenuItemCmdChar": "B", "AXMenuItemCmdModifiers": 0},
        "onPress": {"set": {"log": {"value": "fett"}}}},
       {"id": "m.boldall", "role": "AXMenuItem", "title": "Alles fett",
        "attrs": {"AXMenuItemCmdChar": "B", "AXMenuItemCmdModifiers": 2},
        "onPress": {"set": {"log": {"value": "alles fett"}}}}]}]}]}},
    {"pid": 303, "name": "Nachrichten", "bundleId": "com.apple.MobileSMS",
     "path": "/System/Applications/Messages.app",
     "windows": [{"id": 3300, "frame": [100, 500, 500, 300], "ax": {"title": "Anna", "children": [
       {"id": "chat", "role": "AXTextField", "value": "Bis morgen", "selectedRange": [10, 0], "focused": true,
        "frame": [110, 760, 480, 24], "onReturn": {"sendTo": "transcript"}},
       {"id": "transcript", "role": "AXStaticText", "value": ""}]}}]},
    {"pid": 304, "name": "Chromium", "bundleId": "org.chromium.Chromium",
     "path": "/Applications/Chromium.app", "frameworks": ["Chromium Framework.framework"],
     "executables": ["Chromium"],
     "info": {"CFBundleExecutable": "Chromium", "NSPrincipalClass": "BrowserCrApplication"},
     "windows": [{"id": 3400, "frame": [100, 100, 800, 600], "ax": {"title": "Startseite", "children": [
       {"role": "AXWebArea", "children": [{"role": "AXStaticText", "value": "Seite"}]}]}}]}
  ]})JSON";

// One simulated desktop with the calls and checks the tests share. A test that needs a second,
// unspoiled situation builds another KeyDesk, because remembered fields, recorded events and
// changed values stay with the one it has.
struct KeyDesk {
    Spine s;
    // Takes the scene as text, so a test can alter it before the desktop is built.
    explicit KeyDesk(const std::string &scene = kScene) : s(scene) {
        s.tools->context().control().start();
    }

    // Returned as JSON so that a test can add "_confirmed" to otherwise identical arguments. The
    // run name must match the one in remember() and remembers(), or the planted field would belong
    // to another run.
    json args(const std::string &keys, const std::string &app) {
        return {{"keys", keys},
                {"app", app},
                {"_mode", "background"},
                {"_run", "r1"},
                {"_agent", "Agent"},
                {"_allowedApps", {"*"}}};
    }
    helper::ToolResult key(const std::string &keys, const std::string &app) {
        return s.call("key", args(keys, app));
    }
    // The run remembers a clicked field in Notizen, with the caret where the scene puts it.
    void remember(const std::string &id, std::int32_t pid = 301) {
        // Writes the run's state directly, standing in for an earlier click. The field and its
        // mark belong together: the mark holds the text plus the caret's start and length, for
        // "body" the text "Hallo Welt" with 5 and 0, a caret after "Hallo" with nothing selected.
        auto run = s.tools->context().sessions().run("r1");
        const auto el = s.sim->element(id);
        run->fields[pid] = el;
        const auto value = s.sim->attribute(id, "value").get<std::string>();
        const auto range = s.sim->attribute(id, "selectedRange");
        run->marks[pid] = core::FieldMark(value, range[0].get<int>(), range[1].get<int>());
    }
    // Looks only at whether a field is stored for the process, not at which one or where its caret
    // mark stands.
    bool remembers(std::int32_t pid = 301) {
        return s.tools->context().sessions().run("r1")->fields.count(pid) > 0;
    }
    std::vector<json> posts() { return eventsOf(s, "post"); }
    // The user's side: front app and pointer never move.
    void expectUserUntouched() {
        // Compared with the scene's fixed values, 302 and (300, 300), so it fits only tests in
        // which Editor is the user's app.
        EXPECT_EQ(s.sim->frontPid(), 302);
        const auto p = s.sim->events().pointerLocation();
        EXPECT_EQ(p.x, 300);
        EXPECT_EQ(p.y, 300);
        EXPECT_EQ(s.sim->attribute("user.field", "focused"), true);
    }
};

// Each refused key has to leave the posted events, the log and the user's side alone. Among the
// cases, backspace is refused because no field was remembered for Notizen, and cmd+s because the
// named app is not running.
TEST(BgKey, RefusesSystemShortcutsBareTypingDeleteKeysOutsideAFieldAndUnknownKeys) {
    struct Case {
        std::string keys, app, text;
    };
    const std::vector<Case> cases{
        {"cmd+space", "Notizen",
         "cmd+space ist ein Systemkürzel (Spotlight, App-Wechsel, Abmelden, Sofort beenden) — "
         "gesperrt. Nimm open_app."},
        {"cmd+tab", "Notizen",
         "cmd+tab ist ein Systemkürzel (Spotlight, App-Wechsel, Abmelden, Sofort beenden) — "
         "gesperrt. Nimm open_app."},
        {"a", "Notizen",
         "Zeichen und Leertaste schreibt Tarnd im Hintergrund nur mit type (ins angeklickte "
         "Feld)."},
        {"space", "Notizen",
         "Zeichen und Leertaste schreibt Tarnd im Hintergrund nur mit type (ins angeklickte "
         "Feld)."},
        {"backspace", "Notizen",
         "Löschen-Tasten schickt Tarnd im Hintergrund nur in ein angeklicktes Textfeld. Einträge "
         "(Notizen, Dateien, Zeilen) löschst du über den Menübefehl oder Knopf „Löschen“ — dann "
         "zeigt die Freigabe, was ausgewählt ist."},
        {"cmd+opt+i", "Chromium", "DEV"},
        {"f12", "Chromium", "DEV"},
        {"cmd+plötzlich", "Notizen", "Unbekannte Taste: cmd+plötzlich"},
        {"cmd+s", "Schreibmaschine", "App „Schreibmaschine“ läuft nicht."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        // A fresh desktop per case, so that one case's events cannot hide in or spoil the next.
        KeyDesk d;
        const auto r = d.key(c.keys, c.app);
        EXPECT_TRUE(r.isError);
        // "DEV" is a marker in the table, not an expected answer: for these shortcuts only the
        // refusal and the mention of the keys are checked, not the full wording.
        if (c.text == "DEV")
            EXPECT_NE(r.firstText().find(c.keys), std::string::npos) << r.firstText();
        else
            EXPECT_EQ(r.firstText(), c.text);
        EXPECT_TRUE(d.posts().empty());
        EXPECT_EQ(d.s.sim->attribute("log", "value"), "");
        d.expectUserUntouched();
    }
    KeyDesk d;
    // Without "keys" the tool answers as for an empty key name, which is why nothing follows the
    // colon.
    EXPECT_EQ(d.s.call("key", {{"_mode", "background"}, {"app", "Notizen"}}).firstText(),
              "Unbekannte Taste: ");
}

// The shortcut is looked up in the app's menu and the matching item is pressed. The test also
// settles what happens to the remembered field, since a command may move the caret or change the
// window's content.
TEST(BgKey, AKeyWithAMenuEquivalentRunsTheMenuCommandBehindTheUser) {
    KeyDesk d;
    d.remember("body");
    const auto r = d.key("cmd+s", "Notizen");
    EXPECT_FALSE(r.isError) << r.firstText();
    EXPECT_EQ(r.firstText(), "Gedrückt: cmd+s — Menübefehl „Sichern“ in Notizen, im Hintergrund "
                             "ohne das Menü aufzuklappen.");
    EXPECT_EQ(d.s.sim->attribute("log", "value"), "gesichert");
    EXPECT_TRUE(d.posts().empty()); // pressed through accessibility, no key event
    EXPECT_FALSE(d.remembers());    // a menu command ends typing into the field
    d.expectUserUntouched();

    // A formatting command keeps the field for the next type call.
    d.remember("body");
    // cmd+b and cmd+opt+b share the letter B and differ only in the item's AXMenuItemCmdModifiers,
    // 0 and 2. The log tells them apart: "fett" here, "alles fett" below.
    EXPECT_FALSE(d.key("cmd+b", "Notizen").isError);
    EXPECT_EQ(d.s.sim->attribute("log", "value"), "fett");
    EXPECT_TRUE(d.remembers());
    // With ⌥ the same letter is another command, which may act beyond the selection.
    EXPECT_FALSE(d.key("cmd+opt+b", "Notizen").isError);
    EXPECT_EQ(d.s.sim->attribute("log", "value"), "alles fett");
    EXPECT_FALSE(d.remembers());
    EXPECT_TRUE(d.posts().empty());
    d.expectUserUntouched();
}

// When the target is the user's own front app, a press would mix with what he is typing, so the
// tool has to wait until his input pauses.
TEST(BgKey, ATargetInFrontGetsItsKeyOnlyAfterTheUsersPause) {
    KeyDesk d;
    // The user works in Notizen himself, pressing a key right now.
    ASSERT_FALSE(d.s.sim->user(json::array({{{"kind", "activate"}, {"pid", 301}},
                                            {{"kind", "key"}, {"keys", "shift"}}})));
    const double start = d.s.sched.now();
    // Stays at -1 until the command has run. If it never runs, the difference below is negative
    // and the check fails.
    double savedAt = -1;
    // Started without waiting for the answer, because the test has to watch the desktop while the
    // call is still pending.
    auto slot = d.s.start("key", d.args("cmd+s", "Notizen"));
    d.s.sched.runUntil([&] {
        // The condition is evaluated again as time advances, so it also serves to note the first
        // moment the log changes. The run ends when the call has answered, or after 60 s of
        // virtual time at the latest.
        if (savedAt < 0 && d.s.sim->attribute("log", "value") == "gesichert")
            savedAt = d.s.sched.now();
        return slot->has_value();
    }, 60);
    ASSERT_TRUE(slot->has_value());
    EXPECT_FALSE((*slot)->isError) << textOf(**slot);
    EXPECT_GE(savedAt - start, 2.0) << "pressed only after 2 s without the user's input";
    // Notizen was the user's choice of front app, so here nothing may be sent behind.
    EXPECT_EQ(d.s.sim->frontPid(), 301);
}

// An app can react to a menu command by coming to the front on its own. The tool has to notice
// this after the press and give the front back to Editor.
TEST(BgKey, AnAppThatComesForwardAfterThePressIsSentBehindTheUsersAppAgain) {
    std::string scene = kScene;
    const std::string notes = R"("name": "Notizen",)";
    // Adds the behaviour right after the app's name in the scene text. If the name were no longer
    // written exactly like this, find would return npos and replace would throw, so the test
    // cannot quietly run on an unchanged scene.
    scene.replace(scene.find(notes), notes.size(),
                  notes + R"( "behaviour": {"comesForward": {"pressMs": 300}},)");
    KeyDesk d(scene);
    EXPECT_FALSE(d.key("cmd+s", "Notizen").isError);
    // The app comes forward 300 ms after the press, possibly when the call has already answered.
    // Three seconds leave time for that and for the return.
    d.s.sched.runFor(3);
    EXPECT_EQ(d.s.sim->attribute("log", "value"), "gesichert");
    // The app took the front by itself; the helper gave it back to the user's app.
    bool gaveBack = false;
    // The final front app alone would prove little, as it would also be Editor if Notizen had
    // never come forward. The recorded activation of 302 shows that the front was really given
    // back.
    for (auto &e : eventsOf(d.s, ""))
        if (e.value("kind", "") == "activate" && e.value("pid", 0) == 302) gaveBack = true;
    EXPECT_TRUE(gaveBack);
    d.expectUserUntouched();
}

// "Exportieren" is set up to fail behind and to work only in front. The tool then has to bring
// Notizen forward, press the item and restore Editor before it answers.
TEST(BgKey, AMenuCommandRefusedBehindRunsBrieflyInFrontAndTheFrontComesBack) {
    KeyDesk d;
    const auto r = d.key("cmd+e", "Notizen");
    EXPECT_FALSE(r.isError) << textOf(r);
    EXPECT_EQ(r.firstText(), "„Exportieren“ gedrückt.");
    // The answer carries a note for the user whenever the front was borrowed; it is asserted first
    // because the next line dereferences it.
    ASSERT_TRUE(r.foreground);
    EXPECT_EQ(*r.foreground, "Kurz im Vordergrund: Taste cmd+e in Notizen — danach Editor zurück");
    EXPECT_EQ(d.s.sim->attribute("log", "value"), "exportiert");
    d.expectUserUntouched();
}

// An editing key has no menu command and goes to the process as key events. That is allowed here
// because a field is remembered; the same tool refuses backspace when none is.
TEST(BgKey, AnEditingKeyGoesToTheProcessAndRefreshesTheCaretMark) {
    KeyDesk d;
    d.remember("body");
    const auto r = d.key("left", "Notizen");
    EXPECT_FALSE(r.isError) << r.firstText();
    EXPECT_EQ(r.firstText(), "Gedrückt: left — direkt an Notizen, im Hintergrund.");
    const auto posts = d.posts();
    // One key press makes two events, and the count is asserted so that a repeated press would be
    // noticed.
    ASSERT_EQ(posts.size(), 2u);
    for (auto &p : posts) {
        EXPECT_EQ(p.value("route", ""), "pid");
        EXPECT_EQ(p.value("pid", 0), 301);
        // Every event has to carry the helper's marker in field 42, the value by which the
        // helper's events can be told from others.
        EXPECT_EQ(p["fields"].value("42", 0ll), helper::helperEventMarker);
    }
    ASSERT_TRUE(d.remembers());
    const auto run = d.s.tools->context().sessions().run("r1");
    const auto range = d.s.sim->attribute("body", "selectedRange");
    // Compared with the field's present caret instead of a fixed number: what counts is that the
    // mark agrees with the desktop after the key. An outdated mark would describe a position the
    // caret has left.
    EXPECT_EQ(run->marks[301].location, range[0].get<int>());
    d.expectUserUntouched();

    // In a one-line field the same key forgets the field.
    d.remember("line");
    // "line" is an AXTextField, while "body" is an AXTextArea. After the same key the text area
    // stays remembered and the text field does not, so a later call cannot rely on it.
    EXPECT_FALSE(d.key("left", "Notizen").isError);
    EXPECT_FALSE(d.remembers());
}

// Return in a chat field sends the message, which cannot be taken back. The first call may
// therefore only produce a card, and the second one sends if the field is still the one the card
// was made for.
TEST(BgKey, ASendingKeyAsksFirstAndSendsOnlyAfterTheCardAndOnlyToTheSignedField) {
    KeyDesk d;
    d.remember("chat", 303);
    const auto card = d.key("return", "Nachrichten");
    ASSERT_TRUE(card.approval) << card.firstText();
    EXPECT_EQ(card.firstText(), "Braucht eine Freigabe: return in Nachrichten drücken (kann "
                                "abschicken oder löschen)");
    EXPECT_EQ(card.approval->at("effect"), "communicate");
    // Neither a posted event nor text in the transcript: asking must have no effect of its own.
    EXPECT_TRUE(d.posts().empty());
    EXPECT_EQ(d.s.sim->attribute("transcript", "value"), "");

    auto again = d.args("return", "Nachrichten");
    // Keys, app and run stay the same as in the first call; only the card's nonce is added.
    again["_confirmed"] = card.approval->at("nonce");
    const auto sent = d.s.call("key", again);
    EXPECT_FALSE(sent.isError) << sent.firstText();
    EXPECT_EQ(d.s.sim->attribute("transcript", "value"), "Bis morgen");
    d.expectUserUntouched();

    // A card whose window changed before the confirmation sends nothing.
    KeyDesk e;
    e.remember("chat", 303);
    const auto second = e.key("return", "Nachrichten");
    ASSERT_TRUE(second.approval);
    // A changed placeholder, "Gruppe", is enough: the field keeps its id and text but no longer
    // looks as it did when the card was made, and the message might go to someone else.
    ASSERT_FALSE(e.s.sim->apply(json::parse(R"({"elements": {"chat": {"placeholder": "Gruppe"}}})")));
    auto confirmed = e.args("return", "Nachrichten");
    confirmed["_confirmed"] = second.approval->at("nonce");
    const auto refused = e.s.call("key", confirmed);
    // Either an error or a new card is acceptable. What matters is the next line, that nothing was
    // sent.
    EXPECT_TRUE(refused.isError || refused.approval) << refused.firstText();
    EXPECT_EQ(e.s.sim->attribute("transcript", "value"), "");
}

// Goes through the three stages of a delete: no selection gives a refusal, a selected row gives a
// card that names it, and the confirmed call presses the key with Notizen briefly in front. A
// second desktop then changes the selection between card and confirmation.
TEST(BgKey, ADeleteKeyNamesTheSelectionInItsCardAndRunsBrieflyInFrontOnceApproved) {
    KeyDesk d;
    // Without a selection nothing is deleted.
    auto r = d.key("cmd+backspace", "Notizen");
    // No row is selected yet and both text fields have a selection length of 0, so there is
    // nothing the card could name.
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText(), "Was in Notizen ausgewählt ist, lässt sich im Hintergrund nicht "
                             "eindeutig lesen — Tarnd löscht nichts, was niemand sehen kann. Wähle "
                             "den Eintrag mit locate/click aus und versuch es dann.");

    ASSERT_FALSE(d.s.sim->apply(json::parse(R"({"elements": {"n1": {"selected": true}}})")));
    const auto card = d.key("cmd+backspace", "Notizen");
    ASSERT_TRUE(card.approval) << card.firstText();
    // Only the fixed beginning is compared; the row's title is searched for separately, so the
    // wording around it may change.
    EXPECT_EQ(card.firstText().rfind("Braucht eine Freigabe: cmd+backspace in Notizen — löscht ", 0),
              0u)
        << card.firstText();
    EXPECT_NE(card.firstText().find("Einkauf"), std::string::npos) << card.firstText();
    EXPECT_EQ(card.approval->at("effect"), "delete");

    auto again = d.args("cmd+backspace", "Notizen");
    again["_confirmed"] = card.approval->at("nonce");
    const auto done = d.s.call("key", again);
    EXPECT_FALSE(done.isError) << textOf(done);
    // The answer claims only the key press. Whether the app deleted anything is left to a later
    // look, as the tool cannot tell from the press.
    EXPECT_EQ(done.firstText(),
              "Gedrückt: cmd+backspace — ob gelöscht wurde, zeigt locate oder screenshot.");
    // Unlike the menu command in the earlier tests, this key really was pressed in front, so the
    // answer has to say so.
    ASSERT_TRUE(done.foreground);
    const auto posts = d.posts();
    ASSERT_EQ(posts.size(), 2u);
    // The key has to go to Notizen even while the front changes hands; in Editor cmd+backspace
    // would delete the user's own text.
    EXPECT_EQ(posts[0].value("pid", 0), 301);
    d.expectUserUntouched(); // the front came back

    // Another selection after the card: nothing is pressed.
    KeyDesk e;
    ASSERT_FALSE(e.s.sim->apply(json::parse(R"({"elements": {"n1": {"selected": true}}})")));
    const auto second = e.key("cmd+backspace", "Notizen");
    ASSERT_TRUE(second.approval);
    // The card named "Einkauf", and now "Steuer" is selected as well or instead. Pressing the key
    // would delete something the user never agreed to.
    ASSERT_FALSE(e.s.sim->apply(json::parse(R"({"elements": {"n2": {"selected": true}}})")));
    auto confirmed = e.args("cmd+backspace", "Notizen");
    confirmed["_confirmed"] = second.approval->at("nonce");
    const auto refused = e.s.call("key", confirmed);
    // As with the sending key, a refusal and a fresh card are both fine, as long as no event was
    // posted.
    EXPECT_TRUE(refused.isError || refused.approval) << refused.firstText();
    EXPECT_TRUE(e.posts().empty());
    e.expectUserUntouched();
}

} // namespace bg_key_test
} // namespace tarn::test
