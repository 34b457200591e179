/*
 * Drives the key tool on a simulated desktop and judges it by what that desktop logged and by what
 * its scene elements hold afterwards, not by the answer text alone. A scene's menu items write to
 * a text element when pressed, so a changed value shows that a shortcut reached its app. A call
 * ends in a press, in a refusal, or in an approval card whose nonce a second call must bring back
 * as _confirmed. Cases that need an untouched log build their own desktop, and the others share
 * the fixture's. The last parts check how key names follow the active layout and what a stop
 * leaves behind at each wait.
 */
#include "SpineFixture.h"

#include "helper/operate/KeyMap.h"
#include "helper/spine/Control.h"
#include "helper/spine/Events.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace tarn;
using nlohmann::json;

namespace key_tool_test {

// An editor in front with ⌘S and ⌘Z, a mail app whose ⌘↩ sends, a terminal, the Finder and a
// Chromium-style browser whose ⌘⇧I is harmless in one window and opens the tools in the other.
constexpr const char *kScene = R"({
  "apps": [
    {"pid": 31, "name": "Notizen", "bundleId": "org.example.notes", "active": true,
     "path": "/Applications/Notizen.app", "executables": ["Notizen"],
     "focused": "body", "windows": [
      {"id": 310, "frame": [0, 0, 600, 400], "ax": {"title": "Notiz", "children": [
        {"id": "body", "role": "AXTextArea", "value": "", "frame": [20, 40, 400, 200]},
        {"id": "status", "role": "AXStaticText", "value": ""}]}}],
     "menuBar": {"children": [{"role": "AXMenuBarItem", "title": "Ablage", "children": [
       {"role": "AXMenu", "children": [
         {"id": "save", "role": "AXMenuItem", "title": "Sichern",
          "attrs": {"AXMenuItemCmdChar": "S", "AXMenuItemCmdModifiers": 0},
          "onPress": {"set": {"status": {"value": "gesichert"}}}},
         {"id": "undo", "role": "AXMenuItem", "title": "Widerrufen",
          "attrs": {"AXMenuItemCmdChar": "Z", "AXMenuItemCmdModifiers": 0},
          "onPress": {"set": {"status": {"value": "widerrufen"}}}}]}]}]}},
    {"pid": 32, "name": "Mail", "bundleId": "com.apple.mail", "focused": "mailbody", "windows": [
      {"id": 320, "frame": [620, 0, 500, 400], "ax": {"title": "Neue E-Mail", "children": [
        {"id": "mailbody", "role": "AXTextArea", "value": "Hallo", "frame": [640, 40, 400, 200]},
        {"id": "outbox", "role": "AXStaticText", "value": ""}]}}],
     "menuBar": {"children": [{"role": "AXMenuBarItem", "title": "E-Mail", "children": [
       {"role": "AXMenu", "children": [
         {"id": "send", "role": "AXMenuItem", "title": "Senden",
          "attrs": {"AXMenuItemCmdVirtualKey": 36, "AXMenuItemCmdModifiers": 0},
          "onPress": {"set": {"outbox": {"value": "gesendet"}}}}]}]}]}},
    {"pid": 33, "name": "Terminal", "bundleId": "com.apple.Terminal", "focused": "shell",
     "windows": [{"id": 330, "frame": [0, 420, 600, 300], "ax": {"title": "zsh", "children": [
        {"id": "shell", "role": "AXTextArea", "value": "", "frame": [10, 440, 580, 260]}]}}]},
    {"pid": 34, "name": "Finder", "bundleId": "com.apple.finder", "windows": [
      {"id": 340, "frame": [620, 420, 500, 300], "ax": {"title": "Dokumente"}}]},
    {"pid": 35, "name": "Chromium", "bundleId": "org.chromium.Chromium",
     "path": "/Applications/Chromium.app", "frameworks": ["Chromium Framework.framework"],
     "executables": ["Chromium"],
     "info": {"CFBundleExecutable": "Chromium", "NSPrincipalClass": "BrowserCrApplication"},
     "windows": [{"id": 350, "frame": [100, 100, 800, 600], "ax": {"title": "Startseite"}}],
     "menuBar": {"children": [{"role": "AXMenuBarItem", "title": "Apple"},
       {"role": "AXMenuBarItem", "title": "Bearbeiten", "children": [
       {"role": "AXMenu", "children": [
         {"role": "AXMenuItem", "title": "Kursiv",
          "attrs": {"AXMenuItemCmdChar": "I", "AXMenuItemCmdModifiers": 1}}]}]}]}},
    {"pid": 36, "name": "Chromium Beta", "bundleId": "org.chromium.Beta",
     "path": "/Applications/Chromium Beta.app", "frameworks": ["Chromium Framework.framework"],
     "executables": ["Chromium Beta"],
     "info": {"CFBundleExecutable": "Chromium Beta", "NSPrincipalClass": "BrowserCrApplication"},
     "windows": [{"id": 360, "frame": [100, 100, 800, 600], "ax": {"title": "Startseite"}}],
     "menuBar": {"children": [{"role": "AXMenuBarItem", "title": "Apple"},
       {"role": "AXMenuBarItem", "title": "Darstellung", "children": [
       {"role": "AXMenu", "children": [
         {"role": "AXMenuItem", "title": "Entwickler\ntools",
          "attrs": {"AXMenuItemCmdChar": "I", "AXMenuItemCmdModifiers": 1}}]}]}]}}
  ]
})";

// Takes the arguments by value, so the caller's object stays as it was and can be used again for a
// confirming call. A list the caller set himself is kept.
json withApps(json args) {
    // The default names all six apps of the scene, so the list is not what refuses a key here.
    if (!args.contains("_allowedApps"))
        args["_allowedApps"] = {"Notizen", "Mail",     "Terminal",
                                "Finder",  "Chromium", "Chromium Beta"};
    return args;
}

// gtest builds a new fixture for each TEST_F, so neither the log nor a spent nonce carries over
// from one test to the next.
struct KeyTool : ::testing::Test {
    test::Spine s{kScene};

    // Starts the control before any call, so that input made through the simulated user can count
    // as the user's own activity.
    KeyTool() { s.ctx().control().start(); }

    // Runs the call to its answer. Tests that must step in while a call is still under way use
    // start() on a desktop instead.
    helper::ToolResult key(const json &args) { return s.call("key", withApps(args)); }
    // get throws unless the attribute is a JSON string, which is why the scene gives its status
    // fields an explicit empty value.
    std::string value(const char *id) { return s.sim->attribute(id, "value").get<std::string>(); }
    // Reads only the first content block. A result with no content throws out of at() and fails
    // the test.
    static std::string text(const helper::ToolResult &r) {
        return r.content.at(0).at("text").get<std::string>();
    }
    // The helper's posted events of one type (10 key down, 11 key up, 5 mouse moved).
    std::vector<json> posts(int type) {
        // Collects copies, so the result stays valid while later calls let the log grow.
        std::vector<json> out;
        // The kind is tested first because entries of other kinds need not have a type, and
        // operator[] on a const object must not be used with a missing key.
        for (const auto &e : s.sim->log())
            if (e.value("kind", "") == "post" && e["type"] == type) out.push_back(e);
        return out;
    }
    // One complete press counts as two, a key down and a key up.
    std::size_t keyPosts() { return posts(10).size() + posts(11).size(); }
};

// Follows a shortcut from its written name through the layout to a key code, a posted pair of
// events and the menu item. The German layout finds z at code 16 and the US layout at code 6, yet
// both must end in "widerrufen". The spellings cmd, Cmd, ⌘ and command, spaces around the plus and
// the letter's case must make no difference.
TEST_F(KeyTool, CommandKeysGoThroughTheLayoutAndRunTheMenuItem) {
    struct Case {
        const char *layout;
        const char *keys;
        int code;
        const char *status;
    };
    // The same letter is another key on each layout; the menu item runs on both.
    const Case cases[] = {
        {"com.apple.keylayout.German", "cmd+s", 1, "gesichert"},
        {"com.apple.keylayout.US", "Cmd + S", 1, "gesichert"},
        {"com.apple.keylayout.German", "⌘+z", 16, "widerrufen"},
        {"com.apple.keylayout.US", "command+Z", 6, "widerrufen"},
    };
    for (const auto &c : cases) {
        // A new desktop for each case keeps the status empty at the start and leaves exactly one
        // press in the log.
        test::Spine fresh{kScene};
        // The layout is set before the call because the key name is resolved against the layout
        // active at that moment.
        fresh.sim->apply({{"layout", c.layout}});
        auto r = fresh.call("key", withApps({{"keys", c.keys}}));
        ASSERT_FALSE(r.isError) << c.keys << ": " << text(r);
        // The answer repeats the keys as the caller wrote them, not in a normalised form.
        EXPECT_EQ(text(r), std::string("Gedrückt: ") + c.keys);
        EXPECT_EQ(fresh.sim->attribute("status", "value"), c.status) << c.keys;
        std::vector<json> downs, ups;
        // Pointer moves (type 5) have to be left out here, since the choice below puts everything
        // that is not a key down among the key ups.
        for (const auto &e : fresh.sim->log())
            if (e.value("kind", "") == "post" && e["type"] != 5)
                (e["type"] == 10 ? downs : ups).push_back(e);
        // ASSERT rather than EXPECT, because the code below indexes both lists and an empty one
        // would be undefined behaviour.
        ASSERT_EQ(downs.size(), 1u) << c.keys;
        ASSERT_EQ(ups.size(), 1u) << c.keys;
        // The release must carry the same code, flags and marker as the press.
        for (const auto &e : {downs[0], ups[0]}) {
            EXPECT_EQ(e["fields"]["9"], c.code) << c.keys;
            // The flags are compared as a whole, so an extra modifier such as shift for the
            // capital Z in "command+Z" would fail.
            EXPECT_EQ(e["flags"], 0x100000u) << c.keys;
            EXPECT_EQ(e["route"], "hid");
            EXPECT_EQ(e["fields"]["42"], helper::helperEventMarker);
        }
        // The key is held for 20 ms; t is in seconds, hence 0.020.
        EXPECT_NEAR(ups[0]["t"].get<double>() - downs[0]["t"].get<double>(), 0.020, 1e-6);
        EXPECT_EQ(fresh.sim->attribute("body", "value"), ""); // a command types nothing
    }
}

// Walks through the agreement: the first call only returns a card, the second brings the card's
// nonce and presses, and a third with the same nonce gets a new card. Cmd+Return is the shortcut
// of the scene's "Senden" item, so the outbox shows whether anything was sent.
TEST_F(KeyTool, ASendingKeyInAMailAppAsksAndActsOnceAfterTheAgreement) {
    const json args = {{"keys", "Cmd+Return"}, {"app", "Mail"}};
    auto card = key(args);
    ASSERT_TRUE(card.approval);
    EXPECT_EQ(card.approval->at("title"),
              "Cmd+Return in Mail drücken (kann abschicken oder löschen)");
    EXPECT_EQ(card.approval->at("effect"), "communicate");
    EXPECT_EQ(value("outbox"), "");
    // Neither a key down nor a key up may be posted while the user has not agreed.
    EXPECT_EQ(keyPosts(), 0u);

    // The confirming call repeats the same arguments and adds only the nonce.
    json confirmed = args;
    confirmed["_confirmed"] = card.approval->at("nonce");
    auto done = key(confirmed);
    ASSERT_FALSE(done.isError) << text(done);
    EXPECT_EQ(text(done), "Gedrückt: Cmd+Return");
    EXPECT_EQ(value("outbox"), "gesendet");
    // The log covers both calls, so one key down also shows that the card itself pressed nothing.
    EXPECT_EQ(posts(10).size(), 1u);

    // The agreement is spent: the same call asks again and presses nothing.
    s.sim->apply({{"elements", {{"outbox", {{"value", ""}}}}}});
    // The outbox was emptied just above. Without that, the text left by the first send would hide
    // whether this call sent again.
    EXPECT_TRUE(key(confirmed).approval);
    EXPECT_EQ(value("outbox"), "");
    EXPECT_EQ(posts(10).size(), 1u);

    // Plain Return in a mail app sends as well; on autopilot it goes without a card.
    EXPECT_TRUE(key({{"keys", "return"}, {"app", "Mail"}}).approval);
    json autopilot = {{"keys", "return"}, {"app", "Mail"}, {"_autonomy", "autopilot"}};
    EXPECT_FALSE(key(autopilot).approval);
    // Two key downs over the whole test: the confirmed Cmd+Return and the autopilot Return. The
    // calls that ended in a card added none.
    EXPECT_EQ(posts(10).size(), 2u);
}

// Runs each key on autopilot to tell apart the cards autopilot skips from those it still shows. A
// "communicate" key goes without a card, while "modify-external" and "delete" keep theirs.
TEST_F(KeyTool, CardsOfTheTerminalAndTheFinder) {
    struct Case {
        const char *app;
        const char *keys;
        const char *title; // "" when the key is pressed without a card
        const char *effect;
    };
    // The same key may need a card or not depending on app and modifiers: in the Finder cmd+down
    // opens the selection and asks, plain down only moves and is pressed at once. In Notizen
    // cmd+shift+down passes as well, although cmd+shift+d counts as communicating.
    const Case cases[] = {
        {"Terminal", "cmd+k", "Taste cmd+k in Terminal", "modify-external"},
        {"Finder", "cmd+o", "Auswahl im Finder öffnen (cmd+o, startet ggf. ein Programm)",
         "modify-external"},
        {"Finder", "cmd+down", "Auswahl im Finder öffnen (cmd+down, startet ggf. ein Programm)",
         "modify-external"},
        {"Finder", "cmd+backspace",
         "cmd+backspace in Finder drücken (kann abschicken oder löschen)", "delete"},
        {"Finder", "down", "", ""},
        {"Notizen", "cmd+shift+d", "cmd+shift+d in Notizen drücken (kann abschicken oder löschen)",
         "communicate"},
        {"Notizen", "cmd+shift+down", "", ""},
        {"Notizen", "return", "", ""},
    };
    for (const auto &c : cases) {
        test::Spine fresh{kScene};
        // Kept const and reused below, so the confirmed call differs from the first only by its
        // nonce.
        const json args = withApps({{"keys", c.keys}, {"app", c.app}, {"_autonomy", "autopilot"}});
        auto r = fresh.call("key", args);
        std::size_t downs = 0;
        // Each comparison yields a bool that adds 0 or 1, which makes the sum the number of key
        // downs.
        for (const auto &e : fresh.sim->log())
            downs += e.value("kind", "") == "post" && e["type"] == 10;
        if (std::string(c.title).empty()) {
            EXPECT_FALSE(r.approval) << c.app << " " << c.keys;
            EXPECT_EQ(downs, 1u) << c.app << " " << c.keys;
            continue;
        }
        // Every card here asks even on autopilot, but for the communicating one.
        if (std::string(c.effect) == "communicate") {
            // Only the missing card is checked in this branch; the call after the loop shows that
            // the card returns without autopilot.
            EXPECT_FALSE(r.approval) << c.keys;
            continue;
        }
        // The approval is dereferenced below, so a missing card has to end the test here.
        ASSERT_TRUE(r.approval) << c.app << " " << c.keys << ": " << text(r);
        EXPECT_EQ(r.approval->at("title"), c.title);
        EXPECT_EQ(r.approval->at("effect"), c.effect);
        EXPECT_EQ(downs, 0u);
        json confirmed = args;
        confirmed["_confirmed"] = r.approval->at("nonce");
        auto done = fresh.call("key", confirmed);
        EXPECT_EQ(text(done), std::string("Gedrückt: ") + c.keys) << c.app;
        // Counted again from zero because the log still holds the first call; the expected 1
        // therefore spans both calls.
        downs = 0;
        for (const auto &e : fresh.sim->log())
            downs += e.value("kind", "") == "post" && e["type"] == 10;
        EXPECT_EQ(downs, 1u) << c.app << " " << c.keys;
    }
    // Without autopilot ⌘⇧D asks too.
    auto careful = key({{"keys", "cmd+shift+d"}, {"app", "Notizen"}});
    ASSERT_TRUE(careful.approval);
    EXPECT_EQ(careful.approval->at("effect"), "communicate");
}

// These keys are refused outright, with no card the user could agree to. All cases share the
// fixture's desktop, so the checks after the loop cover the whole table at once.
TEST_F(KeyTool, RefusesReturnInATerminalSystemShortcutsAndDeveloperToolsKeys) {
    // Common tail of the developer tools refusals; each row puts the key in front as the caller
    // wrote it.
    const std::string devTools =
        " öffnet die Entwicklerwerkzeuge — deren Konsole führt Code auf deinem Mac aus (in "
        "Electron-Apps wie Obsidian mit vollem Zugriff). Das drückt Tarnd nie.";
    struct Case {
        const char *app;
        const char *keys;
        std::string refusal;
    };
    // In Chromium f12 and cmd+alt+i are refused as such, whereas cmd+shift+i depends on the menu
    // item that holds the shortcut. Chromium Beta's item is titled "Entwickler\ntools", and the
    // refusal quotes it with a space in place of the line break. "cmd+shift+" has modifiers but no
    // key after the last plus, so it is unknown like f13.
    const Case cases[] = {
        {"Terminal", "return",
         "Im Terminal bitte den ganzen Befehl mit Zeilenumbruch am Ende in einem type-Aufruf "
         "schicken — dann zeigt die Freigabe-Karte ihn vollständig."},
        {"Terminal", "numpadenter",
         "Im Terminal bitte den ganzen Befehl mit Zeilenumbruch am Ende in einem type-Aufruf "
         "schicken — dann zeigt die Freigabe-Karte ihn vollständig."},
        {"Notizen", "cmd+tab",
         "cmd+tab ist ein Systemkürzel (Spotlight, App-Wechsel, Abmelden, Sofort beenden) — "
         "gesperrt. Nimm open_app."},
        {"Notizen", "cmd+space",
         "cmd+space ist ein Systemkürzel (Spotlight, App-Wechsel, Abmelden, Sofort beenden) — "
         "gesperrt. Nimm open_app."},
        {"Notizen", "ctrl+left",
         "ctrl+left ist ein Systemkürzel (Spotlight, App-Wechsel, Abmelden, Sofort beenden) — "
         "gesperrt. Nimm open_app."},
        {"Notizen", "cmd+shift+q",
         "cmd+shift+q ist ein Systemkürzel (Spotlight, App-Wechsel, Abmelden, Sofort beenden) — "
         "gesperrt. Nimm open_app."},
        // The emergency stop is the user's alone.
        {"Notizen", "cmd+ctrl+opt+.",
         "cmd+ctrl+opt+. ist ein Systemkürzel (Spotlight, App-Wechsel, Abmelden, Sofort beenden) "
         "— gesperrt. Nimm open_app."},
        {"Mail", "ctrl+alt+shift+cmd+.",
         "ctrl+alt+shift+cmd+. ist ein Systemkürzel (Spotlight, App-Wechsel, Abmelden, Sofort "
         "beenden) — gesperrt. Nimm open_app."},
        {"Chromium", "f12", "f12" + devTools},
        {"Chromium", "cmd+alt+i", "cmd+alt+i" + devTools},
        {"Chromium Beta", "cmd+shift+i", "cmd+shift+i" + devTools + " („Entwickler tools“)"},
        {"Notizen", "cmd+shift+", "Unbekannte Taste: cmd+shift+"},
        {"Notizen", "f13", "Unbekannte Taste: f13"},
    };
    for (const auto &c : cases) {
        auto r = key({{"keys", c.keys}, {"app", c.app}});
        EXPECT_TRUE(r.isError) << c.keys;
        // A refusal must not carry a card, or an agreement could still release the key.
        EXPECT_FALSE(r.approval) << c.keys;
        EXPECT_EQ(text(r), c.refusal) << c.app << " " << c.keys;
    }
    // Missing keys are treated like an empty key name, so the message ends after the colon.
    EXPECT_EQ(text(key({{"app", "Notizen"}})), "Unbekannte Taste: ");
    EXPECT_EQ(keyPosts(), 0u);
    // Pid 31 is Notizen, in front since the start: a refused key must not have brought its target
    // app forward either.
    EXPECT_EQ(s.sim->frontPid(), 31);
    // The refused key names include the emergency stop, and none of them may have paused the
    // helper.
    EXPECT_EQ(s.ctx().control().pauseReason(), std::nullopt);

    // A harmless menu title lets ⌘⇧I through in a browser; F12 goes through in a native app.
    auto harmless = key({{"keys", "cmd+shift+i"}, {"app", "Chromium"}});
    EXPECT_FALSE(harmless.isError) << text(harmless);
    auto native = key({{"keys", "f12"}, {"app", "Notizen"}});
    EXPECT_FALSE(native.isError) << text(native);
    const auto downs = posts(10);
    // The refusals posted nothing, so these two are the presses just made. The size is asserted
    // before index 1 is read.
    ASSERT_EQ(downs.size(), 2u);
    // The second press is f12, posted with key code 111.
    EXPECT_EQ(downs[1]["fields"]["9"], 111);
}

// While the user is active the tool must not take the front from him. The key is posted to the
// target's process instead, and the shortcut still runs there.
TEST_F(KeyTool, AWorkingUserKeepsTheFrontAndTheKeyGoesToTheTargetsProcess) {
    // The simulated user presses shift, and one second later he still counts as working.
    s.sim->user({{{"kind", "key"}, {"keys", "shift"}}});
    s.sched.runFor(1.0);
    auto r = key({{"keys", "cmd+return"}, {"app", "Mail"}, {"_autonomy", "autopilot"}});
    ASSERT_FALSE(r.isError) << text(r);
    EXPECT_EQ(text(r), "Gedrückt: cmd+return");
    EXPECT_EQ(s.sim->frontPid(), 31);
    EXPECT_EQ(value("outbox"), "gesendet");
    // Notizen stayed in front, so an empty status shows that its menu did not react to the key.
    EXPECT_EQ(value("status"), "");
    // One key down and one key up. The loop below requires both to go to pid 32, which is Mail.
    EXPECT_EQ(keyPosts(), 2u);
    for (int type : {10, 11})
        for (const auto &e : posts(type)) {
            EXPECT_EQ(e["route"], "pid");
            EXPECT_EQ(e["pid"], 32);
        }
    EXPECT_TRUE(posts(5).empty()); // the working user's pointer stays where it is
}

// With no user input beforehand the tool may activate Mail, move the pointer over its window and
// post the key through the general input route.
TEST_F(KeyTool, AnIdleUsersFrontIsTakenAndThePointerBroughtOverTheWindow) {
    auto r = key({{"keys", "cmd+return"}, {"app", "Mail"}, {"_autonomy", "autopilot"}});
    ASSERT_FALSE(r.isError) << text(r);
    EXPECT_EQ(s.sim->frontPid(), 32);
    EXPECT_EQ(value("outbox"), "gesendet");
    const auto moves = posts(5);
    ASSERT_EQ(moves.size(), 1u);
    // The middle of Mail's window with the frame [620, 0, 500, 400]: 620 + 500 / 2 = 870 and 0 +
    // 400 / 2 = 200.
    EXPECT_EQ(moves[0]["at"], json({870, 200}));
    EXPECT_EQ(moves[0]["route"], "hid");
    EXPECT_EQ(moves[0]["fields"]["42"], helper::helperEventMarker);
    EXPECT_EQ(s.sim->state()["pointer"], json({870, 200}));
    // The pointer gets 40 ms over the window before the key goes down.
    EXPECT_NEAR(posts(10)[0]["t"].get<double>() - moves[0]["t"].get<double>(), 0.040, 1e-6);
    for (int type : {10, 11})
        EXPECT_EQ(posts(type).at(0)["route"], "hid");

    // An app that will not come forward gets no key.
    test::Spine stubborn{kScene};
    // The scene makes Mail decline to come forward, so the tool has to notice that the front did
    // not change.
    stubborn.sim->apply({{"apps", {{{"pid", 32}, {"behaviour", {{"refusesActivation", true}}}}}}});
    auto refused = stubborn.call("key", withApps({{"keys", "a"}, {"app", "Mail"}}));
    EXPECT_EQ(text(refused), "Mail kam nicht nach vorn — keine Taste gedrückt.");
    for (const auto &e : stubborn.sim->log())
        EXPECT_FALSE(e.value("kind", "") == "post" && e["type"] == 10);
    // The key was a plain "a", which would have changed this text had it reached Mail.
    EXPECT_EQ(stubborn.sim->attribute("mailbody", "value"), "Hallo");
}

TEST_F(KeyTool, APauseBeforeThePressPressesNothing) {
    // Pausing before the call covers the check at the start; a stop during the call is covered by
    // the last test.
    s.ctx().control().pause("Test");
    auto r = key({{"keys", "cmd+s"}});
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(keyPosts(), 0u);
    EXPECT_EQ(value("status"), "");
}

// What a key name means follows the layout that is active at the call.
TEST(KeyMapLayouts, FollowTheActiveLayout) {
    // The empty scene is enough because no key is pressed here. The first checks expect the German
    // layout without setting it.
    test::Spine s{"{}"};
    using core::KeyPress;
    using helper::KeyMap;
    constexpr auto cmd = core::KeyNames::command;

    // The German layout: y and z swapped, umlauts, dead keys type nothing, the keypad.
    EXPECT_EQ(KeyMap::parse(s.ctx(), "z"), (KeyPress{16, 0}));
    // The parentheses around KeyPress are needed because the preprocessor would take the comma
    // inside the braces as a separator between macro arguments.
    EXPECT_EQ(KeyMap::parse(s.ctx(), "y"), (KeyPress{6, 0}));
    EXPECT_EQ(KeyMap::parse(s.ctx(), "cmd+ä"), (KeyPress{39, cmd}));
    EXPECT_EQ(KeyMap::parse(s.ctx(), "1"), (KeyPress{18, 0}));
    EXPECT_EQ(KeyMap::parse(s.ctx(), "^"), std::nullopt);
    // No single key gives this character on the German layout; the US layout below has it on key
    // 33.
    EXPECT_EQ(KeyMap::parse(s.ctx(), "["), std::nullopt);
    EXPECT_EQ(KeyMap::parse(s.ctx(), "numpad5"), (KeyPress{87, 0}));
    // chars leads from key code to character, the opposite direction to parse. A key without a
    // character has no entry at all, as key 10 shows below.
    EXPECT_EQ(KeyMap::current(s.ctx()).chars.at(16), "z");
    EXPECT_FALSE(KeyMap::current(s.ctx()).chars.contains(10));

    s.sim->apply({{"layout", "com.apple.keylayout.US"}});
    EXPECT_EQ(KeyMap::parse(s.ctx(), "z"), (KeyPress{6, 0}));
    EXPECT_EQ(KeyMap::parse(s.ctx(), "ä"), std::nullopt);
    EXPECT_EQ(KeyMap::parse(s.ctx(), "["), (KeyPress{33, 0}));

    // A layout of its own: its letters are keys, the ones it dropped are not.
    s.sim->apply({{"layout",
                   {{"id", "com.example.keylayout.Kyrillisch"},
                    {"like", "com.apple.keylayout.US"},
                    {"keys", {{"9", {"м", "М"}}, {"11", nullptr}}}}}});
    // Key 9 carries both the small and the capital letter. The capital still finds the key, and
    // the result holds only cmd, with no shift added.
    EXPECT_EQ(KeyMap::parse(s.ctx(), "cmd+М"), (KeyPress{9, cmd}));
    // Key 11 types b on the US layout and is set to null here. Key 9 typed v there and now types
    // м, so v is lost as well.
    EXPECT_EQ(KeyMap::parse(s.ctx(), "b"), std::nullopt);
    EXPECT_EQ(KeyMap::parse(s.ctx(), "v"), std::nullopt);

    // No layout: only the named keys.
    s.sim->apply({{"layout", nullptr}});
    EXPECT_EQ(KeyMap::parse(s.ctx(), "a"), std::nullopt);
    // Return is a named key with the fixed code 36 and needs no layout, while the letter a cannot
    // be resolved without one.
    EXPECT_EQ(KeyMap::parse(s.ctx(), "cmd+return"), (KeyPress{36, cmd}));
    EXPECT_TRUE(KeyMap::current(s.ctx()).codes.empty());

    s.sim->apply({{"layout", "com.apple.keylayout.German"}});
    // Going back to German must give 16 again, so nothing from the layouts in between may stick.
    EXPECT_EQ(KeyMap::parse(s.ctx(), "z"), (KeyPress{16, 0}));
}

// The node's stop lands while the key waits for its app, for the pointer or with the key down:
// after it nothing reaches the desktop but the release of a key that is down.
TEST_F(KeyTool, TheStopEndsTheKeyAtEveryWait) {
    // Each case names the log entry that triggers the stop, the event types allowed after it and
    // the expected answer.
    struct Case {
        const char *what;
        std::function<bool(const json &)> stopAt; // the stop comes once such an entry is logged
        std::vector<int> after;                   // event types posted after the stop
        std::string answer;
    };
    // The inner lambda captures type by value because it is stored in the table and outlives this
    // call; a reference would dangle.
    auto posted = [](int type) {
        return [type](const json &e) { return e.value("kind", "") == "post" && e["type"] == type; };
    };
    // Before the key is down the stop may leave nothing behind. Once it is down, the release (type
    // 11) must still follow, or the key would stay held on the desktop, and the answer then says
    // that the key was already pressed.
    const Case cases[] = {
        {"while the app comes forward",
         [](const json &e) { return e.value("kind", "") == "activate"; },
         {},
         "Abgebrochen — pausiert (Not-Aus)."},
        {"while the pointer settles over the window",
         posted(5),
         {},
         "Abgebrochen — pausiert (Not-Aus)."},
        {"while the key is down",
         posted(10),
         {11},
         "Abgebrochen — pausiert (Not-Aus). Cmd+Return war schon gedrückt und ist wieder "
         "losgelassen."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        test::Spine fresh{kScene};
        fresh.ctx().control().start();
        // Mail needs 200 ms to come forward, which leaves a gap between the activation entry and
        // the key for the stop to land in.
        fresh.sim->apply({{"apps", {{{"pid", 32}, {"behaviour", {{"activationDelayMs", 200}}}}}}});
        // start returns at once with a slot that stays empty until the tool has answered, so the
        // test can act in the middle of the call.
        auto slot = fresh.start(
            "key", withApps({{"keys", "Cmd+Return"}, {"app", "Mail"}, {"_autonomy", "autopilot"}}));
        auto seen = [&] {
            for (const auto &e : fresh.sim->log())
                if (c.stopAt(e)) return true;
            return false;
        };
        ASSERT_TRUE(fresh.sched.runUntil(seen));
        // The call must still be running, otherwise the stop would come too late to show anything.
        ASSERT_FALSE(slot->has_value());
        // Taken before the stop, so the entry that triggered it is not counted among the later
        // ones.
        const std::size_t mark = fresh.sim->log().size();
        fresh.ctx().control().control("stop", std::nullopt);
        ASSERT_TRUE(fresh.sched.runUntil([&] { return slot->has_value(); }));

        EXPECT_EQ(text(**slot), c.answer);
        EXPECT_TRUE((*slot)->isError);
        std::vector<int> after;
        const auto log = fresh.sim->log();
        // Only posted events matter here; entries of other kinds may follow the stop.
        for (std::size_t i = mark; i < log.size(); ++i)
            if (log[i].value("kind", "") == "post") after.push_back(log[i]["type"].get<int>());
        EXPECT_EQ(after, c.after);
        // Checked only when the key never went down, since a key that is already down may have
        // triggered the menu item before the stop.
        if (c.after.empty()) {
            EXPECT_EQ(fresh.sim->attribute("outbox", "value"), "");
        }
        // An aborted call must not leave an activity behind once it has answered.
        EXPECT_FALSE(fresh.ctx().control().activity());
    }
}

} // namespace key_tool_test
