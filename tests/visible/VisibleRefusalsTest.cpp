/*
 * Checks the refusals that precede a visible step: keys, texts and drags that are not sent, points
 * that are off limits, a developer-tools console that would be reached, and a keyboard focus that
 * lies elsewhere. The checks return the refusal text or nothing. A fixture sets up the simulated
 * desktop, and some tests patch it to move the focus, show the overlay or bring another app
 * forward. The tables for steps and for points also compare the event log, the pointer and the
 * front app before and after, since a check must not act on the desktop.
 */
#include "Awaitables.h"

#include "core/DevTools.h"
#include "helper/visible/VisibleRefusals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

using namespace tarn;
using core::DragGesture;
using core::Point;
using helper::VisibleAction;
using nlohmann::json;

namespace visible_refusals_test {

// A floating panel of another app over part of Notizen, which is in front with its editor focused;
// the Dock with one bar; a Chromium-style browser whose ⌘⇧I is "Kursiv" and which has a
// developer-tools window open; the agent application, hidden at first, with its overlay.
constexpr const char *kScene = R"({
  "screens": [{"frame": [0, 0, 1512, 982], "visible": [0, 33, 1512, 880]}],
  "dock": {"pid": 50, "bars": [[400, 900, 712, 80]]},
  "helper": {"pid": 900, "parentPid": 899},
  "apps": [
    {"pid": 32, "name": "Hinweis", "bundleId": "org.example.hint", "windows": [
      {"id": 320, "layer": 3, "frame": [600, 300, 200, 100], "ax": {"title": "Hinweis"}}]},
    {"pid": 31, "name": "Notizen", "bundleId": "org.example.notes", "active": true,
     "path": "/Applications/Notizen.app", "executables": ["Notizen"],
     "focused": "body", "windows": [
      {"id": 310, "frame": [100, 80, 800, 600], "ax": {"title": "Notiz", "children": [
        {"id": "body", "role": "AXTextArea", "value": "", "frame": [110, 120, 780, 540]}]}}]},
    {"pid": 35, "name": "Chromium", "bundleId": "org.chromium.Chromium",
     "path": "/Applications/Chromium.app", "frameworks": ["Chromium Framework.framework"],
     "executables": ["Chromium"],
     "info": {"CFBundleExecutable": "Chromium", "NSPrincipalClass": "BrowserCrApplication"},
     "focused": "page", "windows": [
      {"id": 350, "frame": [950, 80, 500, 400], "ax": {"title": "Startseite", "children": [
        {"id": "page", "role": "AXTextField", "value": "", "frame": [960, 120, 400, 30]}]}},
      {"id": 351, "frame": [950, 500, 500, 300], "ax": {"title": "DevTools - localhost",
        "children": [{"id": "console", "role": "AXTextArea", "frame": [960, 520, 480, 260]}]}}],
     "menuBar": {"children": [{"role": "AXMenuBarItem", "title": "Apple"},
       {"role": "AXMenuBarItem", "title": "Bearbeiten", "children": [
       {"role": "AXMenu", "children": [
         {"role": "AXMenuItem", "title": "Kursiv",
          "attrs": {"AXMenuItemCmdChar": "I", "AXMenuItemCmdModifiers": 1}}]}]}]}},
    {"pid": 880, "name": "Tarnd", "bundleId": "io.brightfen.tarnd", "policy": "accessory",
     "hidden": true, "windows": [
      {"id": 8800, "layer": 101, "frame": [1000, 820, 300, 60], "ax": {"title": "Zuruf"}}]},
    {"pid": 881, "name": "Tarnd Dev", "policy": "accessory"}
  ]
})";

// GoogleTest builds a new fixture for each TEST_F, so a patch made in one test does not reach the
// next. ctx refers to what s owns, so s has to be declared first.
struct VisibleRefusals : ::testing::Test {
    test::Spine s{kScene};
    helper::Context &ctx = s.tools->context();

    // ASSERT cannot be used in a function that returns a value. An unknown pid is therefore
    // recorded as a failure, and the test goes on with a default RunningApp.
    platform::RunningApp app(std::int32_t pid) {
        auto found = ctx.desktop().workspace->application(pid);
        EXPECT_TRUE(found) << pid;
        return found.value_or(platform::RunningApp{});
    }

    // session says whether the step would run inside a session, where other key rules hold and
    // drags are possible. The same key can pass in one case and fail in the other: f5 is refused
    // outside a session and allowed inside.
    std::optional<std::string> stepRefusal(const VisibleAction &action, std::int32_t pid,
                                           bool session) {
        return test::runAwaitable(s, helper::visibleActionRefusal(ctx, action, app(pid), session),
                                  60);
    }

    // The checks change nothing on the desktop: no event, press, write or activation.
    void expectUntouched(std::size_t logBefore, Point pointerBefore, const std::string &what) {
        EXPECT_EQ(s.sim->log().size(), logBefore) << what;
        const auto p = s.sim->events().pointerLocation();
        EXPECT_EQ(p.x, pointerBefore.x) << what;
        EXPECT_EQ(p.y, pointerBefore.y) << what;
        // Expects Notizen, pid 31, still in front, as in the scene. After a patch that brings
        // another app forward this helper would report a failure.
        EXPECT_EQ(ctx.desktop().workspace->frontmostApplication()->pid, 31) << what;
    }
    Point pointer() {
        const auto p = s.sim->events().pointerLocation();
        return {p.x, p.y};
    }
};

// This text and the next three begin with a blank because the refusal puts the combination in
// front, just as the call wrote it: f12 gives the answer f12 öffnet die Entwicklerwerkzeuge and so
// on.
const std::string kDevTools = " öffnet die Entwicklerwerkzeuge — deren Konsole führt Code auf "
                              "deinem Mac aus (in Electron-Apps wie Obsidian mit vollem Zugriff). "
                              "Das drückt Tarnd nie.";
const std::string kVisibleKeys =
    " drückt Tarnd beim sichtbaren Bedienen nicht — dort gehen nur Return, Enter, Esc, Tab, "
    "Pfeile, Löschen, Pos1/Ende/Bild↑↓, einzelne Zeichen (auch mit ⇧) und ⌘C/V/X/Z/A/S. Andere "
    "Kürzel könnten außerhalb der App wirken (z. B. den Zuruf öffnen).";
// Inside a session the rule is turned round. Outside, a key passes only if the text above names
// it; inside, it passes unless it is listed here, so cmd+b goes through.
const std::string kSessionKeys =
    " drückt Tarnd auch beim sichtbaren Bedienen nicht — gesperrt sind System- und Schutzkürzel: "
    "⌘Q, ⌘H, ⌘M, ⌘Tab, ⌘Leertaste, ⌥Leertaste (Zuruf), ⌘⇧3/4/5, ⌘F5, ⌃ + Pfeile und alles mit "
    "zwei von ⌘⌥⌃ (z. B. Not-Aus, Sperren, Sofort beenden).";
const std::string kSystem =
    " ist ein Systemkürzel (Spotlight, App-Wechsel, Abmelden, Sofort beenden) — gesperrt.";
// Tab and line feed count as control characters. Function characters are code points such as
// U+F700, which AppKit uses for the up arrow key; typed as text they could act as a key press.
const std::string kControlText =
    "Steuer- oder Funktionszeichen tippt Tarnd beim sichtbaren Bedienen nicht — nur gewöhnlichen "
    "Text (Tasten wie Return einzeln mit key).";

TEST_F(VisibleRefusals, StepChecksOfKeysTextsAndDrags) {
    struct Case {
        std::int32_t pid;
        VisibleAction action;
        bool session;
        std::optional<std::string> refusal;
    };
    const auto key = [](const char *combo) { return VisibleAction::key(combo, std::nullopt); };
    // Start and end lie on Notizen's window, clear of the floating panel, so the outcome depends
    // only on the modifiers and on the session.
    const auto drag = [](DragGesture::Modifiers m) {
        return VisibleAction::drag({200, 200}, {300, 300}, DragGesture::Button::left, m);
    };
    // A combination can break several rules, and the first one that applies supplies the text.
    // Outside a session f12 is not on the key list either, yet the developer-tools text is
    // expected; cmd+shift+q likewise gets the system text. For drags Shift does not count towards
    // the two forbidden modifiers: cmd with shift passes, cmd with opt does not.
    const Case cases[] = {
        {31, VisibleAction::click({300, 300}, false, false), false, std::nullopt},
        {31, VisibleAction::scroll({300, 300}, 0, 5), false, std::nullopt},
        {31, VisibleAction::type("Grüße 🙂", std::nullopt), false, std::nullopt},
        {31, VisibleAction::type("a\tb", std::nullopt), true, kControlText},
        {31, VisibleAction::type("Zeile\n", std::nullopt), false, kControlText},
        {31, VisibleAction::type("\xEF\x9C\x80", std::nullopt), false, kControlText}, // U+F700
        // An unknown key is refused before anything else is read.
        {35, key("hyper+x"), true, "Unbekannte Taste: hyper+x"},
        // Developer-tools keys in a browser engine, in and outside a session.
        {35, key("f12"), false, "f12" + kDevTools},
        {35, key("f12"), true, "f12" + kDevTools},
        {35, key("cmd+opt+j"), true, "cmd+opt+j" + kDevTools},
        // ⌘⇧I triggers the harmless "Kursiv" here; the session rules then allow it.
        {35, key("cmd+shift+i"), true, std::nullopt},
        {35, key("cmd+shift+i"), false, "cmd+shift+i" + kVisibleKeys},
        // A native app skips the developer-tools rule; ⌥ is never allowed outside a session.
        {31, key("cmd+opt+i"), false, "cmd+opt+i" + kVisibleKeys},
        {31, key("cmd+c"), false, std::nullopt},
        {31, key("Return"), false, std::nullopt},
        {31, key("shift+a"), false, std::nullopt},
        // ⌘Q alone is no system shortcut; the visible key rules refuse it all the same.
        {31, key("cmd+q"), false, "cmd+q" + kVisibleKeys},
        {31, key("cmd+shift+q"), false, "cmd+shift+q" + kSystem},
        {31, key("cmd+tab"), false, "cmd+tab" + kSystem},
        {31, key("cmd+q"), true, "cmd+q" + kSessionKeys},
        {31, key("cmd+shift+4"), true, "cmd+shift+4" + kSessionKeys},
        {31, key("f5"), true, std::nullopt},
        {31, key("f5"), false, "f5" + kVisibleKeys},
        {31, key("cmd+b"), true, std::nullopt},
        // Drags: only in a session, and never with two of ⌘⌥⌃.
        {31, drag({}), false, "Ziehen geht erst mit einer neueren Tarnd-Version."},
        {31, drag({true, true, false, false}), true, std::nullopt},
        {31, drag({true, false, true, false}), true,
         "Ziehen mit zwei von ⌘⌥⌃ macht Tarnd nicht — solche Kürzel können außerhalb der App "
         "wirken."},
    };
    for (const auto &c : cases) {
        const std::size_t before = s.sim->log().size();
        const Point p = pointer();
        // The same combination appears in the table with and without a session, so the signature
        // alone would not tell which row failed.
        const std::string what = c.action.signature() + (c.session ? " (Sitzung)" : "");
        EXPECT_EQ(stepRefusal(c.action, c.pid, c.session), c.refusal) << what;
        expectUntouched(before, p, what);
    }
}

TEST_F(VisibleRefusals, KeyAtAPointInsideTheConsoleIsRefused) {
    // The combination itself is fine; the element it would reach is the console.
    auto refused = stepRefusal(VisibleAction::key("return", Point{1000, 600}), 35, true);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("Entwicklerwerkzeuge"), std::string::npos) << *refused;
    // This point lies in the page's text field, which spans 960 to 1360 by 120 to 150. The same
    // key in the same app passes there, so it is the place that decides.
    EXPECT_EQ(stepRefusal(VisibleAction::key("return", Point{1000, 130}), 35, true), std::nullopt);
}

TEST_F(VisibleRefusals, ConsoleCheckAtTheStepsPoints) {
    struct Case {
        VisibleAction action;
        bool refused;
    };
    // The first point lies in the text field of the browser window, the second in the text area of
    // the DevTools window. Both windows belong to pid 35, so the app alone cannot tell page and
    // console apart; the element at the point has to be looked at.
    const Point page{1000, 130}, console{1000, 600};
    // A drag is refused when either of its ends lies in the console, whichever way it goes. The
    // key without a point passes here because the focus is still in the page's field.
    const Case cases[] = {
        {VisibleAction::click(page, false, false), false},
        {VisibleAction::click(console, false, false), true},
        // A scroll is not checked.
        {VisibleAction::scroll(console, 0, 3), false},
        {VisibleAction::drag(page, page, DragGesture::Button::left, {}), false},
        {VisibleAction::drag(console, page, DragGesture::Button::left, {}), true},
        {VisibleAction::drag(page, console, DragGesture::Button::left, {}), true},
        // Typing at a point checks it and then the focused element (a field of the page).
        {VisibleAction::type("x", page), false},
        {VisibleAction::type("x", console), true},
        {VisibleAction::key("a", std::nullopt), false},
    };
    const auto chromium = app(35);
    for (const auto &c : cases) {
        const std::size_t before = s.sim->log().size();
        auto refused =
            test::runAwaitable(s, helper::visibleConsoleRefusal(ctx, c.action, chromium), 60);
        EXPECT_EQ(refused.has_value(), c.refused) << c.action.signature();
        if (refused) {
            EXPECT_EQ(*refused, core::DevTools::consoleRefusal("Chromium", false))
                << c.action.signature();
        }
        EXPECT_EQ(s.sim->log().size(), before);
    }
    // With the focus in the console, typing anywhere is refused.
    s.sim->apply({{"apps", json::array({{{"pid", 35}, {"focused", "console"}}})}});
    // The app value was read before the focus moved. The refusal therefore depends on the focus
    // being looked up at the time of the check.
    EXPECT_TRUE(test::runAwaitable(
        s, helper::visibleConsoleRefusal(ctx, VisibleAction::type("x", std::nullopt), chromium),
        60));
}

// A point passes only if it is away from the screen's edge and Notizen is what lies there. Each
// refused point also leaves one line in the log, with the coordinates cut to whole numbers.
TEST_F(VisibleRefusals, PointsAtEdgesAndUnderOtherWindowsAreRefused) {
    const std::string notes = "Notizen";
    auto nothing = [&](const char *at) {
        return std::string("Bei ") + at + " liegt kein Fenster von " + notes +
               " — nichts ausgeführt.";
    };
    auto edge = [](const char *at) {
        return std::string("Bei ") + at +
               " ist der Rand des Bildschirms (aktive Ecken, Dock, Menüleiste) — dorthin bewegt "
               "Tarnd die Maus nie. Nichts ausgeführt.";
    };
    auto other = [&](const char *at) {
        return std::string("Bei ") + at + " liegt gerade etwas anderes über " + notes +
               " (Mitteilung, Dock, anderes Fenster) — nichts ausgeführt.";
    };
    struct Case {
        Point at;
        std::optional<std::string> refusal;
        const char *logged; // the log line's end, when one is written
    };
    // The screen measures 1512 by 982, so the right band starts at 1512 - 8 = 1504 and the bottom
    // one at 982 - 8 = 974. The edge is checked before the windows: 300, 7 counts as an edge
    // although no window of Notizen is there either. 8, 400 clears the band but lies left of the
    // window, which starts at 100. The panel covers 600 to 800 by 300 to 400 and the Dock's bar
    // 400 to 1112 by 900 to 980.
    const Case cases[] = {
        {{300, 300}, std::nullopt, nullptr},
        // The left and top bands end before 8 pt; the right and bottom ones include their border.
        {{7.9, 400}, edge("7, 400"), "7, 400 am Bildschirmrand — abgelehnt"},
        {{8, 400}, nothing("8, 400"), "bei 8, 400 nothing — abgelehnt"},
        {{1504, 400}, edge("1504, 400"), "1504, 400 am Bildschirmrand — abgelehnt"},
        {{1503.9, 400}, nothing("1503, 400"), "bei 1503, 400 nothing — abgelehnt"},
        {{300, 974}, edge("300, 974"), "300, 974 am Bildschirmrand — abgelehnt"},
        {{300, 7}, edge("300, 7"), "300, 7 am Bildschirmrand — abgelehnt"},
        {{-50, 400}, edge("-50, 400"), "-50, 400 am Bildschirmrand — abgelehnt"},
        {{NAN, 400}, edge("0, 400"), "0, 400 am Bildschirmrand — abgelehnt"},
        // The floating panel of another app, and the Dock's bar.
        {{650, 350}, other("650, 350"), "bei 650, 350 other(32) — abgelehnt"},
        {{700, 950}, other("700, 950"), "bei 700, 950 other(50) — abgelehnt"},
    };
    const auto notizen = app(31);
    for (const auto &c : cases) {
        const std::size_t before = s.sim->log().size();
        const Point p = pointer();
        ::testing::internal::CaptureStderr();
        auto refused = helper::visiblePointRefusal(ctx, notizen, c.at, std::nullopt);
        // GoogleTest allows one stderr capture at a time, so the text must be fetched in each
        // round before the next capture starts.
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string what = core::ScreenPoint::label(c.at);
        EXPECT_EQ(refused, c.refusal) << what;
        if (c.logged) {
            EXPECT_NE(err.find("sichtbar: Notizen: "), std::string::npos) << what << ": " << err;
            EXPECT_NE(err.find(c.logged), std::string::npos) << what << ": " << err;
            // Counting the line feeds makes sure that a refusal is logged once. An allowed point
            // has to leave the log empty.
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << what << ": " << err;
        } else {
            EXPECT_EQ(err, "") << what;
        }
        expectUntouched(before, p, what);
    }
}

TEST_F(VisibleRefusals, TheAgentApplicationOnTopAndAGivenSnapshot) {
    const auto notizen = app(31);
    // Unhides the agent application, whose window covers 1000 to 1300 by 820 to 880. The point
    // below lies outside Notizen's window as well, yet the answer has to name the agent
    // application and not just say that no window of Notizen is there.
    s.sim->apply({{"apps", json::array({{{"pid", 880}, {"hidden", false}}})}});
    EXPECT_EQ(helper::visiblePointRefusal(ctx, notizen, {1100, 850}, std::nullopt),
              "Bei 1100, 850 liegt ein Fenster von Tarnd obenauf (z. B. der Zuruf) — Tarnd klickt "
              "dort nie. Nichts ausgeführt.");
    // A snapshot is used as it was taken: without screens every point is an edge.
    EXPECT_EQ(helper::visiblePointRefusal(ctx, notizen, {300, 300}, helper::DeskSnapshot{}),
              core::ScreenEdges::refusal({300, 300}));
    // The overlay is still showing at this point, but elsewhere on the screen. For a point only
    // what lies at that point matters, whereas the keyboard check refuses as soon as the overlay
    // is visible.
    EXPECT_EQ(helper::visiblePointRefusal(ctx, notizen, {300, 300},
                                          helper::DeskSnapshot::read(ctx.desktop())),
              std::nullopt);
}

// The scene gives one process for each way of recognition: 899 is the helper's parentPid, 880 has
// the bundle identifier, and 881 has no identifier and is called Tarnd Dev. The helper's own pid,
// 900, is not part of the set.
TEST_F(VisibleRefusals, AgentApplicationProcesses) {
    // The helper's parent, the app by its bundle and the one known only by its name.
    EXPECT_EQ(helper::tarndPids(ctx), (core::PidSet{880, 881, 899}));
}

// Typing needs both conditions: the target app holds the keyboard, and the overlay is not on
// screen. The steps build on one another on the same desktop, and each change is undone before the
// next, so that each refusal has a single cause.
TEST_F(VisibleRefusals, KeyboardNeedsTheFocusAndNoOverlay) {
    const auto notizen = app(31);
    const std::string noFocus = "Notizen hat gerade nicht den Tastaturfokus (etwas anderes ist "
                                "davor, z. B. der Zuruf) — nichts getippt.";
    // Without a panel that holds the keyboard, the focus belongs to the app in front.
    EXPECT_EQ(helper::keyboardFocusPid(ctx), 31);
    EXPECT_EQ(helper::visibleKeyboardRefusal(ctx, notizen), std::nullopt);

    // A panel of another app holds the keyboard while Notizen stays in front.
    s.sim->apply({{"keyFocus", 32}});
    EXPECT_EQ(helper::keyboardFocusPid(ctx), 32);
    EXPECT_EQ(helper::visibleKeyboardRefusal(ctx, notizen), noFocus);
    // Null takes the keyboard away from the panel, and the focus falls back to Notizen, which was
    // in front all along.
    s.sim->apply({{"keyFocus", nullptr}});
    EXPECT_EQ(helper::visibleKeyboardRefusal(ctx, notizen), std::nullopt);

    // The agent application's overlay anywhere on screen.
    s.sim->apply({{"apps", json::array({{{"pid", 880}, {"hidden", false}}})}});
    EXPECT_EQ(helper::visibleKeyboardRefusal(ctx, notizen),
              "Der Zuruf ist offen — nichts getippt.");
    // Hidden again, so that the last refusal can come only from the change of the front app.
    s.sim->apply({{"apps", json::array({{{"pid", 880}, {"hidden", true}}})}});

    // Another app in front.
    s.sim->apply({{"apps", json::array({{{"pid", 32}, {"active", true}}})}});
    EXPECT_EQ(helper::visibleKeyboardRefusal(ctx, notizen), noFocus);
}

} // namespace visible_refusals_test
