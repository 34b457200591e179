// ui_action: an element found by title is pressed or given a value through accessibility; the
// pointer and the front app stay as they were. The desktop's elements, log and pointer are read
// back after each step.

#include "OperateDesk.h"

#include "helper/presence/AgentCursor.h"

#include <gtest/gtest.h>

using namespace tarn;
using namespace tarn::test;
using nlohmann::json;

namespace ui_action_test {

// The title is 62 characters long, more than either the approval card or the answer shows in full,
// and the two cut it at different lengths. It also holds "endgültig", so pressing this button
// calls for a card although its last word is only "sichern".
constexpr const char *kSixty = "Alle markierten Nachrichten dieses Postfachs endgültig sichern";

// Notes is in front; Mail, the Terminal and the Finder lie behind it.
const std::string kScene = std::string(R"({
  "pointer": [1000, 900],
  "apps": [
    {"pid": 30, "name": "Notizen", "bundleId": "com.apple.Notes", "active": true, "windows": [
      {"id": 300, "frame": [900, 600, 400, 300], "ax": {"title": "Notizen"}}]},
    {"pid": 31, "name": "Mail", "bundleId": "com.apple.mail", "windows": [
      {"id": 310, "frame": [0, 40, 800, 500], "ax": {"id": "mail.window", "title": "Neue Nachricht",
       "children": [
        {"id": "send", "role": "AXButton", "title": "Senden", "frame": [20, 60, 100, 24],
         "onPress": {"set": {"status": {"value": "gesendet"}}}},
        {"id": "draft", "role": "AXButton", "title": "Entwurf sichern", "frame": [140, 60, 140, 24],
         "onPress": {"set": {"status": {"value": "gesichert"}}}},
        {"id": "more", "role": "AXButton", "title": "OK und weiter", "frame": [300, 60, 120, 24],
         "onPress": {"set": {"status": {"value": "weiter"}}}},
        {"id": "okay", "role": "AXButton", "description": "Ok", "frame": [440, 60, 60, 24],
         "onPress": {"set": {"status": {"value": "ok"}}}},
        {"id": "icon", "role": "AXButton", "help": "Emoji", "frame": [520, 60, 24, 24],
         "onPress": {"set": {"status": {"value": "emoji"}}}},
        {"id": "long", "role": "AXButton", "title": ")") +
                           kSixty + R"(", "frame": [20, 100, 400, 24],
         "onPress": {"set": {"status": {"value": "alle gesichert"}}}},
        {"id": "subject", "role": "AXTextField", "title": "Betreff", "value": "", "frame": [20, 140, 400, 24]},
        {"id": "pw", "role": "AXTextField", "subrole": "AXSecureTextField", "title": "Kennwort",
         "value": "", "frame": [20, 180, 200, 24]},
        {"id": "stubborn", "role": "AXTextField", "title": "Fest", "value": "alt",
         "writeErrors": {"AXValue": -25200}, "frame": [20, 220, 200, 24]},
        {"id": "broken", "role": "AXButton", "title": "Klemmt", "actionErrors": {"AXPress": -25206},
         "frame": [20, 260, 100, 24]},
        {"id": "trash", "role": "AXButton", "title": "Löschen", "frame": [20, 300, 100, 24],
         "onPress": {"set": {"status": {"value": "Fenster gelöscht"}}}},
        {"id": "sheet", "role": "AXSheet", "frame": [200, 300, 300, 150], "children": [
          {"id": "sheet.trash", "role": "AXButton", "title": "Löschen", "frame": [220, 400, 100, 24],
           "onPress": {"set": {"status": {"value": "Blatt gelöscht"}}}}]},
        {"id": "status", "role": "AXStaticText", "value": "", "frame": [20, 500, 200, 20]}]}}],
     "menuBar": {"children": [{"role": "AXMenuBarItem", "title": "Apple"},
       {"role": "AXMenuBarItem", "title": "Ablage", "children": [
       {"role": "AXMenu", "children": [
         {"id": "print", "role": "AXMenuItem", "title": "Drucken", "enabled": false},
         {"id": "archive", "role": "AXMenuItem", "title": "Archivieren",
          "onPress": {"set": {"status": {"value": "archiviert"}}}}]}]}]}},
    {"pid": 32, "name": "Terminal", "bundleId": "com.apple.Terminal", "windows": [
      {"id": 320, "frame": [0, 560, 600, 300], "ax": {"title": "zsh", "children": [
        {"id": "command", "role": "AXTextField", "title": "Befehl", "value": "", "frame": [20, 600, 400, 24]},
        {"id": "run", "role": "AXButton", "title": "Ausführen", "frame": [440, 600, 100, 24],
         "onPress": {"set": {"command": {"value": "ausgeführt"}}}}]}}]},
    {"pid": 33, "name": "Finder", "bundleId": "com.apple.finder", "windows": [
      {"id": 330, "frame": [820, 40, 600, 400], "ax": {"title": "Dokumente", "children": [
        {"id": "open", "role": "AXButton", "title": "Öffnen", "frame": [840, 60, 100, 24],
         "onPress": {"set": {"finder.status": {"value": "geöffnet"}}}},
        {"id": "openMenu", "role": "AXMenuItem", "title": "Öffnen|Open", "frame": [840, 100, 100, 24],
         "onPress": {"set": {"finder.status": {"value": "Programm"}}}},
        {"id": "finder.status", "role": "AXStaticText", "value": "", "frame": [840, 380, 200, 20]}]}}]}
  ]
})";

// Notizen runs in the scene but is left out here on purpose of the refusal table: an app that is
// running and still not on the list gets its own answer.
const json kAllowed = {"Mail", "Terminal", "Finder"};

// Builds the arguments shared by nearly every call, with app, title and the allowed list set, and
// lets the caller add value, role, autonomy or confirmation through extra. Cases that need app or
// title to be absent, or the app to be a number, have to spell out their own JSON, because this
// helper puts in both as strings.
json step(const std::string &app, const std::string &title, json extra = json::object()) {
    return withArgs({{"app", app}, {"title", title}, {"_allowedApps", kAllowed}}, extra);
}

// GoogleTest makes a new fixture object for each test, so d starts from the unchanged scene every
// time. Within one test the desktop is shared by all steps, and presses, values and the cursor
// position carry over from one call to the next.
struct UiAction : ::testing::Test {
    OperateDesk d{kScene};

    // What a step must never touch: the pointer, the front app and the input stream.
    void untouched() {
        // The expected point and pid are the scene's starting values: the pointer at 1000, 900 and
        // Notizen, pid 30, in front. A test that calls this after several steps therefore checks
        // all of them together, not only the last one.
        EXPECT_EQ(d.pointer(), (platform::Point{1000, 900}));
        EXPECT_EQ(d.s.sim->frontPid(), 30);
        EXPECT_TRUE(d.posts().empty());
    }
};

// Neither the app name nor the title is written as the scene has it, so both are matched without
// regard to case. The answer quotes the element's own spelling, "Entwurf sichern", and not the
// caller's. The button's frame is 140, 60, 140, 24, which puts its centre at 140 + 70 = 210 and 60
// + 12 = 72.
TEST_F(UiAction, PressesByTitleInAnAppBehindWithoutThePointer) {
    const auto r = d.call("ui_action", step("mail", "entwurf SICHERN"));
    EXPECT_FALSE(r.isError) << r.firstText();
    EXPECT_EQ(r.firstText(), "„Entwurf sichern“ gedrückt.");
    EXPECT_EQ(d.pressesOf("draft"), 1);
    EXPECT_EQ(d.value("status"), "gesichert");
    untouched();
    // The agent cursor stands on the element's centre; Mail is the last target.
    EXPECT_EQ(helper::presence::AgentCursor::of(d.s.tools->context()).position(),
              (platform::Point{210, 72}));
    ASSERT_TRUE(d.s.ctx().control().lastTarget);
    EXPECT_EQ(d.s.ctx().control().lastTarget->pid, 31);
}

// Each row names the element that must be pressed, or none when the search has to fail. The button
// "OK und weiter" stands before the one described as "Ok" in the scene, so a search that accepted
// part of a title would come to the wrong button first.
TEST_F(UiAction, TitlesAndRolesSelectWholeNamesOnly) {
    struct Case {
        const char *what;
        json args;
        const char *pressed; // none: not found
        std::string answer;
    };
    const std::string notFound = "Kein Element „OK“ in Mail gefunden — read_ui zeigt, was es gibt.";
    // A role without the exact prefix "AX" gets it added: "Button" becomes "AXButton" and matches,
    // while "axButton" becomes "AXaxButton" and matches nothing. The "Archivieren" row finds its
    // target in Mail's menu bar and not in the window, so the search covers both.
    const Case cases[] = {
        {"a description counts as a title", step("Mail", "OK"), "okay", "„Ok“ gedrückt."},
        {"role written short", step("Mail", "OK", {{"role", "Button"}}), "okay", "„Ok“ gedrückt."},
        {"role written in full", step("Mail", "OK", {{"role", "AXButton"}}), "okay",
         "„Ok“ gedrückt."},
        {"a lower-case ax gets a second prefix", step("Mail", "OK", {{"role", "axButton"}}),
         nullptr, notFound},
        {"another role", step("Mail", "OK", {{"role", "AXMenuItem"}}), nullptr, notFound},
        {"help is no title", step("Mail", "Emoji"), nullptr,
         "Kein Element „Emoji“ in Mail gefunden — read_ui zeigt, was es gibt."},
        {"a menu item", step("Mail", "Archivieren"), "archive", "„Archivieren“ gedrückt."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Every row gets its own desktop. The press counts below are exact, and two rows or more
        // press the same "okay" button, so a shared desktop would add their presses up.
        OperateDesk fresh{kScene};
        const auto r = fresh.call("ui_action", c.args);
        EXPECT_EQ(r.firstText(), c.answer);
        // A row without an expected element must come back as an error, and a row with one must
        // not, so the same field decides both checks.
        EXPECT_EQ(r.isError, c.pressed == nullptr);
        if (c.pressed) {
            EXPECT_EQ(fresh.pressesOf(c.pressed), 1);
        }
        EXPECT_EQ(fresh.pressesOf("more"), 0) << "a title that only holds the words";
    }
}

// Three fields take the same call in turn: one accepts the value, one is a password field and one
// refuses the write. The order matters for the log checks, since each of them looks only at what
// was written after the earlier step.
TEST_F(UiAction, SetsAValueButNeverIntoAPasswordField) {
    const auto r = d.call("ui_action", step("Mail", "Betreff", {{"value", "Treffen am Montag"}}));
    EXPECT_EQ(r.firstText(), "„Betreff“ gesetzt.");
    EXPECT_EQ(d.value("subject"), "Treffen am Montag");
    // Exactly one write, and to the subject field: setting a value must not also write to another
    // element on the way. The check for the password field further down finds no write at all,
    // although this one was logged before it.
    const auto writes = d.since("write");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0]["element"], "subject");
    untouched();
    // The cursor goes to the field's centre for a value as it does for a press: 20 + 400 / 2 = 220
    // and 140 + 24 / 2 = 152.
    EXPECT_EQ(helper::presence::AgentCursor::of(d.s.tools->context()).position(),
              (platform::Point{220, 152}));

    // The field is known by its subrole AXSecureTextField; its role is the same AXTextField as the
    // subject's. The refusal comes before any write is tried, which the empty log shows, and not
    // from an error the field returns.
    const auto secret = d.call("ui_action", step("Mail", "Kennwort", {{"value", "geheim"}}));
    EXPECT_TRUE(secret.isError);
    EXPECT_EQ(secret.firstText(), "Passwortfelder füllt Tarnd nie aus.");
    EXPECT_EQ(d.value("pw"), "");
    EXPECT_TRUE(d.since("write").empty());

    // Here the write is tried and the element answers it with -25200. The call must report that as
    // a failure and leave the old value "alt" in place.
    const auto stubborn = d.call("ui_action", step("Mail", "Fest", {{"value", "neu"}}));
    EXPECT_TRUE(stubborn.isError);
    EXPECT_EQ(stubborn.firstText(), "Wert ließ sich nicht setzen.");
    EXPECT_EQ(d.value("stubborn"), "alt");
    untouched();
}

// Goes through both halves of an approval: the first call only returns a card, the second repeats
// the same arguments with the card's nonce in "_confirmed" and then presses.
TEST_F(UiAction, ARiskyPressWaitsForItsCardAndActsOnceAgreed) {
    const auto card = d.call("ui_action", step("Mail", "Senden"));
    ASSERT_TRUE(card.approval) << card.firstText();
    EXPECT_EQ(card.firstText(), "Braucht eine Freigabe: „Senden“ in Mail drücken");
    EXPECT_EQ(card.approval->at("effect"), "communicate");
    EXPECT_EQ(d.pressesOf("send"), 0);
    // The agent cursor has no position yet, so it is not moved while the card is still open. It
    // goes to the element only when the press is carried out.
    EXPECT_FALSE(helper::presence::AgentCursor::of(d.s.tools->context()).position());

    const auto done =
        d.call("ui_action", step("Mail", "Senden", {{"_confirmed", OperateDesk::nonceOf(card)}}));
    EXPECT_EQ(done.firstText(), "„Senden“ gedrückt.");
    EXPECT_EQ(d.pressesOf("send"), 1);
    EXPECT_EQ(d.value("status"), "gesendet");

    // On autopilot communication needs no card; deleting always does.
    EXPECT_EQ(d.call("ui_action", step("Mail", "Senden", {{"_autonomy", "autopilot"}})).firstText(),
              "„Senden“ gedrückt.");
    EXPECT_EQ(d.pressesOf("send"), 2);
    untouched();
}

// Two buttons in Mail are titled "Löschen", one in the window and one in the sheet, and the
// window's comes first in the scene. Each writes a different status text, so the result tells
// which of them was pressed.
TEST_F(UiAction, TheSheetsButtonWinsOverTheWindowsAndItsDeleteAsksFirst) {
    const auto card = d.call("ui_action", step("Mail", "Löschen", {{"_autonomy", "autopilot"}}));
    ASSERT_TRUE(card.approval);
    EXPECT_EQ(card.approval->at("effect"), "delete");
    EXPECT_EQ(card.approval->at("title"), "„Löschen“ in Mail drücken");
    const auto done =
        d.call("ui_action",
               step("Mail", "Löschen",
                    {{"_autonomy", "autopilot"}, {"_confirmed", OperateDesk::nonceOf(card)}}));
    EXPECT_EQ(done.firstText(), "„Löschen“ gedrückt.");
    EXPECT_EQ(d.value("status"), "Blatt gelöscht");
    EXPECT_EQ(d.pressesOf("sheet.trash"), 1);
    EXPECT_EQ(d.pressesOf("trash"), 0);
}

// Autopilot is set in both calls of every row and the card still comes, so a terminal asks even
// for steps that other apps would let through. The card's detail carries title and value, which
// lets the user see the command before it is typed.
TEST_F(UiAction, EveryStepInATerminalAsksWithWhatItWillDo) {
    struct Case {
        const char *what;
        json args;
        std::string title, detail, answer;
        const char *element;
        json after;
    };
    // In the second row the value is the number 5. Only a string is written into an element; with
    // any other type the call presses, although the card's detail still shows "Ausführen = 5". The
    // press runs the button's effect, which puts "ausgeführt" into the command field, so both rows
    // can read the same element.
    const Case cases[] = {
        {"a value", step("Terminal", "Befehl", {{"value", "ls -la"}}),
         "„Befehl“ drücken in Terminal", "Befehl = ls -la", "„Befehl“ gesetzt.", "command",
         "ls -la"},
        {"a value that is no text presses", step("Terminal", "Ausführen", {{"value", 5}}),
         "„Ausführen“ drücken in Terminal", "Ausführen = 5", "„Ausführen“ gedrückt.", "command",
         "ausgeführt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        OperateDesk fresh{kScene};
        const auto card = fresh.call("ui_action", withArgs(c.args, {{"_autonomy", "autopilot"}}));
        ASSERT_TRUE(card.approval) << card.firstText();
        EXPECT_EQ(card.approval->at("title"), c.title);
        EXPECT_EQ(card.approval->at("detail"), c.detail);
        EXPECT_EQ(card.approval->at("once"), "1");
        // The command field is still empty while the card waits: nothing may be typed ahead of the
        // answer.
        EXPECT_EQ(fresh.value(c.element), "");

        const auto done =
            fresh.call("ui_action", withArgs(c.args, {{"_autonomy", "autopilot"},
                                                      {"_confirmed", OperateDesk::nonceOf(card)}}));
        EXPECT_FALSE(done.approval) << "no second card in a terminal";
        EXPECT_EQ(done.firstText(), c.answer);
        EXPECT_EQ(fresh.value(c.element), c.after);
    }
}

// The plain button "Öffnen" goes through at once, while the menu item "Öffnen|Open" waits for a
// card. Both write to the same status text but with different words, so the value shows which of
// the two has acted last.
TEST_F(UiAction, TheFinderAsksOnlyForItsOpenCommand) {
    const auto open = d.call("ui_action", step("Finder", "Öffnen"));
    EXPECT_FALSE(open.approval);
    EXPECT_EQ(open.firstText(), "„Öffnen“ gedrückt.");
    EXPECT_EQ(d.value("finder.status"), "geöffnet");

    const auto card = d.call("ui_action", step("Finder", "öffnen|open"));
    ASSERT_TRUE(card.approval);
    EXPECT_EQ(card.approval->at("title"), "„Öffnen|Open“ im Finder (startet ggf. ein Programm)");
    EXPECT_EQ(card.approval->at("effect"), "modify-external");
    // Still the text left by the button pressed before, so asking for the card has not run the
    // menu item.
    EXPECT_EQ(d.value("finder.status"), "geöffnet");
    d.call("ui_action",
           step("Finder", "öffnen|open", {{"_confirmed", OperateDesk::nonceOf(card)}}));
    EXPECT_EQ(d.value("finder.status"), "Programm");
}

// The card keeps 49 characters and the ellipsis, 50 in all; the answer keeps 39 and the ellipsis,
// 40 in all. The cut is for display only: the search uses the full title, and the confirmed call
// still reaches the right button.
TEST_F(UiAction, LongTitlesAreCutForCardsAndAnswers) {
    const auto card = d.call("ui_action", step("Mail", kSixty));
    ASSERT_TRUE(card.approval) << card.firstText(); // "endgültig" is a delete word
    EXPECT_EQ(card.approval->at("title"),
              "„Alle markierten Nachrichten dieses Postfachs endg…“ in Mail drücken");
    const auto done =
        d.call("ui_action", step("Mail", kSixty, {{"_confirmed", OperateDesk::nonceOf(card)}}));
    EXPECT_EQ(done.firstText(), "„Alle markierten Nachrichten dieses Post…“ gedrückt.");
    EXPECT_EQ(d.value("status"), "alle gesichert");
}

TEST_F(UiAction, RefusalsLeaveTheAppUntouched) {
    struct Case {
        const char *what;
        json args;
        std::string text;
    };
    // The rows also fix the order of the checks. A name that matches no running app is reported as
    // not running, even where no allowed list is given; Notizen runs and so gets as far as the
    // list. A missing title and an empty one give the same answer.
    const Case cases[] = {
        {"no app", {{"title", "Senden"}, {"_allowedApps", kAllowed}}, "App „“ läuft nicht."},
        {"an app that does not run", step("Nirgends", "Senden"), "App „Nirgends“ läuft nicht."},
        {"an app name that is no text", {{"app", 7}, {"title", "Senden"}}, "App „7“ läuft nicht."},
        {"an app outside the list", step("Notizen", "Senden"),
         "Notizen steht nicht in der App-Liste des Agenten."},
        {"no title", {{"app", "Mail"}, {"_allowedApps", kAllowed}}, "title fehlt."},
        {"an empty title", step("Mail", ""), "title fehlt."},
        {"a greyed-out menu item", step("Mail", "Drucken"),
         "„Drucken“ ist in Mail gerade nicht verfügbar (ausgegraut) — nichts ausgeführt."},
        {"a press the element refuses", step("Mail", "Klemmt"),
         "„Klemmt“ lässt sich nicht drücken."},
    };
    // All rows share one desktop, so a trace left by any refusal would still be there for the
    // checks after the loop.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = d.call("ui_action", c.args);
        EXPECT_TRUE(r.isError);
        EXPECT_EQ(r.firstText(), c.text);
        EXPECT_TRUE(d.since("write").empty());
    }
    // "broken" did receive a press but refused it with -25206, and such a press is not counted.
    for (const char *id : {"send", "print", "broken"})
        EXPECT_EQ(d.pressesOf(id), 0) << id;
    // Every button and menu item of Mail that has an effect writes to this text, so an empty value
    // means none of them ran.
    EXPECT_EQ(d.value("status"), "");
    untouched();
}

} // namespace ui_action_test
