/*
 * Pins the rules for operating another app's window in plain view: which window lies on top at a
 * point, how far to scroll, which mouse moves and keys count, and when a step must stop. The hit
 * tests use hand-made window lists ordered front to back, so they need no real screen. Dock
 * windows are the special case, as one may cover the whole screen while only its bars matter; the
 * bars come as a list or from a reader that is asked only when needed. User-facing messages are
 * compared word for word, so new wording must be changed here too.
 */
#include "core/VisibleRules.h"
#include "core/TimedValue.h"

#include <gtest/gtest.h>

#include <limits>

namespace visible_rules_test {
using namespace tarn::core;
using V = VisibleTarget::Verdict;

constexpr std::int32_t kMe = 1, kTarget = 10, kOther = 20, kDock = 30, kTarnd = 40, kWS = 50;
const Rect kScreen{0, 0, 1440, 900};
// The full frame comes first, then the visible area, which here spans y 25 to 830.
const std::vector<ScreenArea> kScreens{{kScreen, {0, 25, 1440, 805}}}; // Dock at the bottom
// It starts at y 820, 10 pt above the lower end of the visible area, so points beside the bar can
// be tested without leaving that area.
const Rect kDockBar{400, 820, 640, 80}; // reaches into the visible area, as when magnified

// The defaults describe an ordinary opaque window at layer 0 without title or owner. The argument
// order differs from that of ScreenWindow, where layer and alpha come before the frame.
ScreenWindow win(std::int32_t pid, Rect frame, int layer = 0, double alpha = 1,
                 std::optional<std::string> title = std::nullopt,
                 std::optional<std::string> owner = std::nullopt) {
    return {pid, layer, alpha, frame, std::move(title), std::move(owner)};
}
// Covers x 100 to 900 and y 100 to 700, so {200, 200} lies inside and {900, 200} just outside.
const ScreenWindow kTargetWin = win(kTarget, {100, 100, 800, 600}, 0, 1, "Dokument");
// Layer 20 is part of the rule: the same full-screen Dock window at layer 25 is not looked
// through.
const ScreenWindow kDockFull = win(kDock, kScreen, 20);

// The first window in the list that contains the point and is neither skipped nor passed through
// decides the verdict. Own and fully transparent windows are skipped. A title can outweigh the
// pid: the target's window named "Tarn — Chat" yields tarnd.
TEST(VisibleTarget, HitTest) {
    const PidSet tarnd{kTarnd}, dock{kDock};
    const std::vector<Rect> bars{kDockBar};
    struct Case {
        const char *name;
        Point p;
        std::vector<ScreenWindow> windows;
        // std::nullopt means the bars could not be learned, which differs from a known list. Both
        // std::nullopt and a list of only empty rectangles make the Dock window count as an
        // obstacle, so missing knowledge leads to a refusal, not a click.
        std::optional<std::vector<Rect>> bars;
        V verdict;
    } cases[] = {
        {"no windows", {200, 200}, {}, bars, V::nothing()},
        {"only own and transparent windows",
         {200, 200},
         {win(kMe, kScreen), win(kOther, kScreen, 0, 0)},
         bars,
         V::nothing()},
        {"target in front", {200, 200}, {kTargetWin}, bars, V::target()},
        {"maximum edge is outside", {900, 200}, {kTargetWin}, bars, V::nothing()},
        {"small pointer window passes",
         {200, 200},
         {win(kWS, {190, 190, 32, 32}, 2147483630, 1, std::nullopt, "Window Server"), kTargetWin},
         bars,
         V::target()},
        {"wide cursor-level window counts",
         {200, 200},
         {win(kWS, {190, 190, 300, 32}, 2147483630, 1, std::nullopt, "Window Server"), kTargetWin},
         bars,
         V::other(kWS)},
        {"cursor-level window of another owner counts",
         {200, 200},
         {win(kOther, {190, 190, 20, 20}, 2147483640, 1, std::nullopt, "Other"), kTargetWin},
         bars,
         V::other(kOther)},
        {"Dock full-screen window away from the bar",
         {200, 200},
         {kDockFull, kTargetWin},
         bars,
         V::target()},
        {"Dock window within 8 pt of the bar",
         {500, 813},
         {kDockFull, win(kTarget, {0, 0, 1440, 900})},
         bars,
         V::other(kDock)},
        {"Dock window just beyond 8 pt",
         {500, 811.9},
         {kDockFull, win(kTarget, {0, 0, 1440, 900})},
         bars,
         V::target()},
        {"Dock window outside the visible area",
         {200, 10},
         {kDockFull, win(kTarget, {0, 0, 1440, 900})},
         bars,
         V::other(kDock)},
        {"Dock window, no bars known",
         {200, 200},
         {kDockFull, kTargetWin},
         std::nullopt,
         V::other(kDock)},
        {"Dock window, only empty bars",
         {200, 200},
         {kDockFull, kTargetWin},
         std::vector<Rect>{{0, 0, 0, 50}},
         V::other(kDock)},
        {"Dock bar window itself", {500, 860}, {win(kDock, kDockBar, 20)}, bars, V::other(kDock)},
        {"Dock window at another layer",
         {200, 200},
         {win(kDock, kScreen, 25), kTargetWin},
         bars,
         V::other(kDock)},
        {"target window titled Tarn",
         {200, 200},
         {win(kTarget, {100, 100, 800, 600}, 0, 1, "Tarn — Chat")},
         bars,
         V::tarnd()},
        {"agent application window",
         {200, 200},
         {win(kTarnd, {150, 150, 200, 200}), kTargetWin},
         bars,
         V::tarnd()},
        {"notification banner over the target",
         {200, 200},
         {win(kOther, {150, 150, 300, 80}, 23), kTargetWin},
         bars,
         V::other(kOther)},
    };
    // The 8 pt margin is measured from the bar's top at 820, so the border is 812: a point at y
    // 813 belongs to the Dock, one at 811.9 reaches the target behind it.
    for (const auto &c : cases)
        EXPECT_EQ(VisibleTarget::at(c.p, c.windows, kTarget, kMe, tarnd, dock, kScreens, c.bars),
                  c.verdict)
            << c.name;
}

TEST(VisibleTarget, RefusalsAndOverlay) {
    // Coordinates are cut, not rounded: 120.7 becomes 120. The negative case below tells cutting
    // from rounding down, as -3.9 becomes -3 and not -4.
    EXPECT_EQ(VisibleTarget::refusal(V::other(5), "Slack", {120.7, 45.2}),
              "Bei 120, 45 liegt gerade etwas anderes über Slack (Mitteilung, Dock, anderes "
              "Fenster) — nichts ausgeführt.");
    EXPECT_EQ(VisibleTarget::refusal(V::tarnd(), "Slack", {1, 2}),
              "Bei 1, 2 liegt ein Fenster von Tarnd obenauf (z. B. der Zuruf) — Tarnd klickt dort "
              "nie. Nichts ausgeführt.");
    EXPECT_EQ(VisibleTarget::refusal(V::nothing(), "Slack", {-3.9, 0}),
              "Bei -3, 0 liegt kein Fenster von Slack — nichts ausgeführt.");
    // No message means the action may go ahead, so every other verdict needs a text.
    EXPECT_EQ(VisibleTarget::refusal(V::target(), "Slack", {1, 2}), std::nullopt);
    EXPECT_EQ(V::other(42).name(), "other(42)");
    EXPECT_EQ(V::nothing().name(), "nothing");

    const PidSet tarnd{kTarnd};
    // Each line below changes one thing against this one: a lower layer, no opacity, no width,
    // another pid, an empty pid set. Each alone is enough to make it no overlay.
    EXPECT_TRUE(VisibleTarget::tarndOverlay({win(kTarnd, {0, 0, 300, 100}, 101)}, tarnd));
    EXPECT_FALSE(VisibleTarget::tarndOverlay({win(kTarnd, {0, 0, 300, 100}, 99)}, tarnd));
    EXPECT_FALSE(VisibleTarget::tarndOverlay({win(kTarnd, {0, 0, 300, 100}, 101, 0)}, tarnd));
    EXPECT_FALSE(VisibleTarget::tarndOverlay({win(kTarnd, {0, 0, 0, 100}, 101)}, tarnd));
    EXPECT_FALSE(VisibleTarget::tarndOverlay({win(kOther, {0, 0, 300, 100}, 101)}, tarnd));
    EXPECT_FALSE(VisibleTarget::tarndOverlay({win(kTarnd, {0, 0, 300, 100}, 101)}, {}));
}

TEST(VisibleTarget, SameRectAndPassesThrough) {
    // Position and size may each differ by up to 1 pt, the limit included; 1.01 is too much in
    // either.
    EXPECT_TRUE(VisibleTarget::sameRect({0, 0, 100, 100}, {1, 0, 100, 101}));
    EXPECT_FALSE(VisibleTarget::sameRect({0, 0, 100, 100}, {1.01, 0, 100, 100}));
    EXPECT_FALSE(VisibleTarget::sameRect({0, 0, 100, 100}, {0, 0, 100, 101.01}));

    const PidSet dock{kDock};
    const std::vector<Rect> bars{kDockBar};
    // A copy that can be changed, so the next check differs from this one only in width.
    auto pointer = win(kWS, {0, 0, 32, 32}, 2147483630, 1, std::nullopt, "Window Server");
    EXPECT_TRUE(VisibleTarget::passesThrough(pointer, {5, 5}, dock, kScreens, bars));
    pointer.frame.width = 300;
    EXPECT_FALSE(VisibleTarget::passesThrough(pointer, {5, 5}, dock, kScreens, bars));
    EXPECT_TRUE(VisibleTarget::passesThrough(kDockFull, {200, 200}, dock, kScreens, bars));
    EXPECT_FALSE(VisibleTarget::passesThrough(kDockFull, {200, 200}, dock, kScreens, std::nullopt));
    // Without the Dock's pid in the set, its window is treated like any other and blocks.
    EXPECT_FALSE(VisibleTarget::passesThrough(kDockFull, {200, 200}, {}, kScreens, bars));
    // The point is on no screen, so there is no visible area that could let it through.
    EXPECT_FALSE(VisibleTarget::passesThrough(kDockFull, {5000, 200}, dock, kScreens, bars));

    // Second form: outside the strip the bars are not even read.
    int reads = 0;
    // Returns an empty optional, meaning bars unknown, and counts its calls to show when it is
    // asked.
    DockBarReader reader = [&] {
        ++reads;
        return std::optional<std::vector<Rect>>{};
    };
    DockStrip strip;
    EXPECT_TRUE(VisibleTarget::passesThrough(kDockFull, {200, 200}, dock, kScreens, strip, reader));
    EXPECT_EQ(reads, 0);
    // This point lies within the strip, so the reader is asked; its empty answer makes the Dock
    // window block.
    EXPECT_FALSE(
        VisibleTarget::passesThrough(kDockFull, {200, 700}, dock, kScreens, strip, reader));
    EXPECT_EQ(reads, 1);
}

// Unlike the hit test, this asks whose window is on top without naming a target. It also skips
// high layers, here 100, but not the Dock's layer 20, and gives no owner when nothing under the
// point remains.
TEST(VisibleTarget, Owner) {
    const PidSet dock{kDock};
    const std::vector<Rect> bars{kDockBar};
    const ScreenWindow app = win(kOther, {0, 0, 1440, 900});
    struct Case {
        const char *name;
        Point p;
        std::vector<ScreenWindow> windows;
        std::optional<std::vector<Rect>> bars;
        std::optional<std::int32_t> owner;
    } cases[] = {
        {"behind the Dock away from its bars", {200, 200}, {kDockFull, app}, bars, kOther},
        {"no bars known", {200, 200}, {kDockFull, app}, std::nullopt, kDock},
        {"outside the visible area", {200, 10}, {kDockFull, app}, bars, kDock},
        {"over a bar", {500, 850}, {kDockFull, app}, bars, kDock},
        {"own, transparent and high windows skipped",
         {200, 200},
         {win(kMe, kScreen), win(kTarnd, kScreen, 0, 0), win(kTarnd, kScreen, 100), app},
         bars,
         kOther},
        {"bare desktop", {200, 200}, {win(kOther, {500, 500, 10, 10})}, bars, std::nullopt},
        {"only the Dock's window, passed through", {200, 200}, {kDockFull}, bars, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VisibleTarget::owner(c.p, c.windows, kMe, dock, kScreens, c.bars), c.owner)
            << c.name;

    // Second form: the strip lets a point far from the Dock through without reading the bars,
    // and the bars are read at most once per call.
    int reads = 0;
    DockBarReader reader = [&] {
        ++reads;
        return std::optional<std::vector<Rect>>{bars};
    };
    // Two Dock windows in front of the app, so that a bar lookup per window would show up as two
    // reads.
    const std::vector<ScreenWindow> twoDocks{kDockFull, kDockFull, app};
    EXPECT_EQ(VisibleTarget::owner({200, 200}, twoDocks, kMe, dock, kScreens, DockStrip{}, reader),
              kOther);
    EXPECT_EQ(reads, 0);
    // Both Dock windows need the bars here, yet the count rises only from 0 to 1. The point is
    // well away from the bar, so the app behind them is the owner.
    EXPECT_EQ(VisibleTarget::owner({200, 700}, twoDocks, kMe, dock, kScreens, DockStrip{}, reader),
              kOther);
    EXPECT_EQ(reads, 1);
    // No strip at all still costs just one read, from 1 to 2.
    EXPECT_EQ(VisibleTarget::owner({200, 700}, twoDocks, kMe, dock, kScreens, std::nullopt, reader),
              kOther);
    EXPECT_EQ(reads, 2);
}

TEST(VisibleRules, ScrollMouseAndStops) {
    // The sign is turned and the size limited to 1000: 1500 gives -1000, while -3 gives 3.
    EXPECT_EQ(ScrollAmount::wheel(1500), -1000);
    EXPECT_EQ(ScrollAmount::wheel(-3), 3);
    // The smallest long long has no positive counterpart, so limiting it by way of its absolute
    // value would overflow.
    EXPECT_EQ(ScrollAmount::clamp(std::numeric_limits<long long>::min()), -1000);

    MouseMoveFilter f;
    // The first point has nothing to be compared with; it only becomes the anchor.
    EXPECT_FALSE(f.significant({100, 100}));
    EXPECT_FALSE(f.significant({104.9, 100}));
    // Measured from 100, not from 104.9: a rejected move leaves the anchor alone, so slow small
    // moves still add up to 5 pt.
    EXPECT_TRUE(f.significant({105, 100}));
    EXPECT_FALSE(f.significant({108, 103})); // measured from the new anchor: 4.24 pt
    EXPECT_TRUE(f.significant({108, 104}));  // exactly 5 pt
    f.reset({0, 0});
    EXPECT_EQ(f.anchor(), (Point{0, 0}));
    EXPECT_TRUE(f.significant({3, 4})); // 5 pt from the re-set anchor

    // Either of the two later arguments being past the first is enough; an equal time is no
    // interruption.
    EXPECT_TRUE(VisibleStep::interrupted(10, 10.1, 0));
    EXPECT_TRUE(VisibleStep::interrupted(10, 0, 10.1));
    EXPECT_FALSE(VisibleStep::interrupted(10, 10, 10));

    using Stop = VisibleStep::Stop;
    EXPECT_EQ(Stop::paused("Not-Aus").text(), "Abgebrochen — pausiert (Not-Aus).");
    EXPECT_EQ(Stop::ended("10 s Pause").text(),
              "Abgebrochen — die sichtbare Sitzung ist zu Ende (10 s Pause). Versuch es gleich "
              "noch einmal.");
    EXPECT_EQ(Stop::interrupted().text(),
              "Abgebrochen — dein Mensch hat Maus oder Tastatur benutzt. Versuch es gleich noch "
              "einmal.");
}

// Command is accepted with c but not with q, nor together with Shift for z. The space bar has to
// be given by name, as the bare character " " is refused.
TEST(VisibleKeys, Allowed) {
    struct Case {
        KeyCombo combo;
        bool allowed;
    } cases[] = {
        {KeyCombo("c", true), true},
        {KeyCombo("z", true, true), false},
        {KeyCombo("q", true), false},
        {KeyCombo("a", false, true), true},
        {KeyCombo("tab", false, true), false},
        {KeyCombo("space", false, true), true},
        {KeyCombo("a", false, false, false, true), false},
        {KeyCombo("e", false, false, true), false},
        {KeyCombo("f5"), false},
        {KeyCombo("pageup"), true},
        {KeyCombo("é"), true},
        {KeyCombo("return"), true},
        {KeyCombo("+"), true},
        {KeyCombo(" "), false},
        {KeyCombo("\xef\x9c\x84"), false}, // U+F704, a function key's character
    };
    for (const auto &c : cases)
        EXPECT_EQ(VisibleKeys::allowed(c.combo), c.allowed) << c.combo.key;
}

// Judges a key code with its character and modifiers. Letter case does not matter under Command:
// "V" passes without Shift. Code 49 is accepted with Shift, while 36 is accepted only without it.
TEST(VisibleKeys, AllowedSendAndText) {
    struct Case {
        int code;
        bool cmd, shift, opt, ctrl;
        // Without a character the code alone decides; with one, it must be a single printable
        // character, so "ab" and a tab are refused.
        std::optional<std::string> ch;
        bool allowed;
    } cases[] = {
        {49, false, true, false, false, std::nullopt, true},
        {36, false, true, false, false, std::nullopt, false},
        {36, false, false, false, false, std::nullopt, true},
        {122, false, false, false, false, std::nullopt, false},
        {9, true, false, false, false, "V", true},
        {12, true, false, false, false, "q", false},
        {9, true, true, false, false, "v", false},
        {0, false, true, false, false, "A", true},
        {0, false, false, true, false, "å", false},
        {0, false, false, false, false, "ab", false},
        {0, false, false, false, false, "\t", false},
        {49, true, false, false, false, std::nullopt, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VisibleKeys::allowedSend(c.code, c.cmd, c.shift, c.opt, c.ctrl, c.ch), c.allowed)
            << c.code << " " << c.ch.value_or("-");

    EXPECT_EQ(VisibleKeys::textProblem("Grüße aus Köln, bis später"), std::nullopt);
    // One message serves all refused texts, and a single bad character refuses the whole text,
    // even an invisible one at its end.
    const std::string refusal =
        "Steuer- oder Funktionszeichen tippt Tarnd beim sichtbaren Bedienen nicht — nur "
        "gewöhnlichen Text (Tasten wie Return einzeln mit key).";
    EXPECT_EQ(VisibleKeys::textProblem("a\tb"), refusal);
    EXPECT_EQ(VisibleKeys::textProblem("zwei\nZeilen"), refusal);
    EXPECT_EQ(VisibleKeys::textProblem("unsichtbar\xe2\x80\x8b"), refusal); // U+200B is Cf
    EXPECT_EQ(VisibleKeys::textProblem("\xef\x9c\x84"), refusal);

    EXPECT_FALSE(VisibleKeys::printable(""));
    EXPECT_FALSE(VisibleKeys::printable("\xc2\xa0")); // no-break space
    EXPECT_TRUE(VisibleKeys::printable("ß"));
    EXPECT_EQ(VisibleKeys::refusal("cmd+q"),
              "cmd+q drückt Tarnd beim sichtbaren Bedienen nicht — dort gehen nur Return, Enter, "
              "Esc, Tab, Pfeile, Löschen, Pos1/Ende/Bild↑↓, einzelne Zeichen (auch mit ⇧) und "
              "⌘C/V/X/Z/A/S. Andere Kürzel könnten außerhalb der App wirken (z. B. den Zuruf "
              "öffnen).");
    // The sizes are pinned so that adding or dropping a key shows up here and the list in the
    // message above gets checked too.
    EXPECT_EQ(VisibleKeys::plainKeys().size(), 17u);
    EXPECT_EQ(VisibleKeys::namedCodes().size(), 14u);
}

// The reader returns its own call count, so the value itself tells which reading it came from.
TEST(TimedValue, FreshOrStale) {
    TimedValue<int> v(1.0);
    int reads = 0;
    auto read = [&] { return ++reads; };
    EXPECT_EQ(v.get(10, read), 1);
    EXPECT_EQ(v.get(10.5, read), 1);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(v.get(11.0, read), 2); // exactly ttl: read again
    // The last reading was at 11.0. If an earlier time counted as fresh, a clock set back would
    // keep the old value until it caught up.
    EXPECT_EQ(v.get(10.0, read), 3); // a reading from the future is stale
    EXPECT_EQ(reads, 3);
}

} // namespace visible_rules_test
