// ui_action in background mode: elements of an app behind the user's front app are pressed,
// given values, have text selected or their row selected, through accessibility alone. After
// every step the desktop is read back: the user's front app, pointer and focused field stay,
// and nothing reaches the input level.

#include "BgDesk.h"

#include "core/Execution.h"
#include "helper/reading/Locate.h"

#include <gtest/gtest.h>

using namespace tarn;
using namespace tarn::test;
using nlohmann::json;

namespace bg_ui_action_test {

// Notes is in front with the user's field; the mail app "Post" lies behind it.
const std::string kScene = behindUsersNotes(R"(
    {"pid": 31, "name": "Post", "bundleId": "com.example.post", "windows": [
      {"id": 310, "frame": [0, 40, 800, 500], "ax": {"id": "post.window", "title": "Eingang",
       "children": [
        {"id": "archive", "role": "AXButton", "title": "Archivieren", "frame": [20, 60, 100, 24],
         "onPress": {"set": {"status": {"value": "archiviert"}}}},
        {"id": "trash", "role": "AXButton", "title": "In den Papierkorb", "frame": [140, 60, 140, 24],
         "onPress": {"set": {"status": {"value": "weggeworfen"}}}},
        {"id": "slow", "role": "AXButton", "title": "Abrufen", "frame": [300, 60, 100, 24],
         "actionDelayMs": 2000, "onPress": {"set": {"status": {"value": "abgerufen"}}}},
        {"id": "list", "role": "AXTable", "selection": "single", "focused": true,
         "frame": [20, 100, 400, 200], "children": [
          {"id": "r1", "role": "AXRow", "selected": true, "children": [
            {"role": "AXStaticText", "value": "Rechnung März", "frame": [30, 110, 200, 20]}]},
          {"id": "r2", "role": "AXRow", "children": [
            {"id": "r2.text", "role": "AXStaticText", "value": "Urlaub", "frame": [30, 140, 200, 20]}]}]},
        {"id": "subject", "role": "AXTextField", "title": "Betreff", "value": "Grüße aus Köln",
         "frame": [20, 320, 400, 24]},
        {"id": "pw", "role": "AXTextField", "subrole": "AXSecureTextField", "title": "Kennwort",
         "value": "hunter2", "selectedRange": [7, 0], "frame": [20, 360, 200, 24]},
        {"id": "ask", "role": "AXButton", "title": "Konto bearbeiten", "frame": [20, 400, 140, 24],
         "onPress": {"open": ["sheet"]}},
        {"id": "sheet", "role": "AXSheet", "open": false, "frame": [200, 200, 300, 150], "children": [
          {"role": "AXStaticText", "value": "Konto „Arbeit“ wirklich löschen?"},
          {"id": "sheet.pw", "role": "AXTextField", "subrole": "AXSecureTextField",
           "title": "Kennwort bestätigen", "value": "hunter2"},
          {"id": "sheet.delete", "role": "AXButton", "title": "Löschen",
           "onPress": {"close": ["sheet"], "set": {"status": {"value": "Konto weg"}}}}]},
        {"id": "body", "role": "AXTextArea", "value": "Hallo Welt", "frame": [20, 440, 400, 60]},
        {"id": "fwd", "role": "AXTextField", "title": "Alle Mails weiterleiten an", "value": "",
         "frame": [20, 520, 400, 24]},
        {"id": "pin", "role": "AXSecureTextField", "title": "PIN", "value": "4711",
         "frame": [240, 360, 100, 24]},
        {"id": "status", "role": "AXStaticText", "value": ""}]}}],
     "menuBar": {"children": [{"role": "AXMenuBarItem", "title": "Apple"},
       {"role": "AXMenuBarItem", "title": "Ablage", "children": [{"role": "AXMenu", "children": [
         {"id": "print", "role": "AXMenuItem", "title": "Drucken", "enabled": false}]}]}]}})");

// Gives each test a fresh desk with Post lying behind the user's Notes, so presses, cards and
// remembered ids from one test can't reach the next. A test sends its calls through act(), reads
// the scene back through d, and then compares the user's side with the snapshot taken before the
// first call.
struct Bg : ::testing::Test {
    OperateDesk d{kScene};
    // Must stay declared after d: members are initialised in declaration order, and the snapshot
    // is read from the desk that d has just built. It is the reference for userUntouched(), so it
    // has to be taken before a test makes its first call.
    UserSide user = userSide(d.s, "note");

    // Works on its own copy of the arguments, so a const step can be sent several times. Both keys
    // are overwritten, not merged: a test that passes its own "_allowedApps" through act() would
    // still get Post alone. It is separate from act() because a step that has to wait is started
    // through d.s.start with the same arguments.
    static json bg(json args) {
        args["_mode"] = "background";
        args["_allowedApps"] = json::array({"Post"});
        return args;
    }
    helper::ToolResult act(json args) { return d.call("ui_action", bg(std::move(args))); }
    json status() { return d.value("status"); }
    // Reads the row through the accessibility interface. An attribute that is absent or not a
    // boolean counts as not selected, so EXPECT_FALSE(selected(...)) also holds for an element
    // without AXSelected.
    bool selected(const std::string &id) {
        auto v = d.s.sim->accessibility().copyAttribute(d.s.sim->element(id), "AXSelected");
        return v.boolean() && *v.boolean();
    }
    // The user's side is as it was, and nothing went through the input level.
    void userUntouched() {
        // Compares the whole snapshot, while the next check names the expected front app by pid.
        // In the loop only the route "hid" fails; events posted to a process alone, or entries
        // without a route, are accepted.
        EXPECT_EQ(userSide(d.s, "note"), user);
        EXPECT_EQ(d.s.sim->frontPid(), 30);
        for (const auto &p : d.posts()) EXPECT_NE(p.value("route", ""), "hid") << p;
    }
    // Finds an element by text and returns the id of the first hit, so the text should be specific
    // enough to put the wanted element first. ADD_FAILURE marks the test as failed but doesn't end
    // it; the caller gets "" and has to stop by itself, as the ASSERT_FALSE(id.empty()) after most
    // calls does.
    std::string locateId(const std::string &text) {
        auto r = d.call("locate", {{"app", "Post"}, {"text", text}, {"_allowedApps", {"Post"}}});
        // Parsing without exceptions turns an answer that isn't JSON, such as a plain error
        // sentence, into a discarded value. The branch below can then show that sentence as the
        // failure text instead of the test ending in a parse exception.
        auto j = json::parse(r.firstText(), nullptr, false);
        if (j.is_discarded() || !j.contains("hits") || j["hits"].empty()) {
            ADD_FAILURE() << r.firstText();
            return "";
        }
        return j["hits"][0].value("id", "");
    }
};

TEST_F(Bg, ALocatedButtonIsPressedBehindTheUsersApp) {
    const std::string id = locateId("Archivieren");
    ASSERT_FALSE(id.empty());
    // The id is the only argument: app and element both have to come from what locate stored for
    // it.
    auto r = act({{"id", id}});
    EXPECT_FALSE(r.isError) << r.firstText();
    EXPECT_EQ(r.firstText(), "„Archivieren“ gedrückt — im Hintergrund.");
    EXPECT_EQ(status(), "archiviert");
    // The count is needed beside the status: a second press would write "archiviert" again and
    // leave the status looking the same.
    EXPECT_EQ(d.pressesOf("archive"), 1);
    userUntouched();
    // The run remembers the app for the next call without "app".
    auto next = act({{"title", "Archivieren"}, {"app", "Post"}});
    EXPECT_FALSE(next.isError) << next.firstText();
    EXPECT_EQ(d.pressesOf("archive"), 2);
}

// Every call here has to end in a refusal, and the press count at the end shows that none of them
// fell back to pressing something similar.
TEST_F(Bg, IdsThatNoLongerHoldAreRefused) {
    const std::string id = locateId("Archivieren");
    // One second past the 60 s lifetime that the message quotes, so the id from locate has just
    // run out. An id that was never handed out gets the same sentence below.
    d.s.sched.runFor(61);
    EXPECT_EQ(act({{"id", id}}).firstText(),
              "Die id " + id + " gilt nicht mehr (60 s) — locate noch einmal.");
    EXPECT_EQ(act({{"id", "e999999"}}).firstText(),
              "Die id e999999 gilt nicht mehr (60 s) — locate noch einmal.");
    // An empty id is ignored: the call goes by title.
    EXPECT_EQ(act({{"id", ""}, {"app", "Post"}}).firstText(), "title fehlt (oder id aus locate).");
    // "Archiv" is only the beginning of "Archivieren". Titles given to ui_action have to match in
    // full, and the answer points to locate, which also finds parts.
    EXPECT_EQ(act({{"app", "Post"}, {"title", "Archiv"}}).firstText(),
              "Kein Element mit genau dem Titel „Archiv“ in Post — locate findet auch Teile des "
              "Titels.");
    // Kalender is missing from the allowed apps as well; the expected answer is still that it
    // isn't running.
    EXPECT_EQ(act({{"app", "Kalender"}, {"title", "x"}}).firstText(),
              "App „Kalender“ läuft nicht.");
    EXPECT_EQ(d.pressesOf("archive"), 0);
}

// The step arguments stay the same throughout and only the selection in the list changes. This
// shows that a confirmation is tied to the entry that would be deleted, not just to the button and
// app.
TEST_F(Bg, ADeleteNeedsACardNamingTheSelectionAndStopsWhenItChanged) {
    const json step = {{"app", "Post"}, {"title", "In den Papierkorb"}};
    // Row r1 is selected in the scene but has no title of its own; the name on the card is the
    // value of the static text inside it.
    auto card = act(step);
    ASSERT_TRUE(card.approval) << card.firstText();
    EXPECT_EQ(card.firstText(), "Braucht eine Freigabe: „In den Papierkorb“ in Post drücken — "
                                "betrifft „Rechnung März“");
    EXPECT_EQ(card.approval->at("effect"), "delete");
    EXPECT_EQ(status(), "");

    // Confirmed while the selection is the same: pressed.
    auto done = act(withArgs(step, {{"_confirmed", OperateDesk::nonceOf(card)}}));
    EXPECT_EQ(done.firstText(), "„In den Papierkorb“ gedrückt — im Hintergrund.");
    EXPECT_EQ(status(), "weggeworfen");
    userUntouched();

    // Another card; then the selection moves to another row before the user agrees: the
    // confirmation no longer fits, and a new card names the new selection.
    ASSERT_FALSE(d.s.sim->apply({{"elements", {{"status", {{"value", ""}}}}}}));
    auto second = act(step);
    ASSERT_TRUE(second.approval);
    // Both rows are set explicitly, so that exactly one is selected when the old confirmation
    // arrives: r2, whose text is "Urlaub".
    ASSERT_FALSE(d.s.sim->apply(
        {{"elements", {{"r1", {{"selected", false}}}, {"r2", {{"selected", true}}}}}}));
    auto again = act(withArgs(step, {{"_confirmed", OperateDesk::nonceOf(second)}}));
    ASSERT_TRUE(again.approval);
    EXPECT_EQ(again.firstText(), "Braucht eine Freigabe: „In den Papierkorb“ in Post drücken — "
                                 "betrifft „Urlaub“");
    EXPECT_EQ(status(), "");
    // The one press is the confirmed one from the first half; the outdated confirmation added
    // none.
    EXPECT_EQ(d.pressesOf("trash"), 1);
}

// Differs from the previous test in when the selection moves. There it had moved before the
// confirmed call began, and the answer was a new card. Here the call is already under way, so it
// has to abort with an error. userUntouched() doesn't fit, because the user has brought Post to
// the front.
TEST_F(Bg, ATargetThatChangesWhileTheStepWaitsForTheUserIsNotActedOn) {
    const json step = {{"app", "Post"}, {"title", "In den Papierkorb"}};
    auto card = act(step);
    ASSERT_TRUE(card.approval);
    // The user works in Post, now in front: the confirmed step waits for the user's pause, and
    // meanwhile the selection moves.
    ASSERT_FALSE(d.s.sim->user(json::array({{{"kind", "activate"}, {"pid", 31}},
                                            {{"kind", "key"}, {"keys", "a"}}})));
    // Started without waiting for its result, unlike act(): the test has to change the scene while
    // the step is pending. The slot stays empty until the step ends.
    auto slot = d.s.start("ui_action",
                          bg(withArgs(step, {{"_confirmed", OperateDesk::nonceOf(card)}})));
    // After one second the slot must still be empty. Without this check the step could have
    // finished before the selection moves, and the test would no longer cover the wait.
    d.s.sched.runFor(1);
    ASSERT_FALSE(slot->has_value());
    ASSERT_FALSE(d.s.sim->apply(
        {{"elements", {{"r1", {{"selected", false}}}, {"r2", {{"selected", true}}}}}}));
    // The second argument bounds the wait, so a step that never ends fails at the assertion below
    // instead of hanging the test. That assertion also has to come before the slot is
    // dereferenced.
    d.s.sched.runUntil([&] { return slot->has_value(); }, 600);
    ASSERT_TRUE(slot->has_value());
    EXPECT_TRUE((*slot)->isError);
    EXPECT_EQ((*slot)->firstText(), std::string(core::StepAbort::targetChangedText));
    EXPECT_EQ(status(), "");
    EXPECT_EQ(d.pressesOf("trash"), 0);
}

TEST_F(Bg, ADeleteWithoutAReadableSelectionIsRefused) {
    // r1 is the only row selected in the scene, so this leaves the list without a selection and a
    // card would have no entry to name. The answer is therefore an error and not a request for
    // approval.
    ASSERT_FALSE(d.s.sim->apply({{"elements", {{"r1", {{"selected", false}}}}}}));
    auto r = act({{"app", "Post"}, {"title", "In den Papierkorb"}});
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText(),
              "Was „In den Papierkorb“ in Post löschen würde, lässt sich im Hintergrund nicht "
              "lesen (keine erkennbare Auswahl) — Tarnd löscht nichts, was niemand sehen kann. "
              "Erst den Eintrag mit locate/click auswählen.");
    // An empty "select" is no text selection: it does not skip the rule.
    auto empty = act({{"app", "Post"}, {"title", "In den Papierkorb"}, {"select", ""}});
    EXPECT_EQ(empty.firstText(), r.firstText());
    EXPECT_EQ(d.pressesOf("trash"), 0);
}

// "Löschen" sits in a sheet that is closed at first, so the press on "Konto bearbeiten" has to
// come before the step. The card quotes the sheet's static text, not the row selected in the list
// behind it.
TEST_F(Bg, ADialogsTextReachesTheCardButAPasswordFieldsNever) {
    ASSERT_FALSE(act({{"app", "Post"}, {"title", "Konto bearbeiten"}}).isError);
    const json step = {{"app", "Post"}, {"title", "Löschen"}};
    auto card = act(step);
    ASSERT_TRUE(card.approval) << card.firstText();
    EXPECT_EQ(card.firstText(), "Braucht eine Freigabe: „Löschen“ in Post drücken (Dialog: "
                                "„Konto „Arbeit“ wirklich löschen?“)");
    // Goes through each entry of the card, not just the visible sentence, because text from the
    // sheet could end up in any of them. The sheet's password field holds "hunter2".
    for (const auto &[key, text] : *card.approval)
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << key;

    auto done = act(withArgs(step, {{"_confirmed", OperateDesk::nonceOf(card)}}));
    EXPECT_EQ(done.firstText(), "„Löschen“ im Dialog gedrückt — der Dialog ist zu (im "
                                "Hintergrund).");
    EXPECT_EQ(status(), "Konto weg");
    userUntouched();
}

TEST_F(Bg, APasswordFieldIsNeitherSearchedNorFilled) {
    const std::string refusal =
        "In Passwortfeldern wählt Tarnd nichts aus — ihr Inhalt bleibt ungelesen.";
    // Whether or not the text is in the field, the answer is the same: nothing was read.
    for (const char *text : {"hunter2", "anders"}) {
        auto r = act({{"app", "Post"}, {"title", "Kennwort"}, {"select", text}});
        EXPECT_TRUE(r.isError);
        EXPECT_EQ(r.firstText(), refusal);
    }
    EXPECT_EQ(act({{"app", "Post"}, {"title", "Kennwort"}, {"value", "x"}}).firstText(),
              "Passwortfelder füllt Tarnd nie aus.");
    // [7, 0] is the range the scene starts with, a caret behind the seven characters of "hunter2".
    // Selecting the matching text would have turned it into [0, 7].
    EXPECT_EQ(d.s.sim->attribute("pw", "selectedRange"), json::array({7, 0}));
    EXPECT_EQ(d.value("pw"), "hunter2");
    EXPECT_TRUE(d.since("write").empty());
    userUntouched();
}

// "PIN" carries AXSecureTextField as its role and has no subrole, while "Kennwort" is an
// AXTextField with that name as subrole. Both forms have to be recognised.
TEST_F(Bg, AFieldThatIsAPasswordFieldByItsRoleIsNeitherFocusedNorFilled) {
    // The empty object asks only for focus, the second case sets a value, and the third selects
    // "47", which does occur in "4711", so a search that read the field would succeed.
    for (const json &extra : {json::object(), json{{"value", "1234"}}, json{{"select", "47"}}}) {
        SCOPED_TRACE(extra.dump());
        auto r = act(withArgs({{"app", "Post"}, {"title", "PIN"}}, extra));
        EXPECT_TRUE(r.isError);
        // Looks for the word alone, which also matches inside "Passwortfelder" and
        // "Passwortfeldern", so the refusals may be worded differently for focus, value and
        // selection.
        EXPECT_NE(r.firstText().find("Passwortfeld"), std::string::npos) << r.firstText();
    }
    EXPECT_EQ(d.value("pin"), "4711");
    EXPECT_NE(d.s.sim->attribute("pin", "focused"), true);
    EXPECT_TRUE(d.since("write").empty());
    userUntouched();
}

TEST_F(Bg, AValueCardShowsTheValueAndAnotherValueNeedsItsOwnCard) {
    const json step = {{"app", "Post"},
                       {"title", "Alle Mails weiterleiten an"},
                       {"value", "ich@example.org"}};
    const std::string shown =
        "„Alle Mails weiterleiten an“ in Post auf „ich@example.org“ setzen";
    auto card = act(step);
    ASSERT_TRUE(card.approval) << card.firstText();
    EXPECT_EQ(card.firstText(), "Braucht eine Freigabe: " + shown);
    EXPECT_EQ(card.approval->at("title"), shown);
    EXPECT_EQ(card.approval->at("detail"), shown);
    EXPECT_EQ(card.approval->at("effect"), "communicate");
    EXPECT_EQ(d.value("fwd"), "");

    // The agreement to one address does not write another.
    const std::string nonce = OperateDesk::nonceOf(card);
    auto other = act(withArgs(step, {{"value", "fremd@example.org"}, {"_confirmed", nonce}}));
    ASSERT_TRUE(other.approval) << other.firstText();
    EXPECT_EQ(other.approval->at("detail"),
              "„Alle Mails weiterleiten an“ in Post auf „fremd@example.org“ setzen");
    EXPECT_EQ(d.value("fwd"), "");

    // The first nonce still works for its own value: presenting it with another address neither
    // used it up nor cancelled it.
    auto done = act(withArgs(step, {{"_confirmed", nonce}}));
    EXPECT_FALSE(done.isError) << done.firstText();
    EXPECT_EQ(done.firstText(), "„Alle Mails weiterleiten an“ gesetzt — im Hintergrund.");
    EXPECT_EQ(d.value("fwd"), "ich@example.org");
    userUntouched();
}

TEST_F(Bg, TextIsSelectedAndValuesAreSetInAFieldBehindTheUser) {
    // Case and accents do not matter; the positions are UTF-16 units.
    auto r = act({{"app", "Post"}, {"title", "Betreff"}, {"select", "KOLN"}});
    EXPECT_FALSE(r.isError) << r.firstText();
    EXPECT_EQ(r.firstText(), "Ausgewählt: „KOLN“ in Post (Zeichen 10–14) — Menübefehle wie ⌘B "
                             "wirken jetzt darauf; type ersetzt die Auswahl.");
    EXPECT_EQ(d.s.sim->attribute("subject", "selectedRange"), json::array({10, 4}));
    // Ignoring accents makes ö equal to o, not to oe, so "Koeln" isn't found although "KOLN" was.
    EXPECT_EQ(act({{"app", "Post"}, {"title", "Betreff"}, {"select", "Koeln"}}).firstText(),
              "„Koeln“ steht nicht im Feld.");

    // The subject is set at once, without a card, unlike the forwarding address in the test
    // before.
    auto set = act({{"app", "Post"}, {"title", "Betreff"}, {"value", "Neuer Betreff"}});
    EXPECT_EQ(set.firstText(), "„Betreff“ gesetzt — im Hintergrund.");
    EXPECT_EQ(d.value("subject"), "Neuer Betreff");
    userUntouched();
}

// All three calls share the "_run" value "r", which ties the remembered field to them. The focused
// element in the scene is the list, so the first choice can't come from focus.
TEST_F(Bg, SelectWithoutATitleGoesToTheFieldTheRunUsedLast) {
    // Nothing remembered yet: the first text area of the front window.
    auto first = act({{"app", "Post"}, {"select", "Welt"}, {"_run", "r"}});
    EXPECT_EQ(first.firstText(), "Ausgewählt: „Welt“ in Post (Zeichen 6–10) — Menübefehle wie "
                                 "⌘B wirken jetzt darauf; type ersetzt die Auswahl.");
    EXPECT_EQ(d.s.sim->attribute("body", "selectedRange"), json::array({6, 4}));

    // Focusing a field makes it the run's field, in Post only.
    auto focus = act({{"app", "Post"}, {"title", "Betreff"}, {"_run", "r"}});
    EXPECT_EQ(focus.firstText(), "Ein Eingabefeld (TextField) in Post hat jetzt den Fokus — type "
                                 "schreibt dorthin. Im Hintergrund.");
    EXPECT_EQ(d.s.sim->attribute("subject", "focused"), true);
    userUntouched();

    // From now on "select" goes there, though the window still holds the text area.
    auto second = act({{"app", "Post"}, {"select", "Köln"}, {"_run", "r"}});
    EXPECT_EQ(second.firstText(), "Ausgewählt: „Köln“ in Post (Zeichen 10–14) — Menübefehle wie "
                                  "⌘B wirken jetzt darauf; type ersetzt die Auswahl.");
    EXPECT_EQ(d.s.sim->attribute("body", "selectedRange"), json::array({6, 4}));
}

TEST_F(Bg, AGreyedMenuItemIsRefusedAndNothingRuns) {
    // The item lives in Post's menu bar, not in its window, and the role is given without the AX
    // prefix.
    auto r = act({{"app", "Post"}, {"title", "Drucken"}, {"role", "MenuItem"}});
    EXPECT_TRUE(r.isError);
    // Greyed in the background: tried once more briefly in front, where it is refused too.
    EXPECT_NE(r.firstText().find("„Drucken“"), std::string::npos) << r.firstText();
    EXPECT_NE(r.firstText().find("nicht"), std::string::npos) << r.firstText();
    EXPECT_EQ(d.pressesOf("print"), 0);
    // Only the front app is compared here: the retry may bring Post forward for a moment, but
    // Notes has to be in front again when the call returns.
    EXPECT_EQ(d.s.sim->frontPid(), 30);
}

TEST_F(Bg, ASlowPressIsReportedAsProbablyDoneAndLandsOnce) {
    auto r = act({{"app", "Post"}, {"title", "Abrufen"}});
    EXPECT_FALSE(r.isError);
    EXPECT_EQ(r.firstText(), "„Abrufen“ gedrückt — vermutlich erledigt, die App antwortet nur "
                             "langsam. Mit locate oder screenshot prüfen, nicht wiederholen.");
    // The scene delays this action by 2000 ms. Three more seconds cover that delay, so the status
    // is read after the press has taken effect.
    d.s.sched.runFor(3);
    EXPECT_EQ(status(), "abgerufen");
    userUntouched();
}

// The located element is the static text inside r2, which can't be selected itself, so the tool
// has to go up to the row around it. The table allows a single selection, so r1 has to lose its
// own.
TEST_F(Bg, AClickedRowTextSelectsItsRow) {
    const std::string id = locateId("Urlaub");
    ASSERT_FALSE(id.empty());
    auto r = act({{"id", id}});
    EXPECT_EQ(r.firstText(), "Ausgewählt: „Urlaub“ in Post — im Hintergrund (Bedienungshilfen).");
    EXPECT_TRUE(selected("r2"));
    EXPECT_FALSE(selected("r1"));
    userUntouched();
}

// An app operated only visibly lies behind the user's: ids of its elements go to the ordinary
// tools.
const std::string kVisibleScene = R"({
  "pointer": [1000, 900],
  "apps": [
    {"pid": 30, "name": "Notizen", "bundleId": "com.apple.Notes", "active": true, "windows": [
      {"id": 300, "frame": [900, 600, 400, 300], "ax": {"title": "Notizen"}}]},
    {"pid": 33, "name": "Editor", "bundleId": "com.jetbrains.pycharm", "windows": [
      {"id": 330, "frame": [0, 40, 600, 400], "ax": {"title": "Projekt", "children": [
        {"id": "run", "role": "AXButton", "title": "Ausführen", "frame": [20, 60, 100, 24],
         "onPress": {"set": {"ed.status": {"value": "läuft"}}}},
        {"id": "icon", "role": "AXButton", "frame": [140, 60, 40, 40],
         "onPress": {"set": {"ed.status": {"value": "Symbol"}}}},
        {"id": "bare", "role": "AXButton"},
        {"id": "ed.status", "role": "AXStaticText", "value": ""}]}}]}
  ]
})";

// Uses its own scene and helpers because the Bg fixture is fixed to Post. Ids are stored directly,
// and each call then takes one of three ways, depending on whether the element has a title, has a
// frame, or comes with a value.
TEST(BgVisible, IdsOfAVisiblyOperatedAppGoToTheOrdinaryTools) {
    OperateDesk d{kVisibleScene};
    // Puts an entry for pid 33 straight into the store that ids are looked up in, so the test
    // decides which title the entry carries without depending on what locate would return.
    auto idOf = [&](const std::string &scene, const std::string &title) {
        return helper::locatedStore(d.s.ctx()).put(
            helper::Located{d.s.sim->element(scene), 33, "AXButton", title, std::nullopt}, "e");
    };
    auto act = [&](json args) {
        args["_mode"] = "background";
        args["_allowedApps"] = json::array({"Editor"});
        return d.call("ui_action", args);
    };
    // A titled element becomes an ordinary ui_action by title and role.
    auto byTitle = act({{"id", idOf("run", "Ausführen")}});
    EXPECT_FALSE(byTitle.isError) << byTitle.firstText();
    EXPECT_EQ(d.value("ed.status"), "läuft");
    EXPECT_EQ(d.pressesOf("run"), 1);

    // An untitled one with a frame becomes an ordinary click at its centre.
    auto byPoint = act({{"id", idOf("icon", "")}});
    EXPECT_FALSE(byPoint.isError) << byPoint.firstText();
    const auto posts = d.posts();
    ASSERT_FALSE(posts.empty());
    // The icon's frame is [140, 60, 40, 40], so its centre is 140 + 20 = 160 across and 60 + 20 =
    // 80 down.
    EXPECT_EQ(posts.front()["at"], json({160, 80}));

    // A value for an untitled element, or one without a frame, is not served.
    const std::string refusal = "In Editor bedient Tarnd nur sichtbar wie bisher — nimm ui_action "
                                "mit title oder click mit x/y.";
    // A click at a point can't carry a value, and without a title there is nothing to hand to the
    // ordinary ui_action. The element "bare" below lacks both title and frame, so it has no way
    // left either.
    EXPECT_EQ(act({{"id", idOf("icon", "")}, {"value", "x"}}).firstText(), refusal);
    EXPECT_EQ(act({{"id", idOf("bare", "")}}).firstText(), refusal);
}

// A window whose only text area lies behind `texts` static texts, breadth first.
std::string longWindow(int texts) {
    json kids = json::array();
    for (int i = 0; i < texts; ++i)
        kids.push_back({{"role", "AXStaticText"}, {"value", "Zeile " + std::to_string(i)}});
    kids.push_back({{"id", "area"}, {"role", "AXTextArea"}, {"value", "Hallo Welt"}});
    const json window = {{"id", 310},
                         {"frame", {0, 40, 800, 500}},
                         {"ax", {{"title", "Lang"},
                                 {"children", json::array({{{"role", "AXGroup"},
                                                            {"children", kids}}})}}}};
    // behindUsersNotes() is given the app as JSON text, hence the dump.
    return behindUsersNotes(
        json{{"pid", 31}, {"name", "Lang"}, {"path", "/Applications/Lang.app"},
             {"windows", json::array({window})}}
            .dump());
}

TEST(BgUiActionSearch, TheFirstTextAreaIsLookedForWithinSixHundredElements) {
    // The two sizes put the area on either side of the 600 elements searched. The smaller window
    // has to give a selection, the larger one an error that suggests locate, with nothing written.
    for (int texts : {500, 700}) {
        SCOPED_TRACE(texts);
        OperateDesk d{longWindow(texts)};
        const auto r = d.call("ui_action", {{"app", "Lang"},
                                            {"select", "Welt"},
                                            {"_mode", "background"},
                                            {"_allowedApps", {"Lang"}}});
        if (texts == 500) {
            EXPECT_FALSE(r.isError) << r.firstText();
            EXPECT_EQ(d.s.sim->attribute("area", "selectedRange"), json::array({6, 4}));
        } else {
            EXPECT_TRUE(r.isError);
            EXPECT_EQ(r.firstText(), "Kein Textfeld zum Auswählen gefunden — locate {app, role: "
                                     "\"TextArea\"} und ui_action mit id und select.");
            EXPECT_TRUE(d.since("write").empty());
        }
        // This test has no Bg fixture and so no snapshot; the user's side is checked by the front
        // app and the focus of the user's field "note".
        EXPECT_EQ(d.s.sim->frontPid(), 30);
        EXPECT_EQ(d.s.sim->attribute("note", "focused"), true);
    }
}

} // namespace bg_ui_action_test
