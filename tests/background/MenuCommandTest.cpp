// Menu commands pressed while the app stays behind the user's front app, on a simulated desktop
// in virtual time; what happened is read back from the desktop.

#include "MenuDesk.h"

#include "helper/background/MenuCommand.h"
#include "helper/spine/Apps.h"
#include "helper/spine/Events.h"

#include <nlohmann/json.hpp>

namespace tarn::test {
namespace menu_command_test {

using nlohmann::json;

// "Notizen" (301) lies behind the user's "Editor" (302). Its menu holds one item of each kind
// the background press meets; "log" records what ran.
const char *const kScene = R"JSON({
  "layout": "com.apple.keylayout.German",
  "apps": [
    {"pid": 302, "name": "Editor", "bundleId": "de.test.editor", "path": "/Applications/Editor.app",
     "active": true,
     "windows": [{"id": 3200, "frame": [0, 40, 600, 400], "ax": {"title": "Brief", "children": [
       {"id": "user.field", "role": "AXTextArea", "value": "", "focused": true}]}}]},
    {"pid": 301, "name": "Notizen", "bundleId": "de.test.notes", "path": "/Applications/Notizen.app",
     "windows": [{"id": 3100, "frame": [650, 40, 600, 400], "ax": {"title": "Notiz", "children": [
       {"id": "log", "role": "AXStaticText", "value": ""},
       {"id": "tb.save", "role": "AXButton", "title": "Sichern", "onPress": {"set": {"log": {"value": "knopf"}}}},
       {"id": "tb.slow", "role": "AXButton", "title": "Träge", "actionDelayMs": 2000,
        "onPress": {"set": {"log": {"value": "träger knopf"}}}},
       {"id": "tb.broken", "role": "AXButton", "title": "Kaputt", "actionErrors": {"AXPress": -25200}}]}}],
    "menuBar": {"children": [{"role": "AXMenuBarItem", "title": "Ablage", "children": [{"role": "AXMenu", "children": [
      {"id": "m.save", "role": "AXMenuItem", "title": "Sichern",
       "attrs": {"AXMenuItemCmdChar": "S", "AXMenuItemCmdModifiers": 0},
       "onPress": {"set": {"log": {"value": "menü"}}}},
      {"id": "m.new", "role": "AXMenuItem", "title": "Neu", "enabledInFront": true,
       "attrs": {"AXMenuItemCmdChar": "N", "AXMenuItemCmdModifiers": 0},
       "onPress": {"set": {"log": {"value": "neu"}}}},
      {"id": "m.export", "role": "AXMenuItem", "title": "Exportieren",
       "onPress": {"frontOnly": true, "backgroundError": -25200, "set": {"log": {"value": "export"}}}},
      {"id": "m.slow", "role": "AXMenuItem", "title": "Träge", "actionDelayMs": 2000,
       "onPress": {"set": {"log": {"value": "träge"}}}},
      {"id": "m.frontslow", "role": "AXMenuItem", "title": "Vorn träge", "actionDelayMs": 2000,
       "enabledInFront": true, "attrs": {"AXMenuItemCmdChar": "T", "AXMenuItemCmdModifiers": 0},
       "onPress": {"set": {"log": {"value": "vorn träge"}}}},
      {"id": "m.grey", "role": "AXMenuItem", "title": "Neues Fenster", "enabled": false,
       "attrs": {"AXMenuItemCmdChar": "N", "AXMenuItemCmdModifiers": 1}},
      {"id": "m.bare", "role": "AXMenuItem", "title": "Nichts", "enabled": false,
       "attrs": {"AXMenuItemCmdChar": "X", "AXMenuItemCmdModifiers": 8}},
      {"id": "m.long", "role": "AXMenuItem", "title": "Ein sehr langer Menübefehl\nmit Umbruch und noch mehr Text",
       "onPress": {"set": {"log": {"value": "lang"}}}}
    ]}]}]}}
  ]})JSON";

// One simulated desktop per test, with the real press run against it. Tests read the outcome back
// from the simulator rather than trusting the reply alone: the "log" element tells which effect
// ran last, the event list tells how often and in which order.
struct Desk {
    Spine s;
    // Looked up while the struct is being built, so s has to stay declared before it. The result
    // is dereferenced unchecked: a scene handed in from outside must contain a running "Notizen".
    platform::RunningApp notes = *helper::findApp(s.ctx(), "Notizen");
    // Counts the re-checks asked for, refused ones included. It shows how many routes a press went
    // through, since a failed button followed by the menu item needs two.
    int verified = 0;
    // Empty lets the step go on; a text makes the re-checks refuse with exactly that text, which
    // should then turn up as the reply.
    std::optional<std::string> refusal;
    // Runs at each re-check, after it passed.
    std::function<void()> onVerify;

    explicit Desk(const std::string &scene = kScene) : s(scene) {
        s.tools->context().control().start();
    }

    // The returned function holds a pointer to this Desk, so the Desk must outlive the step. That
    // holds in press(), which waits for the step to end. The refusal is read after the hook has
    // run, so a hook may still set it.
    helper::VerifyStep verify() {
        return [this]() -> boost::asio::awaitable<std::optional<std::string>> {
            ++verified;
            if (onVerify) onVerify();
            co_return refusal;
        };
    }
    // Runs one press to its end in virtual time. Item and button are element ids from the scene,
    // and the title is taken from the item itself, so an item without a title would throw here.
    // The ActCheck is taken as the step starts, before the press has done anything.
    helper::ToolResult press(const std::string &item, std::optional<std::string> combo = {},
                             std::optional<std::string> button = {}) {
        std::optional<platform::Element> b;
        if (button) b = s.sim->element(*button);
        auto el = s.sim->element(item);
        auto title = s.sim->attribute(item, "title").get<std::string>();
        return awaitOn(s, helper::pressMenuCommand(s.tools->context(),
                                                   helper::ActCheck::now(s.tools->context(), notes),
                                                   el, title, notes, combo, b, verify()));
    }
    // An effect overwrites the value instead of adding to it, so two presses of the same item look
    // like one. Tests that care about the count need presses() as well.
    std::string log() { return s.sim->attribute("log", "value").get<std::string>(); }
    // The presses of one element that the app carried out (refused ones left out).
    int presses(const std::vector<json> &events, const std::string &id) {
        // The event list also holds tries that the app turned down; they carry "refused" and would
        // otherwise make one successful press after a failed one look like a double.
        int n = 0;
        for (auto &e : events)
            if (e.value("element", "") == id && e.value("action", "") == "AXPress" &&
                !e.contains("refused"))
                ++n;
        return n;
    }
    // The pid is not looked at: bringing the user's app back would count too, so false means that
    // no app was brought forward during the step.
    bool activated(const std::vector<json> &events) {
        for (auto &e : events)
            if (e.value("kind", "") == "activate") return true;
        return false;
    }
};

TEST(MenuCommand, AnEnabledItemIsPressedInTheBackgroundWithoutTakingTheFront) {
    Desk d;
    // The shortcut passed in does no more here than shape the reply, which opens with "Gedrückt:
    // cmd+s"; without one it opens with the quoted title.
    const auto r = d.press("m.save", "cmd+s");
    EXPECT_FALSE(r.isError);
    EXPECT_EQ(textOf(r), "Gedrückt: cmd+s — Menübefehl „Sichern“ in Notizen, im Hintergrund ohne "
                         "das Menü aufzuklappen.");
    EXPECT_EQ(d.log(), "menü");
    EXPECT_EQ(d.s.sim->frontPid(), 302);
    const auto events = eventsOf(d.s, "");
    EXPECT_FALSE(d.activated(events));
    EXPECT_EQ(d.presses(events, "m.save"), 1);
    // There is no button to try first, so one route means one re-check.
    EXPECT_EQ(d.verified, 1);
}

TEST(MenuCommand, ALongTitleIsShownOnOneLineAndCut) {
    Desk d;
    // The line break in the title must become a blank. The cut counts characters, not bytes: "ü"
    // takes two bytes in UTF-8, so 39 bytes would already end after "Umbruch", without the blank
    // before "…".
    const auto r = d.press("m.long");
    // 39 characters (the blank after "Umbruch" among them) and "…".
    EXPECT_EQ(textOf(r), "„Ein sehr langer Menübefehl mit Umbruch …“ gedrückt — Menübefehl „Ein "
                         "sehr langer Menübefehl mit Umbruch …“ in Notizen, im Hintergrund ohne "
                         "das Menü aufzuklappen.");
}

TEST(MenuCommand, AWindowButtonIsPressedInsteadOfTheItem) {
    Desk d;
    const auto r = d.press("m.save", "cmd+s", "tb.save");
    EXPECT_EQ(textOf(r), "Gedrückt: cmd+s — Knopf „Sichern“ im Fenster von Notizen statt des "
                         "Menübefehls, im Hintergrund.");
    EXPECT_EQ(d.log(), "knopf");
    const auto events = eventsOf(d.s, "");
    // The log alone would not prove this: had the item run first and the button second, it would
    // read "knopf" just the same.
    EXPECT_EQ(d.presses(events, "m.save"), 0);

    // A button that fails hands over to the item, after a second re-check.
    Desk e;
    // "tb.broken" answers its press with an error, which is a clear failure and so leaves the item
    // free to be tried. A slow button is treated differently, see the slow press test.
    e.press("m.save", "cmd+s", "tb.broken");
    EXPECT_EQ(e.log(), "menü");
    EXPECT_EQ(e.verified, 2);
}

TEST(MenuCommand, ARefusedOrGreyedItemRunsBrieflyInFrontAfterTheQuietGateAndTheFrontComesBack) {
    // Two ways into the front: "m.export" looks enabled but fails its press while the app is
    // behind, and "m.new" is greyed until the app is in front.
    for (const char *item : {"m.export", "m.new"}) {
        SCOPED_TRACE(item);
        Desk d;
        // The user types until 1 s into the step; the app comes forward only 2 s after that.
        ASSERT_FALSE(d.s.sim->user(json::parse(
            R"([{"kind": "type", "text": "a"}, {"kind": "wait", "ms": 1000}, {"kind": "type", "text": "b"}])")));
        const double start = d.s.sched.now();
        const auto r = d.press(item);
        EXPECT_FALSE(r.isError) << textOf(r);
        // The full stop matters: the background reply has a dash after "gedrückt", and the
        // shortcut reply does not use the word at all.
        EXPECT_NE(textOf(r).find("gedrückt."), std::string::npos) << textOf(r);
        ASSERT_TRUE(r.foreground);
        EXPECT_EQ(*r.foreground, "Kurz im Vordergrund: Menübefehl „" +
                                     d.s.sim->attribute(item, "title").get<std::string>() +
                                     "“ in Notizen — danach Editor zurück");
        EXPECT_EQ(d.log(), std::string(item) == "m.export" ? "export" : "neu");
        EXPECT_EQ(d.s.sim->frontPid(), 302);
        const auto events = eventsOf(d.s, "");
        double activatedAt = -1;
        // Keeps the first time Notizen (301) came forward. The later return of Editor is an
        // activation as well, but with pid 302.
        for (auto &e : events)
            if (e.value("kind", "") == "activate" && e.value("pid", 0) == 301 && activatedAt < 0)
                activatedAt = e.value("t", -1.0);
        EXPECT_GE(activatedAt - start, 3.0); // the user's last key at 1 s, then a 2 s pause
        // For "m.export" the failed background try is in the list too, but marked as refused, so
        // the one press counted is that in front.
        EXPECT_EQ(d.presses(events, item), 1);
        // Both letters reached the user's own field, so the app did not come forward in the middle
        // of the typing.
        EXPECT_EQ(d.s.sim->attribute("user.field", "value"), "ab");
    }
}

TEST(MenuCommand, AStopWhileTheAppSettlesInFrontPressesNothing) {
    // "Neu" is pressed with the app in front; "Neues Fenster" would send its shortcut there.
    for (const char *item : {"m.new", "m.grey"}) {
        // With the stop lifted in the same instant, the control is no longer paused when the wait
        // ends. The step must still give up, so asking merely whether there is a pause now would
        // not be enough.
        for (bool lifted : {false, true}) {
            SCOPED_TRACE(std::string(item) + (lifted ? ", stop lifted again" : ""));
            Desk d;
            auto &control = d.s.tools->context().control();
            // The stop comes 50 ms into the wait after the last re-check in front.
            d.onVerify = [&] {
                // Re-checks made while Editor is still in front pass without a stop; otherwise the
                // step would end before it reached the wait this test is about.
                if (d.s.sim->frontPid() != 301) return;
                // Scheduled rather than called at once, so that the re-check itself passes and the
                // stop falls into the wait behind it.
                d.s.sched.after(0.05, [&] {
                    control.pause("Test");
                    if (lifted) control.control("resume", std::nullopt);
                });
            };
            const auto r = d.press(item);
            EXPECT_TRUE(r.isError);
            // Compares the beginning of the text and leaves open what follows it.
            EXPECT_EQ(textOf(r).rfind("Abgebrochen — pausiert (Test).", 0), 0u) << textOf(r);
            const auto events = eventsOf(d.s, "");
            EXPECT_EQ(d.presses(events, item), 0);
            // Counting presses would miss "m.grey": its route in front is a posted shortcut, which
            // appears as a "post" event to Notizen.
            int keys = 0;
            for (const auto &e : events)
                if (e.value("kind", "") == "post" && e.value("pid", 0) == 301) ++keys;
            EXPECT_EQ(keys, 0) << "no shortcut posted";
            EXPECT_EQ(d.log(), "");
            // Leaves time for the front to be handed back after the reply.
            d.s.sched.runFor(1);
            EXPECT_EQ(d.s.sim->frontPid(), 302) << "the user's app is back in front";
            EXPECT_EQ(d.s.sim->attribute("user.field", "value"), "");
        }
    }
}

TEST(MenuCommand, ASlowPressIsReportedAsLikelyDoneAndRunsOnce) {
    struct Case {
        std::string item;
        std::optional<std::string> button;
        std::string text;
        std::string effect;
    };
    // A press that gets no answer in time may still take effect, so it must not be tried by
    // another route. In the second case the slow button therefore does not hand over to the item,
    // unlike the broken one.
    const std::vector<Case> cases{
        {"m.slow",
         {},
         "„Träge“ gedrückt — Menübefehl „Träge“ vermutlich ausgeführt, die App antwortet nur "
         "langsam. Mit locate oder screenshot prüfen, nicht wiederholen.",
         "träge"},
        {"m.slow", "tb.slow",
         "„Träge“ gedrückt — Knopf „Träge“ vermutlich ausgeführt, die App antwortet nur langsam. "
         "Mit locate oder screenshot prüfen, nicht wiederholen.",
         "träger knopf"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Desk d;
        const auto r = d.press(c.item, {}, c.button);
        EXPECT_FALSE(r.isError);
        EXPECT_EQ(textOf(r), c.text);
        // The effect comes 2 s after the press, later than the reply. Running on for 5 s also lets
        // a wrongly repeated press show up.
        d.s.sched.runFor(5);
        EXPECT_EQ(d.log(), c.effect);
        const auto events = eventsOf(d.s, "");
        EXPECT_EQ(d.presses(events, "m.slow") + d.presses(events, "tb.slow"), 1);
        EXPECT_FALSE(d.activated(events));
    }

    // Slow in front too: no shortcut follows the press.
    Desk d;
    // Greyed behind, enabled but slow in front, and with a shortcut of its own: the one item here
    // for which a fallback to the shortcut would run the command twice.
    const auto r = d.press("m.frontslow");
    EXPECT_EQ(r.firstText(), "„Vorn träge“ vermutlich ausgeführt, die App antwortet nur langsam. "
                             "Mit locate oder screenshot prüfen, nicht wiederholen.");
    EXPECT_TRUE(r.foreground);
    d.s.sched.runFor(5);
    // Only the slow press in front, and no shortcut after it.
    int tries = 0;
    for (auto &e : eventsOf(d.s, "")) {
        EXPECT_NE(e.value("kind", ""), "post") << e.dump();
        // Stricter than presses(): refused tries count as well.
        if (e.value("element", "") == "m.frontslow") ++tries;
    }
    EXPECT_EQ(tries, 1);
}

TEST(MenuCommand, AnItemStillGreyedInFrontSendsItsShortcutOrNothing) {
    Desk d;
    // Greyed in front too, so pressing is no use, but the item has a shortcut with cmd that the
    // app can judge for itself.
    const auto r = d.press("m.grey");
    EXPECT_FALSE(r.isError) << textOf(r);
    EXPECT_EQ(r.firstText(), "„Neues Fenster“ per Tastenkürzel ausgeführt — die App prüft den "
                             "Befehl selbst; ob er gewirkt hat, zeigt locate oder screenshot.");
    std::vector<json> posts;
    for (auto &e : eventsOf(d.s, "post"))
        posts.push_back(e);
    // Key down and key up. It has to be an ASSERT, as both entries are indexed below.
    ASSERT_EQ(posts.size(), 2u);
    for (auto &p : posts) {
        // Posted to the process itself instead of the general event stream, so the keys cannot end
        // up in another app.
        EXPECT_EQ(p.value("route", ""), "pid");
        EXPECT_EQ(p.value("pid", 0), 301);
        // The item's modifier value 1 means shift on top of the implied cmd: 0x100000 | 0x20000 =
        // 0x120000.
        EXPECT_EQ(p.value("flags", 0ull), 0x100000ull | 0x20000ull);
        EXPECT_EQ(p["fields"].value("9", -1), 45); // N
        // Field 42 is the event's user data; the marker there lets the helper tell its own keys
        // from the user's.
        EXPECT_EQ(p["fields"].value("42", 0ll), helper::helperEventMarker);
    }
    // Such a tight tolerance works because the time is virtual: the 15 ms between down and up are
    // exact.
    EXPECT_NEAR(posts[1].value("t", 0.0) - posts[0].value("t", 0.0), 0.015, 1e-6);

    Desk e;
    // Its modifier value 8 stands for a shortcut without cmd. Nothing is sent for it, and the
    // reply says so as an error.
    const auto none = e.press("m.bare");
    EXPECT_TRUE(none.isError);
    EXPECT_EQ(none.firstText(),
              "„Nichts“ ist in Notizen gerade nicht verfügbar (ausgegraut) — nichts ausgeführt.");
    EXPECT_TRUE(eventsOf(e.s, "post").empty());
    EXPECT_EQ(e.s.sim->frontPid(), 302);
}

TEST(MenuCommand, ARefusingReCheckStopsEveryPress) {
    // Before the button, before the item, and inside the press in front.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"m.save", "tb.save"}, {"m.save", {}}, {"m.new", {}}};
    for (const auto &[item, button] : cases) {
        SCOPED_TRACE(item);
        Desk d;
        d.refusal = "Abgebrochen — pausiert (Test).";
        const auto r = d.press(item, {}, button);
        EXPECT_TRUE(r.isError);
        EXPECT_EQ(r.firstText(), "Abgebrochen — pausiert (Test).");
        // This covers the button as well, whose press would have left "knopf"; the count below
        // looks at the item alone.
        EXPECT_EQ(d.log(), "");
        EXPECT_EQ(d.s.sim->frontPid(), 302);
        EXPECT_EQ(d.presses(eventsOf(d.s, ""), item), 0);
    }
}

// Notizen answers each message 150 ms late. In front, "Neu" is read (is it still greyed?) and
// then pressed in one segment: a stop that comes while the read is on its way keeps the press
// from being sent.
TEST(MenuCommand, AStopWhileThePressWaitsBehindTheSlowAppsReadPressesNothing) {
    // Works on a copy of the scene and slows down Notizen alone. If the name line in the scene
    // were written differently, find() would return npos and replace() would throw.
    std::string scene = kScene;
    const std::string notes = R"("name": "Notizen",)";
    scene.replace(scene.find(notes), notes.size(), notes + R"( "behaviour": {"latencyMs": 150},)");
    // When the press lands, counted from the step.
    double lands = -1;
    {
        // A first run without a stop measures when the press lands. The second run has the same
        // scene and virtual clock, so its steps fall at the same times.
        Desk d(scene);
        const double t0 = d.s.sched.now();
        const auto r = d.press("m.new");
        ASSERT_FALSE(r.isError) << textOf(r);
        ASSERT_EQ(d.log(), "neu");
        for (const auto &e : eventsOf(d.s, ""))
            if (e.value("element", "") == "m.new" && e.value("action", "") == "AXPress" &&
                !e.contains("refused"))
                lands = e.value("t", 0.0) - t0;
        // Read and press take 150 ms each, so the landing must come after 0.3 s. If it lands at
        // 1.0 s, the read leaves at 0.7 s and the press at 0.85 s; the stop at 1.0 - 0.225 = 0.775
        // s falls between them. The bound also keeps that offset positive.
        ASSERT_GT(lands, 0.3);
    }
    Desk d(scene);
    auto &control = d.s.tools->context().control();
    // While the greyed read is on its way, 75 ms before the press would be sent.
    d.s.sched.after(lands - 0.225, [&] { control.control("stop", std::nullopt); });
    const auto r = d.press("m.new");
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(textOf(r).rfind("Abgebrochen — pausiert (Not-Aus).", 0), 0u) << textOf(r);
    EXPECT_EQ(d.presses(eventsOf(d.s, ""), "m.new"), 0);
    EXPECT_EQ(d.log(), "");
    d.s.sched.runFor(1);
    EXPECT_EQ(d.s.sim->frontPid(), 302) << "the user's app is back in front";
    EXPECT_EQ(d.s.sim->attribute("user.field", "value"), "");
}

} // namespace menu_command_test
} // namespace tarn::test
