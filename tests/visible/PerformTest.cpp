// Visible steps with the real pointer and keyboard on the simulated desktop, in virtual time:
// the events each step posts (read back from the desktop's log with their times, routes and the
// own-event marker), what they did to the desktop, and how the steps stop.

#include "Awaitables.h"

#include "core/UnicodeText.h"
#include "core/VisibleRules.h"
#include "helper/spine/Events.h"
#include "helper/visible/Perform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace tarn;
using core::DragGesture;
using core::Point;
using helper::VisibleAction;
using nlohmann::json;

namespace perform_test {

// Zeichner is in front with a text area, a button with right-click and double-click effects, a
// scroll area and a second window; a note of another app floats above part of it.
constexpr const char *kScene = R"({
  "screens": [{"frame": [0, 0, 1512, 982], "visible": [0, 33, 1512, 880]}],
  "pointer": [50, 500],
  "helper": {"pid": 900, "parentPid": 899},
  "apps": [
    {"pid": 30, "name": "Hinweis", "bundleId": "org.example.hint", "windows": [
      {"id": 300, "layer": 3, "frame": [700, 500, 150, 100], "ax": {"title": "Hinweis"}}]},
    {"pid": 41, "name": "Zeichner", "bundleId": "org.example.draw", "active": true,
     "focused": "body", "windows": [
      {"id": 410, "frame": [100, 80, 800, 600], "ax": {"title": "Bild", "children": [
        {"id": "body", "role": "AXTextArea", "value": "", "frame": [110, 120, 480, 200]},
        {"id": "icon", "role": "AXButton", "title": "Symbol", "frame": [150, 400, 60, 60],
         "onPress": {"set": {"status": {"value": "gedrückt"}}},
         "onRightClick": {"set": {"status": {"value": "Kontextmenü"}}},
         "onDoubleClick": {"set": {"status": {"value": "geöffnet"}}}},
        {"id": "status", "role": "AXStaticText", "value": "", "frame": [300, 400, 100, 20]},
        {"role": "AXScrollArea", "frame": [620, 120, 260, 300], "children": [
          {"id": "vbar", "role": "AXScrollBar",
           "attrs": {"AXOrientation": "AXVerticalOrientation", "AXValue": 0.5}},
          {"id": "hbar", "role": "AXScrollBar",
           "attrs": {"AXOrientation": "AXHorizontalOrientation", "AXValue": 0.5}}]}]}},
      {"id": 411, "frame": [950, 80, 400, 300], "ax": {"title": "Palette"}}]}
  ]
})";

// The stop test in Desk answers with this text and the cases expect the same one, so a new wording
// in core changes both sides together.
const std::string kInterrupted(core::VisibleStep::interruptedText);

// One desktop with the helper on it; a fresh one per case.
struct Desk {
    // The order of these members matters: ctx is initialised from s.tools, so s has to be declared
    // before it, and it is also destroyed after everything that refers to it.
    test::Spine s{kScene};
    helper::Context &ctx = s.tools->context();
    // Set by sessionStop(), not when the desk is built. The click test later compares it with the
    // last significant pointer move to show that the helper's own moves were not counted as the
    // user's.
    double start = 0;

    // The input watch runs, as in the helper: the user's input is noticed, the helper's own not.
    Desk() { ctx.control().start(); }

    // A pid that is not running gives a default RunningApp instead of dereferencing an empty
    // optional; the steps in these tests use the default, Zeichner.
    platform::RunningApp app(std::int32_t pid = 41) {
        return ctx.desktop().workspace->application(pid).value_or(platform::RunningApp{});
    }

    // The session's stop test as the steps see it: a pause, or the user's input since the start.
    helper::VisibleStop sessionStop() {
        // Input counts from the moment the stop test is made, so what the user did earlier cannot
        // stop the step. The lambda reads the member through `this`: the desk has to outlive the
        // step, and a second call moves the start for an earlier stop test too.
        start = s.sched.now();
        return [this]() -> std::optional<std::string> {
            auto &control = ctx.control();
            // The pause is asked first, so a helper that is both paused and interrupted answers
            // with the pause and its reason.
            if (auto reason = control.pauseReason())
                return core::VisibleStep::Stop::paused(*reason).text();
            // Keys and clicks are not told apart from pointer moves in the answer: either time,
            // measured against the start, leads to the same text.
            if (core::VisibleStep::interrupted(start, control.lastUserAction,
                                               control.lastSignificantMove))
                return kInterrupted;
            return std::nullopt;
        };
    }

    // The slot stays empty until the work has finished. Nothing waits here, so a test can advance
    // the clock part of the way and intervene while the step is under way.
    template <class T> std::shared_ptr<std::optional<T>> spawn(boost::asio::awaitable<T> work) {
        return test::spawnAwaitable(s, std::move(work));
    }
    // Runs the virtual clock until the slot is filled, with 60 s as the bound. A step that never
    // ends fails the expectation and yields a default T, so the caller goes on to its own checks
    // instead of reading an empty optional.
    template <class T> T finish(const std::shared_ptr<std::optional<T>> &slot) {
        s.sched.runUntil([&] { return slot->has_value(); }, 60);
        EXPECT_TRUE(slot->has_value());
        return slot->value_or(T{});
    }

    // Starts a step without running it to its end. The app is looked up and the stop test made at
    // this call, so changes to the desktop that should count as the starting state have to be
    // applied before it.
    std::shared_ptr<std::optional<helper::ToolResult>> start_(const VisibleAction &action) {
        return spawn(helper::performVisible(ctx, action, app(), sessionStop(),
                                            helper::presence::AgentLook{}));
    }
    // For cases that need no intervention: starts the step and runs the clock until it has
    // answered.
    helper::ToolResult perform(const VisibleAction &action) { return finish(start_(action)); }

    // The events the helper posted since the log mark; each carries the own-event marker.
    std::vector<json> posts(std::size_t from = 0) {
        // `from` is an index into the desktop's log. A test takes log().size() as a mark and later
        // gets only what was posted after it; other kinds of entries, such as "drag", are left
        // out.
        std::vector<json> out;
        const auto log = s.sim->log();
        for (std::size_t i = from; i < log.size(); ++i)
            if (log[i].value("kind", "") == "post") {
                // A post without this field reads as 0 and so fails against the marker. The check
                // sits here so that every test that reads events also checks that they are marked
                // as the helper's own.
                EXPECT_EQ(log[i]["fields"].value("42", std::int64_t{0}), helper::helperEventMarker)
                    << log[i].dump();
                out.push_back(log[i]);
            }
        return out;
    }
    // Converts the desktop's point type to core::Point, which the cases use for their expected
    // places.
    Point pointer() {
        const auto p = s.sim->events().pointerLocation();
        return {p.x, p.y};
    }
    json attr(const char *id, const char *key = "value") { return s.sim->attribute(id, key); }
    // Needs an app in front, since the optional is dereferenced unchecked; the scene starts with
    // Zeichner active.
    std::int32_t front() { return ctx.desktop().workspace->frontmostApplication()->pid; }
    // The desktop answers with something truthy when it refuses the events. A failed ASSERT here
    // leaves only this helper, not the test that called it; the same holds for apply().
    void user(const json &events) { ASSERT_FALSE(s.sim->user(events)); }
    void apply(const json &partial) { ASSERT_FALSE(s.sim->apply(partial)); }
};

// Reads the first content part only. An empty result or a part without text gives an empty string,
// so a comparison fails with a readable message instead of throwing.
std::string text(const helper::ToolResult &r) {
    return r.content.empty() ? "" : r.content.at(0).value("text", "");
}

// One expected event: type, route, button, click state, where, and the wait since the last one.
struct Posted {
    // The numbers are compared with the raw event: button with field "3", click state with field
    // "1". `after` is not looked at for the first event, which has none before it.
    int type;
    const char *route;
    int button;
    int clickState;
    Point at;
    double after;
};

// Compares the posted events one by one with the expected ones, including the gaps between them.
// The length is asserted first, because the loop indexes both lists by the expected size.
void expectSequence(const std::vector<json> &got, const std::vector<Posted> &want,
                    const std::string &what) {
    ASSERT_EQ(got.size(), want.size()) << what << ": " << json(got).dump();
    for (std::size_t i = 0; i < want.size(); ++i) {
        const auto &e = got[i];
        const auto &w = want[i];
        const std::string at = what + " #" + std::to_string(i) + " " + e.dump();
        EXPECT_EQ(e["type"], w.type) << at;
        EXPECT_EQ(e["route"], w.route) << at;
        // A field that is missing counts as 0, so a pointer move that carries no button or click
        // state matches the zeros in its row.
        EXPECT_EQ(e["fields"].value("3", 0), w.button) << at;
        EXPECT_EQ(e["fields"].value("1", 0), w.clickState) << at;
        EXPECT_EQ(e["at"][0], w.at.x) << at;
        EXPECT_EQ(e["at"][1], w.at.y) << at;
        if (i > 0) {
            // Virtual time makes the gaps exact; the tolerance only absorbs the rounding from
            // subtracting two doubles.
            EXPECT_NEAR(e["t"].get<double>() - got[i - 1]["t"].get<double>(), w.after, 1e-6) << at;
        }
    }
}

// Each case is checked from three sides: the events posted, the text the step answers with, and
// what the desktop made of it. A double click, for example, has its move at 0, down at 40 ms, up
// at 70 ms, the second down at 130 ms and up at 160 ms, and answers at 190 ms.
TEST(Perform, ClicksAndScrollsArriveAsTheirEventSequences) {
    struct Case {
        VisibleAction action;
        std::vector<Posted> events;
        std::string result;
        std::string status; // what the button under the point made of it
    };
    // The centre of the button "icon": its frame starts at 150, 400 and is 60 by 60. The scroll
    // point below lies inside the scroll area and clear of the floating note, which starts at y
    // 500.
    const Point icon{180, 430};
    const Point area{700, 200};
    // The second press of a double click carries click state 2; that is what sets it apart from
    // two single clicks. With right and double both set, the events use the right button and the
    // button shows its context menu, while the answer names it a double click.
    const Case cases[] = {
        {VisibleAction::click(icon, false, false),
         {{5, "hid", 0, 0, icon, 0}, {1, "hid", 0, 1, icon, 0.040}, {2, "hid", 0, 1, icon, 0.030}},
         "Sichtbar geklickt: Klick bei 180, 430 in Zeichner.",
         "gedrückt"},
        {VisibleAction::click(icon, false, true),
         {{5, "hid", 0, 0, icon, 0},
          {1, "hid", 0, 1, icon, 0.040},
          {2, "hid", 0, 1, icon, 0.030},
          {1, "hid", 0, 2, icon, 0.060},
          {2, "hid", 0, 2, icon, 0.030}},
         "Sichtbar geklickt: Doppelklick bei 180, 430 in Zeichner.",
         "geöffnet"},
        {VisibleAction::click(icon, true, false),
         {{5, "hid", 0, 0, icon, 0}, {3, "hid", 1, 1, icon, 0.040}, {4, "hid", 1, 1, icon, 0.030}},
         "Sichtbar geklickt: Rechtsklick bei 180, 430 in Zeichner.",
         "Kontextmenü"},
        {VisibleAction::click(icon, true, true),
         {{5, "hid", 0, 0, icon, 0},
          {3, "hid", 1, 1, icon, 0.040},
          {4, "hid", 1, 1, icon, 0.030},
          {3, "hid", 1, 2, icon, 0.060},
          {4, "hid", 1, 2, icon, 0.030}},
         "Sichtbar geklickt: Doppelklick bei 180, 430 in Zeichner.",
         "Kontextmenü"},
        {VisibleAction::scroll(area, -3, 5000),
         {{5, "hid", 0, 0, area, 0}, {22, "hid", 0, 0, {0, 0}, 0.040}},
         "Sichtbar gescrollt: Scrollen bei 700, 200 (nach unten) in Zeichner.",
         ""},
    };
    for (const auto &c : cases) {
        Desk d;
        const std::string what = c.action.signature();
        const auto r = d.perform(c.action);
        EXPECT_FALSE(r.isError) << what << ": " << text(r);
        EXPECT_EQ(text(r), c.result) << what;
        const auto got = d.posts();
        expectSequence(got, c.events, what);
        EXPECT_EQ(d.attr("status"), c.status) << what;
        // as<Scroll>() is null for the clicks. The pointer is left where the step acted and is not
        // put back to where it was before.
        const Point at = c.action.as<VisibleAction::Scroll>() ? area : icon;
        EXPECT_EQ(d.pointer(), at) << what;
        EXPECT_EQ(d.front(), 41) << what;
        if (c.action.as<VisibleAction::Scroll>()) {
            // The wheel gets the clamped amounts with their signs turned: down and left.
            EXPECT_EQ(got.back()["fields"]["11"], -1000) << what;
            // Traced from scroll(area, -3, 5000): the 5000 is cut to 1000 and becomes -1000 in
            // field 11, while -3 is within bounds and becomes 3 here.
            EXPECT_EQ(got.back()["fields"]["12"], 3) << what;
            // Both bars start at 0.5. The large vertical amount runs into the end of the bar, so
            // the value is exact; for the small horizontal one only the direction is checked.
            EXPECT_EQ(d.attr("vbar"), 1.0) << what;
            EXPECT_LT(d.attr("hbar").get<double>(), 0.5) << what;
        } else {
            // The last button up is followed by 30 ms before the step answers.
            EXPECT_NEAR(d.s.sched.now() - got.back()["t"].get<double>(), 0.030, 1e-6) << what;
        }
        // The helper's own moves are no user input.
        EXPECT_LT(d.ctx.control().lastSignificantMove, d.start) << what;
    }
}

// The events are read by index, in this order: the move at 0, the modifier keys from 1, the button
// down at 1 + keys, twelve path points from 2 + keys, the button up at 14 + keys and the released
// keys from 15 + keys. With two keys that makes 19 events, with none 15.
TEST(Perform, DragsHoldTheirKeysAndButtonThroughTheWholePath) {
    struct Case {
        DragGesture::Button button;
        DragGesture::Modifiers mods;
        int down, dragged, up, number;
        // The second number is the whole flag state after that key, not the key's own bit, so it
        // grows on the way down and shrinks on the way up.
        std::vector<std::pair<int, std::uint64_t>> keysDown, keysUp; // key code, flags after
    };
    constexpr std::uint64_t cmd = 0x100000, shift = 0x20000, opt = 0x80000, ctrl = 0x40000;
    // The four booleans are cmd, shift, opt and ctrl in that order, as the expected flags show.
    // Keys are released in the reverse order of pressing: cmd, shift down, then shift, cmd up.
    const Case cases[] = {
        {DragGesture::Button::left,
         {true, true, false, false},
         1,
         6,
         2,
         0,
         {{55, cmd}, {56, cmd | shift}},
         {{56, cmd}, {55, 0}}},
        {DragGesture::Button::right, {}, 3, 7, 4, 1, {}, {}},
        {DragGesture::Button::middle,
         {false, false, true, true},
         25,
         27,
         26,
         2,
         {{58, opt}, {59, opt | ctrl}},
         {{59, opt}, {58, 0}}},
    };
    // Both ends lie in Zeichner's window 410, as a drag has to stay within one window. The 300
    // points between them split into twelve steps of 25.
    const Point from{200, 300}, to{500, 300};
    for (const auto &c : cases) {
        Desk d;
        const auto action = VisibleAction::drag(from, to, c.button, c.mods);
        const std::string what = action.signature();
        const auto r = d.perform(action);
        EXPECT_FALSE(r.isError) << what << ": " << text(r);
        EXPECT_EQ(text(r), "Sichtbar gezogen: von 200, 300 nach 500, 300 in Zeichner.") << what;
        const auto got = d.posts();
        const std::size_t keys = c.keysDown.size();
        // Guards the fixed indices below: with a different count they would read the wrong event
        // or run past the end.
        ASSERT_EQ(got.size(), 1 + keys + 1 + 12 + 1 + keys) << what << json(got).dump();
        EXPECT_EQ(got[0]["type"], 5) << what;
        // Ends up as the flags after the last key down, or 0 without modifiers. The button down,
        // each path point and the button up must all carry it, or the drag would lose its
        // modifiers on the way.
        std::uint64_t held = 0;
        for (std::size_t k = 0; k < keys; ++k) {
            const auto &e = got[1 + k];
            EXPECT_EQ(e["type"], 12) << what;
            // Modifier keys go straight to the app's process, while the path points below take the
            // hid route.
            EXPECT_EQ(e["route"], "pid") << what;
            EXPECT_EQ(e["pid"], 41) << what;
            EXPECT_EQ(e["fields"]["9"], c.keysDown[k].first) << what;
            EXPECT_EQ(e["flags"], c.keysDown[k].second) << what;
            held = c.keysDown[k].second;
        }
        const auto &down = got[1 + keys];
        EXPECT_EQ(down["type"], c.down) << what;
        EXPECT_EQ(down["fields"]["3"], c.number) << what;
        EXPECT_EQ(down["flags"], held) << what;
        // got[keys] is the event just before the button down: the last key, or the pointer move
        // when there are no keys. Without keys the two waits add up, 40 + 20 = 60 ms.
        EXPECT_NEAR(down["t"].get<double>() - got[keys]["t"].get<double>(), keys ? 0.020 : 0.060,
                    1e-6)
            << what << ": 20 ms after the keys (and 40 ms after the move)";
        for (int i = 0; i < 12; ++i) {
            const auto &e = got[2 + keys + i];
            EXPECT_EQ(e["type"], c.dragged) << what;
            EXPECT_EQ(e["route"], "hid") << what;
            EXPECT_EQ(e["flags"], held) << what;
            EXPECT_EQ(e["fields"]["3"], c.number) << what;
            // The first point is already one step along, at x 225, and the twelfth is exactly the
            // target, 500.
            EXPECT_NEAR(e["at"][0].get<double>(), 200 + 25.0 * (i + 1), 1e-9) << what;
            // got[1 + keys + i] is the event before this one, so for the first point it is the
            // button down, which is held 40 ms before the path begins. The other points follow at
            // 16 ms, 40 + 11 * 16 = 216 ms from the button down to the last one.
            EXPECT_NEAR(e["t"].get<double>() - got[1 + keys + i]["t"].get<double>(),
                        i == 0 ? 0.040 : 0.016, 1e-6)
                << what;
        }
        const auto &up = got[14 + keys];
        EXPECT_EQ(up["type"], c.up) << what;
        EXPECT_EQ(up["at"][0], to.x) << what;
        EXPECT_EQ(up["flags"], held) << what;
        for (std::size_t k = 0; k < keys; ++k) {
            const auto &e = got[15 + keys + k];
            EXPECT_EQ(e["type"], 12) << what;
            EXPECT_EQ(e["fields"]["9"], c.keysUp[k].first) << what;
            EXPECT_EQ(e["flags"], c.keysUp[k].second) << what;
            // Measured from the button up for every key, not from the key before: the keys go up
            // together, 20 ms after the drop, so the drop itself still sees them held.
            EXPECT_NEAR(e["t"].get<double>() - up["t"].get<double>(), 0.020, 1e-6) << what;
        }
        EXPECT_EQ(d.pointer(), to) << what;
        // Only the left-button case is checked for a drop in the desktop's log; the flag keeps the
        // loop from passing when there is no such entry at all.
        if (c.button == DragGesture::Button::left) {
            // The desktop saw one drop from the start to the end, with the keys held.
            bool dropped = false;
            for (const auto &e : d.s.sim->log())
                if (e.value("kind", "") == "drag") {
                    dropped = true;
                    EXPECT_EQ(e["from"], json({200, 300})) << what;
                    EXPECT_EQ(e["to"], json({500, 300})) << what;
                    EXPECT_EQ(e["flags"], cmd | shift) << what;
                }
            EXPECT_TRUE(dropped) << what;
        }
    }
}

// A stop in the middle of a drag must not leave a button or a modifier key held down. The release
// happens at the last point reached, not at the target.
TEST(Perform, AStoppedDragLetsGoWhereItGotTo) {
    struct Case {
        // From the second call on, call n comes before path point n - 1. Call 6 therefore stops
        // before the fifth point, and the button goes up at the fourth, 200 + 4 * 25 = 300.
        int stopAt; // the stop test's call that answers; 1 is the one before anything
        // Empty means that the step was stopped before it posted anything.
        std::optional<Point> releasedAt;
        std::string error;
    };
    const Point from{200, 300}, to{500, 300};
    const std::string stopText = "Abgebrochen — pausiert (Not-Aus).";
    const Case cases[] = {
        {1, std::nullopt, stopText},
        // Before the first point: the button goes up where it went down.
        {2, from, stopText},
        // Before the fifth point: up at the fourth.
        {6, Point{300, 300}, "Nach dem Weg bis 300, 300 losgelassen: " + stopText},
    };
    for (const auto &c : cases) {
        Desk d;
        // performDrag is called directly here, so the pointer is put on the start by hand; the
        // first post expected below is the modifier key, not a move.
        d.s.sim->events().warpPointer({from.x, from.y});
        // Shared, because a std::function copies its callable: with a plain counter in the lambda
        // each copy would count for itself. Once the count is reached, every later call answers
        // with the stop too.
        auto calls = std::make_shared<int>(0);
        helper::VisibleStop stop = [calls, c, stopText]() -> std::optional<std::string> {
            if (++*calls >= c.stopAt) return stopText;
            return std::nullopt;
        };
        const std::size_t mark = d.s.sim->log().size();
        const auto r =
            d.finish(d.spawn(helper::performDrag(d.ctx, from, to, DragGesture::Button::left,
                                                 {true, false, false, false}, d.app(), stop)));
        const std::string what = "stop at call " + std::to_string(c.stopAt);
        EXPECT_TRUE(r.isError) << what;
        EXPECT_EQ(text(r), c.error) << what;
        const auto got = d.posts(mark);
        if (!c.releasedAt) {
            EXPECT_TRUE(got.empty()) << what;
            continue;
        }
        // The smallest case has no path at all: key down, button down, button up, key up. The stop
        // before the fifth point adds four path points to that.
        ASSERT_GE(got.size(), 4u) << what;
        // The key down, the button down, the path so far, the button up, the key up.
        EXPECT_EQ(got.front()["flags"], 0x100000) << what;
        // The last event is the key going up, so the button up is the one before it.
        const auto &up = got[got.size() - 2];
        EXPECT_EQ(up["type"], 2) << what;
        EXPECT_EQ(up["at"][0], c.releasedAt->x) << what;
        EXPECT_EQ(got.back()["type"], 12) << what;
        EXPECT_EQ(got.back()["flags"], 0) << what;
        EXPECT_EQ(d.pointer(), *c.releasedAt) << what;
    }
}

// A character here is what the reader sees as one, not a code point or a UTF-16 unit. Each must
// travel whole in one key down and one key up, or the app would receive halves of an emoji or a
// loose accent.
TEST(Perform, TypedTextKeepsEveryCharacterWhole) {
    Desk d;
    // A capital, an emoji with a skin tone, a family joined by ZWJ, e with a combining acute.
    const std::string typed = "Ab 👍🏽👨‍👩‍👧 e\xCC\x81!";
    // The family alone is eight UTF-16 units, three surrogate pairs and two joiners, and still
    // counts as one of the eight characters. The e keeps its separate accent; it is not composed
    // into a single code point.
    const std::vector<std::u16string> characters = {
        u"A", u"b", u" ", u"👍🏽", u"👨‍👩‍👧", u" ", u"e\u0301", u"!"};
    const auto r = d.perform(VisibleAction::type(typed, std::nullopt));
    EXPECT_FALSE(r.isError) << text(r);
    EXPECT_EQ(text(r), "Sichtbar getippt: 8 Zeichen in Zeichner.");
    EXPECT_EQ(d.attr("body"), typed);

    const auto got = d.posts();
    // The pointer went into the window first (it lay outside), then the keys to the process.
    ASSERT_EQ(got.size(), 1 + 2 * characters.size()) << json(got).dump();
    EXPECT_EQ(got[0]["type"], 5);
    EXPECT_EQ(got[0]["at"], json({500, 380})) << "the window's centre";
    // Character i has its key down at 1 + 2 * i and its key up right after; index 0 is the pointer
    // move.
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const std::string what = core::toUtf8(characters[i]);
        for (int half = 0; half < 2; ++half) {
            const auto &e = got[1 + 2 * i + half];
            EXPECT_EQ(e["type"], half == 0 ? 10 : 11) << what;
            EXPECT_EQ(e["route"], "pid") << what;
            EXPECT_EQ(e["pid"], 41) << what;
            EXPECT_EQ(e["text"], what) << what;
            EXPECT_EQ(e["flags"], i == 0 ? 0x20000 : 0) << what << ": shift only for the capital";
        }
        if (i > 0) {
            // got[2 * i - 1] is the key down of the character before, so the 12 ms run from key
            // down to key down.
            EXPECT_NEAR(got[1 + 2 * i]["t"].get<double>() - got[2 * i - 1]["t"].get<double>(),
                        0.012, 1e-6)
                << what;
        }
    }
    // Key codes from the layout for the lower-cased letter; 0 where it has none.
    EXPECT_EQ(got[1]["fields"]["9"], 0);  // a
    // Index 3 is the key down of the second character, 1 + 2 * 1, and index 7 that of the fourth,
    // the emoji. Since the letter a has code 0 as well, the code alone does not tell them apart;
    // the event's text carries the character.
    EXPECT_EQ(got[3]["fields"]["9"], 11); // b
    EXPECT_EQ(got[7]["fields"]["9"], 0);  // the emoji
}

// The pointer is moved only if it lies outside the window and the window's centre can be reached.
// A centre that is covered is no reason to refuse the key, since keys go to the process and not to
// a place on the screen.
TEST(Perform, KeyboardStepsBringThePointerIntoTheWindowOnlyWhenNeeded) {
    struct Case {
        const char *name;
        Point pointerBefore;
        json change;
        // Empty means that no move is posted and the pointer stays where it was. In the covered
        // case the note is moved to 450, 350 with a size of 100 by 100, which hides the centre at
        // 500, 380.
        std::optional<Point> movedTo;
    };
    const Case cases[] = {
        {"pointer outside", {50, 500}, nullptr, Point{500, 380}},
        {"pointer inside", {300, 300}, nullptr, std::nullopt},
        // The centre lies under another app's window: the pointer stays and typing goes on.
        {"centre covered",
         {50, 500},
         {{"apps", json::array({{{"pid", 30},
                                 {"windows", json::array({{{"id", 300},
                                                           {"frame", {450, 350, 100, 100}}}})}}})}},
         std::nullopt},
    };
    for (const auto &c : cases) {
        Desk d;
        d.s.sim->events().warpPointer({c.pointerBefore.x, c.pointerBefore.y});
        if (!c.change.is_null()) d.apply(c.change);
        const auto r = d.perform(VisibleAction::key("shift+x", std::nullopt));
        EXPECT_FALSE(r.isError) << c.name << ": " << text(r);
        EXPECT_EQ(text(r), "Sichtbar gedrückt: shift+x in Zeichner.") << c.name;
        EXPECT_EQ(d.attr("body"), "X") << c.name;
        const auto got = d.posts();
        // Also the offset of the key events: they start at index 1 after a move and at 0 without
        // one.
        const std::size_t moves = c.movedTo ? 1 : 0;
        ASSERT_EQ(got.size(), moves + 2) << c.name << json(got).dump();
        if (c.movedTo) {
            EXPECT_EQ(got[0]["type"], 5) << c.name;
            EXPECT_EQ(d.pointer(), *c.movedTo) << c.name;
        } else {
            EXPECT_EQ(d.pointer(), c.pointerBefore) << c.name;
        }
        const auto &down = got[moves];
        const auto &up = got[moves + 1];
        EXPECT_EQ(down["type"], 10) << c.name;
        EXPECT_EQ(up["type"], 11) << c.name;
        EXPECT_EQ(down["route"], "pid") << c.name;
        // Shift travels as a flag on both halves of the key; no separate modifier event is
        // expected, unlike in a drag.
        EXPECT_EQ(down["flags"], 0x20000) << c.name;
        EXPECT_EQ(up["flags"], 0x20000) << c.name;
        EXPECT_NEAR(up["t"].get<double>() - down["t"].get<double>(), 0.020, 1e-6) << c.name;
    }
}

// The same point in the typing is hit by four different interventions. What was typed stays in the
// field, the answer counts it, and the reason follows after the count.
TEST(Perform, TypingStopsAtOnceAndSaysHowFarItGot) {
    struct Case {
        const char *name;
        std::function<void(Desk &)> intervene;
        std::string stopped;
    };
    const std::string noFocus = "Zeichner hat gerade nicht den Tastaturfokus (etwas anderes ist "
                                "davor, z. B. der Zuruf) — nichts getippt.";
    const Case cases[] = {
        {"the user moves the mouse",
         [](Desk &d) {
             d.user({{{"kind", "mouseMove"}, {"at", {600, 600}}}});
         },
         kInterrupted},
        {"the user presses a key",
         [](Desk &d) {
             d.user({{{"kind", "key"}, {"keys", "shift"}}});
         },
         kInterrupted},
        {"the helper is paused", [](Desk &d) { d.ctx.control().pause("Not-Aus"); },
         "Abgebrochen — pausiert (Not-Aus)."},
        {"the keyboard goes to another app",
         [](Desk &d) {
             d.apply({{"keyFocus", 30}});
         },
         noFocus},
    };
    const std::string typed = "Hallo Welt";
    for (const auto &c : cases) {
        Desk d;
        d.s.sim->events().warpPointer({300, 300}); // inside: the typing starts at once
        // The control gets the same place as the warp above, so both start from 300, 300 before
        // the user moves the mouse to 600, 600.
        d.ctx.control().anchorMouse({300, 300});
        auto slot = d.start_(VisibleAction::type(typed, std::nullopt));
        d.s.sched.runFor(0.030); // three characters out, at 0, 12 and 24 ms
        // Taken before the intervention: the fourth character would be due at 36 ms, and any post
        // after this mark is a failure.
        const std::size_t mark = d.s.sim->log().size();
        c.intervene(d);
        const auto r = d.finish(slot);
        EXPECT_TRUE(r.isError) << c.name;
        EXPECT_EQ(text(r), "Nach 3 von 10 Zeichen: " + c.stopped) << c.name;
        EXPECT_EQ(d.attr("body"), "Hal") << c.name;
        // Expects an empty list; the loop is there to name each event that still came.
        for (const auto &e : d.posts(mark))
            ADD_FAILURE() << c.name << ": posted after the stop: " << e.dump();
    }
}

// A refusal has to leave no trace on the desktop: the checks cover the posted events, the fields,
// the front app and the pointer.
TEST(Perform, RefusedStepsActOnNothingAndLeaveALogLine) {
    struct Case {
        const char *name;
        VisibleAction action;
        // Null leaves the scene as it is; otherwise the change is applied before the step starts.
        json change;
        std::string error;
        // Part of the line expected on stderr; null means that the case makes no claim about the
        // log.
        const char *logged;
    };
    const std::string noFocus = "Zeichner hat gerade nicht den Tastaturfokus (etwas anderes ist "
                                "davor, z. B. der Zuruf) — nichts getippt.";
    const std::string covered = " liegt gerade etwas anderes über Zeichner (Mitteilung, Dock, "
                                "anderes Fenster) — nichts ausgeführt.";
    // The points follow from the scene: 750, 550 lies in the floating note of pid 30, 978 is 4
    // points from the lower edge of the 982 high screen, and 1000, 200 lies in the app's second
    // window, so that drag would leave the first.
    const Case cases[] = {
        {"click at the screen edge", VisibleAction::click({3, 400}, false, false), nullptr,
         core::ScreenEdges::refusal({3, 400}), "sichtbar: Zeichner: 3, 400 am Bildschirmrand"},
        {"click on a covered point", VisibleAction::click({750, 550}, false, true), nullptr,
         "Bei 750, 550" + covered, "sichtbar: Zeichner: bei 750, 550 other(30) — abgelehnt"},
        {"scroll on a covered point", VisibleAction::scroll({750, 550}, 0, 3), nullptr,
         "Bei 750, 550" + covered, "other(30)"},
        {"drag from the edge",
         VisibleAction::drag({200, 978}, {300, 300}, DragGesture::Button::left, {}), nullptr,
         core::ScreenEdges::refusal({200, 978}), "200, 978 am Bildschirmrand"},
        {"drag into another window of the app",
         VisibleAction::drag({200, 300}, {1000, 200}, DragGesture::Button::left, {}), nullptr,
         "Ziehen nur innerhalb eines Fensters von Zeichner — 200, 300 und 1000, 200 liegen nicht "
         "im selben. Nichts ausgeführt.",
         nullptr},
        {"typing with the keyboard in another app",
         VisibleAction::type("x", Point{300, 200}),
         {{"keyFocus", 30}},
         noFocus,
         nullptr},
        {"a key while the app is not in front",
         VisibleAction::key("a", std::nullopt),
         {{"apps", json::array({{{"pid", 30}, {"active", true}}})}},
         noFocus,
         nullptr},
        {"an unknown key", VisibleAction::key("hyper+x", std::nullopt), nullptr,
         "Unbekannte Taste: hyper+x", nullptr},
    };
    for (const auto &c : cases) {
        Desk d;
        d.s.sim->events().warpPointer({300, 300});
        if (!c.change.is_null()) d.apply(c.change);
        // Read after the change, because one case brings another app to the front; the step must
        // leave that as it finds it.
        const std::int32_t frontBefore = d.front();
        const std::string before = d.attr("status").dump() + d.attr("body").dump();
        ::testing::internal::CaptureStderr();
        const auto r = d.perform(c.action);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(r.isError) << c.name;
        EXPECT_EQ(text(r), c.error) << c.name;
        if (c.logged) {
            EXPECT_NE(err.find(c.logged), std::string::npos) << c.name << ": " << err;
        }
        // No button, wheel or key event; a keyboard step may only have brought the pointer in.
        for (const auto &e : d.posts())
            if (e["type"] != 5) ADD_FAILURE() << c.name << ": posted " << e.dump();
        EXPECT_EQ(d.attr("status").dump() + d.attr("body").dump(), before) << c.name;
        EXPECT_EQ(d.front(), frontBefore) << c.name;
        // Typing is left out because its case names a place of its own, 300, 200, and may bring
        // the pointer there. The other steps must leave it at 300, 300.
        if (!c.action.as<VisibleAction::Type>()) {
            EXPECT_EQ(d.pointer(), (Point{300, 300})) << c.name;
        }
    }
}

// The stop test and the look at what lies under the point are repeated within a step, not only
// asked at its start. A press that has begun is still completed with its release.
TEST(Perform, TheStepStopsBetweenItsEvents) {
    // The user touches the keyboard in the 40 ms after the pointer move: no button goes down.
    {
        Desk d;
        auto slot = d.start_(VisibleAction::click({180, 430}, false, false));
        // Half of the 40 ms between the pointer move and the button down, so only the move is out
        // when the key comes.
        d.s.sched.runFor(0.020);
        d.user({{{"kind", "key"}, {"keys", "shift"}}});
        const auto r = d.finish(slot);
        EXPECT_EQ(text(r), kInterrupted);
        const auto got = d.posts();
        ASSERT_EQ(got.size(), 1u) << json(got).dump();
        EXPECT_EQ(got[0]["type"], 5);
        EXPECT_EQ(d.attr("status"), "");
    }
    // A window covers the point between the two clicks of a double click: one whole click.
    {
        Desk d;
        auto slot = d.start_(VisibleAction::click({180, 430}, false, true));
        d.s.sched.runFor(0.100); // move, down at 40 ms, up at 70 ms; the second check at 130 ms
        // Moves the note over 180, 430 while the step waits between its two clicks.
        d.apply({{"apps",
                  json::array({{{"pid", 30},
                                {"windows", json::array({{{"id", 300},
                                                          {"frame", {150, 400, 100, 100}}}})}}})}});
        const auto r = d.finish(slot);
        EXPECT_TRUE(r.isError);
        EXPECT_EQ(text(r), "Bei 180, 430 liegt gerade etwas anderes über Zeichner (Mitteilung, "
                           "Dock, anderes Fenster) — nichts ausgeführt.");
        const auto got = d.posts();
        // The move and one whole click. The check before the second button down finds the note and
        // ends the step there.
        ASSERT_EQ(got.size(), 3u) << json(got).dump();
        EXPECT_EQ(got[1]["type"], 1);
        EXPECT_EQ(got[2]["type"], 2);
        EXPECT_EQ(d.attr("status"), "gedrückt") << "the first click was whole";
    }
}

// An app that answers no accessibility message: the step's looks at it (the console check, the
// window and focus beside which the cursor shows) wait on a worker, so a timer of the main loop
// is never held up by more than 0.1 s, and a stop anywhere in the step takes hold at once and
// ends it with nothing posted after it.
TEST(PerformHungApp, TheStepNeverHoldsTheMainLoopAndAStopEndsItAtOnce) {
    // Each step runs once undisturbed to measure how long it takes, then three more times on fresh
    // desks with a stop at a fixed share of that length.
    struct Case {
        const char *name;
        VisibleAction action;
    };
    const Case cases[] = {
        {"click", VisibleAction::click({180, 430}, false, false)},
        {"type", VisibleAction::type("ab", std::nullopt)},
        {"key", VisibleAction::key("a", Point{200, 200})},
        {"drag", VisibleAction::drag({200, 200}, {300, 250}, DragGesture::Button::left, {})},
    };
    const json hung = {
        {"apps", json::array({{{"pid", 41}, {"behaviour", {{"responds", false}}}}})}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Outlives the block below, because the stop times of the later runs are shares of it.
        double length = 0;
        {
            Desk d;
            d.apply(hung);
            const double t0 = d.s.sched.now();
            auto slot = d.start_(c.action);
            double longest = 0;
            // A timer that sets itself again every 50 ms until the step has answered. If the main
            // loop is held, the timer runs late, and the difference to its due time is how long it
            // was held.
            std::function<void(double)> tick = [&](double due) {
                longest = std::max(longest, d.s.sched.now() - due);
                if (!slot->has_value())
                    d.s.sched.after(0.05, [&, due = d.s.sched.now() + 0.05] { tick(due); });
            };
            d.s.sched.after(0.05, [&, due = t0 + 0.05] { tick(due); });
            const auto result = d.finish(slot);
            length = d.s.sched.now() - t0;
            EXPECT_LE(longest, 0.1) << "the main loop was held " << longest << " s";
            // Shows that the step really waited on the silent app; without that the timer would be
            // on time for the wrong reason.
            EXPECT_GT(length, 1.0) << "the step did not wait on the app";
            EXPECT_FALSE(d.posts().empty()) << text(result);
        }
        // Early, in the middle and late: for a step of 2 s the stops would come at 0.4, 1.0 and
        // 1.6 s.
        for (double share : {0.2, 0.5, 0.8}) {
            SCOPED_TRACE(share);
            Desk d;
            d.apply(hung);
            const double t0 = d.s.sched.now();
            auto slot = d.start_(c.action);
            d.s.sched.after(length * share, [&] { d.ctx.control().control("stop", std::nullopt); });
            // Runs only until the pause shows, so the time read next is the moment the stop took
            // hold and not the end of the step.
            ASSERT_TRUE(
                d.s.sched.runUntil([&] { return d.ctx.control().pauseReason().has_value(); }, 600));
            // What is left after taking off the planned stop time is the delay of the stop itself.
            EXPECT_LE(d.s.sched.now() - t0 - length * share, 0.1) << "the stop waited for the app";
            // The mark for the posts that follow the stop; the result is awaited only afterwards,
            // so late events are caught as well.
            const std::size_t stoppedAt = d.s.sim->log().size();
            const auto result = d.finish(slot);
            // A button or key that was down is let go; nothing else follows the stop.
            for (const auto &post : d.posts(stoppedAt)) {
                // A post without a type reads as -1 and fails below, as it matches neither of the
                // two releases.
                const int type = post.value("type", -1);
                EXPECT_TRUE(type == static_cast<int>(platform::EventType::LeftMouseUp) ||
                            type == static_cast<int>(platform::EventType::KeyUp))
                    << post.dump();
            }
            EXPECT_TRUE(result.isError) << text(result);
        }
    }
}

} // namespace perform_test
