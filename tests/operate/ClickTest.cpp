// The ordinary click: the real pointer clicks what lies under the point, after the gate and
// the cards; the desktop's log, pointer and elements are read back after each step.

#include "OperateDesk.h"

#include "helper/presence/AgentCursor.h"
#include "helper/spine/Control.h"
#include "helper/spine/WindowList.h"

#include <gtest/gtest.h>

using namespace tarn;
using namespace tarn::test;
using nlohmann::json;

namespace click_test {

// 55 characters long, so the card test sees a title cut after "und " at character 49. The three
// umlauts make those 49 characters 52 bytes in UTF-8, so a cut that counted bytes would end
// elsewhere. The word "löschen" in it goes with the "delete" effect expected there.
constexpr const char *kLongTitle = "Alle Entwürfe dieser Woche endgültig löschen und leeren";

// A mail app (a messaging app), a terminal and the Finder side by side; one window reaches past
// the screen's right edge.
const std::string kScene = std::string(R"({
  "pointer": [700, 900],
  "apps": [
    {"pid": 11, "name": "Mail", "bundleId": "com.apple.mail", "active": true, "windows": [
      {"id": 110, "frame": [0, 40, 600, 400], "ax": {"title": "Neue Nachricht", "children": [
        {"id": "send", "role": "AXButton", "title": "Senden", "frame": [20, 80, 100, 24],
         "onPress": {"set": {"status": {"value": "gesendet"}}}},
        {"id": "bare", "role": "AXButton", "frame": [140, 80, 24, 24],
         "onPress": {"set": {"status": {"value": "ohne Titel"}}}},
        {"id": "draft", "role": "AXButton", "title": "Entwurf sichern", "frame": [20, 120, 140, 24],
         "onPress": {"set": {"status": {"value": "gesichert"}}}},
        {"id": "long", "role": "AXButton", "title": ")") +
                           kLongTitle + R"(",
         "frame": [20, 160, 300, 24], "onPress": {"set": {"status": {"value": "geleert"}}}},
        {"id": "attachment", "role": "AXStaticText", "title": "Anhang.pdf", "frame": [20, 200, 120, 20],
         "onRightClick": {"set": {"status": {"value": "Kontextmenü"}}},
         "onDoubleClick": {"set": {"status": {"value": "geöffnet"}}}},
        {"id": "status", "role": "AXStaticText", "value": "", "frame": [20, 360, 200, 20]}]}}]},
    {"pid": 12, "name": "Terminal", "bundleId": "com.apple.Terminal", "windows": [
      {"id": 120, "frame": [620, 40, 500, 400], "ax": {"title": "zsh", "children": [
        {"id": "wipe", "role": "AXButton", "title": "Löschen", "frame": [640, 80, 100, 24],
         "actions": ["AXPress"]}]}}]},
    {"pid": 13, "name": "Finder", "bundleId": "com.apple.finder", "windows": [
      {"id": 130, "frame": [0, 460, 600, 400], "ax": {"title": "Dokumente", "children": [
        {"id": "file", "role": "AXStaticText", "title": "Bericht.pdf", "frame": [20, 500, 120, 20],
         "onDoubleClick": {"open": ["viewer"]}},
        {"id": "openWith", "role": "AXMenuItem", "title": "Öffnen mit", "frame": [20, 540, 120, 20]},
        {"id": "openMenu", "role": "AXButton", "title": "Öffnen|Open", "frame": [20, 580, 120, 20],
         "actions": ["AXPress"]},
        {"role": "AXGroup", "frame": [300, 500, 200, 200], "children": [
          {"role": "AXGroup", "frame": [300, 500, 200, 200], "children": [
            {"id": "blank", "role": "AXGroup", "frame": [300, 500, 200, 200]}]}]}]}},
      {"id": 131, "open": false, "ax": {"id": "viewer", "title": "Bericht.pdf"}}]},
    {"pid": 14, "name": "Breit", "bundleId": "org.example.breit", "windows": [
      {"id": 140, "frame": [1400, 600, 400, 300], "ax": {"title": "Breit", "children": [
        {"id": "far", "role": "AXButton", "title": "Weiter", "frame": [1450, 650, 200, 40],
         "actions": ["AXPress"]}]}}]}
  ]
})";

// Names each app singly instead of using "*", because the gate admits Terminal only when the list
// holds its own name.
const json kAllowed = {"Mail", "Terminal", "Finder", "Breit"};

// Arguments for a click that passes the gate, with `extra` adding the button, the double flag, the
// agent or a nonce. Cases that need a missing coordinate or another app list write their arguments
// out by hand.
json at(double x, double y, json extra = json::object()) {
    return withArgs({{"x", x}, {"y", y}, {"_allowedApps", kAllowed}}, extra);
}

// GoogleTest builds a new fixture for each test, so no desktop state crosses from one test to the
// next. Within a test `d` keeps its state, which is why tables whose cases change the scene make a
// fresh desk per case.
struct Click : ::testing::Test {
    OperateDesk d{kScene};
};

// Posted event: type, click state, button and seconds since the step's first event.
struct Posted {
    // Types 1 and 3 are a button going down, left and right, and 2 and 4 the same buttons coming
    // up. Type 5 is the event that comes before the first press.
    int type;
    // The click state is 0 before the first press, 1 for the first press and its release, and 2
    // for the second pair. The button is 0 for left and 1 for right.
    std::int64_t state, button;
    double after;
    // Compares `after` exactly, with no tolerance. That holds only because sequence() rounds to
    // whole milliseconds: 40 / 1000 gives the same double as the literal 0.04.
    friend bool operator==(const Posted &, const Posted &) = default;
};
// GoogleTest finds this through the namespace of Posted and prints readable events when two
// sequences differ. Moved to another namespace, it would no longer be found that way.
std::ostream &operator<<(std::ostream &o, const Posted &p) {
    return o << "{" << p.type << ", " << p.state << ", " << p.button << ", " << p.after << "}";
}

std::vector<Posted> sequence(const std::vector<json> &posts) {
    std::vector<Posted> out;
    // front() on an empty vector is undefined, so a click that posted nothing gives an empty
    // sequence and a plain mismatch.
    if (posts.empty()) return out;
    const double start = posts.front()["t"].get<double>();
    for (const auto &p : posts) {
        // Subtracting two clock readings leaves tiny errors in the last digits; rounding to the
        // millisecond removes them before the exact comparison.
        const double after = std::round((p["t"].get<double>() - start) * 1000) / 1000;
        // Field "1" carries the click state and field "3" the button; an event without one of them
        // counts as 0. The typed default makes value() return 64 bits, as the members expect.
        out.push_back({p["type"].get<int>(), p["fields"].value("1", std::int64_t{0}),
                       p["fields"].value("3", std::int64_t{0}), after});
    }
    return out;
}

TEST_F(Click, PressesTheButtonUnderThePointWithMarkedEventsAtTheInputLevel) {
    // The point 30, 130 lies in the frame of "draft", which spans x 20 to 160 and y 120 to 144.
    const auto r = d.call("click", at(30, 130));
    EXPECT_FALSE(r.isError) << r.firstText();
    EXPECT_EQ(r.firstText(), "Geklickt: „Entwurf sichern“ in Mail");
    EXPECT_EQ(d.value("status"), "gesichert");
    EXPECT_EQ(d.pressesOf("draft"), 1);

    const auto posts = d.posts();
    ASSERT_EQ(posts.size(), 3u);
    for (const auto &p : posts) {
        EXPECT_TRUE(OperateDesk::ownAtInput(p)) << p.dump();
        EXPECT_EQ(p["at"], json({30, 130}));
    }
    // The press follows the first event after 40 ms and the release comes 30 ms later, at 0.07 s.
    // A changed wait in the click shows up here and in the table of the next test.
    EXPECT_EQ(sequence(posts),
              (std::vector<Posted>{{5, 0, 0, 0}, {1, 1, 0, 0.04}, {2, 1, 0, 0.07}}));
    // The user was idle: the pointer stays where it clicked, and the app is the last target.
    EXPECT_EQ(d.pointer(), (platform::Point{30, 130}));
    EXPECT_TRUE(d.since("warp").empty());
    // Stops the test here if no target was recorded, since the next line dereferences it.
    ASSERT_TRUE(d.s.ctx().control().lastTarget);
    EXPECT_EQ(d.s.ctx().control().lastTarget->pid, 11);
    // The agent cursor shows the point over Mail's window.
    EXPECT_EQ(helper::presence::AgentCursor::of(d.s.tools->context()).position(),
              (platform::Point{30, 130}));
}

TEST_F(Click, ButtonsAndDoubleClicksPostTheirEventsWithClickStates) {
    struct Case {
        const char *what;
        json extra;
        std::vector<Posted> events;
        const char *status;
    };
    // A double click adds a second pair 60 ms after the first release: 0.07 + 0.06 = 0.13 for the
    // press, and 0.16 for its release. The last case shows that an unknown button and a "double"
    // that is not a boolean are no errors but fall back to a single left click; its status stays
    // empty because the attachment reacts only to right and double clicks.
    const Case cases[] = {
        {"right click",
         {{"button", "right"}},
         {{5, 0, 1, 0}, {3, 1, 1, 0.04}, {4, 1, 1, 0.07}},
         "Kontextmenü"},
        {"double click",
         {{"double", true}},
         {{5, 0, 0, 0}, {1, 1, 0, 0.04}, {2, 1, 0, 0.07}, {1, 2, 0, 0.13}, {2, 2, 0, 0.16}},
         "geöffnet"},
        {"right double click",
         {{"button", "right"}, {"double", true}},
         {{5, 0, 1, 0}, {3, 1, 1, 0.04}, {4, 1, 1, 0.07}, {3, 2, 1, 0.13}, {4, 2, 1, 0.16}},
         "Kontextmenü"},
        {"another button name is a left click",
         {{"button", "middle"}, {"double", "yes"}},
         {{5, 0, 0, 0}, {1, 1, 0, 0.04}, {2, 1, 0, 0.07}},
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The status text set by one case would still stand in the next, and the last case expects
        // it empty.
        OperateDesk fresh{kScene};
        const auto r = fresh.call("click", at(30, 210, c.extra));
        // The answer names only the element and the app, so it reads the same for every button and
        // click count.
        EXPECT_EQ(r.firstText(), "Geklickt: „Anhang.pdf“ in Mail");
        EXPECT_EQ(sequence(fresh.posts()), c.events);
        EXPECT_EQ(fresh.value("status"), c.status);
    }
}

TEST_F(Click, ThePointerGoesBackOnlyWhenTheUserWasActiveWithinThreeSeconds) {
    struct Case {
        const char *what;
        double quietFor;
        bool back;
    };
    // 2.8 s leaves 0.2 s of room below the limit, and the press sequence itself spans 0.07 s, so
    // the case stays on the near side while the click runs.
    const Case cases[] = {{"moved 1 s before", 1.0, true},
                          {"moved 2.8 s before", 2.8, true},
                          {"quiet for 5 s", 5.0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        OperateDesk fresh{kScene};
        fresh.userMoved({700, 800}, c.quietFor);
        EXPECT_EQ(fresh.call("click", at(30, 130)).firstText(),
                  "Geklickt: „Entwurf sichern“ in Mail");
        EXPECT_EQ(fresh.value("status"), "gesichert");
        // The way back leads to where the user left the pointer, 700, 800, not to the scene's
        // starting point 700, 900.
        const platform::Point expected =
            c.back ? platform::Point{700, 800} : platform::Point{30, 130};
        EXPECT_EQ(fresh.pointer(), expected);
        // A return is one warp with one associate. The pointer's way to the target is a posted
        // event and never counts as a warp, so a click without a return logs neither.
        EXPECT_EQ(fresh.since("warp").size(), c.back ? 1u : 0u);
        EXPECT_EQ(fresh.since("associate").size(), c.back ? 1u : 0u);
    }
}

TEST_F(Click, CardsComeBeforeAnyEventAndTheConfirmedCallClicksOnce) {
    struct Case {
        const char *what;
        double x, y;
        json extra;
        // An empty `detail` means that the card repeats its title there. `once` is compared as the
        // text "0" or "1", not as a boolean.
        std::string title, effect, detail, once;
        const char *element; // pressed once the card is agreed
        std::string done;
    };
    // The point picks the element, and the element and app pick the card. At 310, 510 the double
    // click meets only nested groups without a title, so the title falls back to "Datei", the
    // detail gives the coordinates and the final answer says "Group". The terminal's card is about
    // the click itself, so its title leaves out the button and only the detail names it.
    const Case cases[] = {
        {"a sending button", 30, 90, json::object(), "„Senden“ in Mail klicken", "communicate",
         "„Senden“ in Mail klicken", "0", "send", "Geklickt: „Senden“ in Mail"},
        {"an untitled button in a messaging app", 150, 90, json::object(), "Button in Mail klicken",
         "communicate", "", "0", "bare", "Geklickt: Button in Mail"},
        {"a long title is cut to 49 characters and …", 30, 170, json::object(),
         "„Alle Entwürfe dieser Woche endgültig löschen und …“ in Mail klicken", "delete", "", "0",
         "long", "Geklickt: „Alle Entwürfe dieser Woche endgültig löschen und …“ in Mail"},
        {"any click in a terminal", 650, 90, json::object(), "Klick in Terminal", "modify-external",
         "Klick bei 650, 90 auf „Löschen“", "1", "wipe", "Geklickt: „Löschen“ in Terminal"},
        {"a double click on a file in the Finder",
         30,
         510,
         {{"double", true}},
         "„Bericht.pdf“ im Finder öffnen (startet ggf. ein Programm)",
         "modify-external",
         "Doppelklick auf Bericht.pdf im Finder",
         "1",
         nullptr,
         "Geklickt: „Bericht.pdf“ in Finder"},
        {"a double click on an empty place in the Finder",
         310,
         510,
         {{"double", true}},
         "„Datei“ im Finder öffnen (startet ggf. ein Programm)",
         "modify-external",
         "Doppelklick auf die Stelle 310, 510 im Finder",
         "1",
         nullptr,
         "Geklickt: Group in Finder"},
        {"the open command itself in the Finder", 30, 590, json::object(),
         "„Öffnen|Open“ im Finder (startet ggf. ein Programm)", "modify-external", "", "1",
         "openMenu", "Geklickt: „Öffnen|Open“ in Finder"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        OperateDesk fresh{kScene};
        const auto card = fresh.call("click", at(c.x, c.y, c.extra));
        // The checks below read through `approval`, so a missing card has to end the test here.
        ASSERT_TRUE(card.approval) << card.firstText();
        EXPECT_FALSE(card.isError);
        const std::string &title = c.title;
        EXPECT_EQ(card.firstText(), "Braucht eine Freigabe: " + title);
        EXPECT_EQ(card.approval->at("title"), title);
        EXPECT_EQ(card.approval->at("effect"), c.effect);
        EXPECT_EQ(card.approval->at("detail"), c.detail.empty() ? title : c.detail);
        EXPECT_EQ(card.approval->at("once"), c.once);
        // Until the user agrees the call must leave no trace: no event, the pointer still at its
        // start, and no last target that later steps could pick up.
        EXPECT_TRUE(fresh.posts().empty());
        EXPECT_EQ(fresh.pointer(), (platform::Point{700, 900}));
        EXPECT_FALSE(fresh.s.ctx().control().lastTarget);

        // The second call repeats the point and the flags of the first and adds the nonce read
        // from its card.
        const auto done = fresh.call(
            "click", at(c.x, c.y, withArgs(c.extra, {{"_confirmed", OperateDesk::nonceOf(card)}})));
        EXPECT_FALSE(done.approval) << done.firstText();
        EXPECT_EQ(done.firstText(), c.done);
        EXPECT_FALSE(fresh.posts().empty());
        // The count covers both calls, so exactly one press also proves that the call that raised
        // the card did not press. The two double-click rows have no element to count and rely on
        // the posted events alone.
        if (c.element) {
            EXPECT_EQ(fresh.pressesOf(c.element), 1);
        }
    }
}

TEST_F(Click, TheFinderAsksOnlyForTheOpenCommandAndForDoubleClicks) {
    // A single click on a file, and titles that hold only one of the two words.
    for (auto [x, y, subject] :
         {std::tuple{30.0, 510.0, "„Bericht.pdf“"}, std::tuple{30.0, 550.0, "„Öffnen mit“"}}) {
        const auto r = d.call("click", at(x, y));
        EXPECT_FALSE(r.approval) << subject;
        EXPECT_EQ(r.firstText(), std::string("Geklickt: ") + subject + " in Finder");
        // Three events are one single click. The desk is shared by both rounds, so this holds
        // because posts() counts from the latest call and not from the start of the test.
        EXPECT_EQ(d.posts().size(), 3u);
    }
    // The double click opened the file's window once agreed.
    const auto card = d.call("click", at(30, 510, {{"double", true}}));
    ASSERT_TRUE(card.approval);
    // Window 131 is declared with "open": false, so there must be nothing to find until the agreed
    // double click on the file opens it.
    EXPECT_FALSE(helper::WindowList::info(d.s.ctx().desktop(), 131));
    d.call("click", at(30, 510, {{"double", true}, {"_confirmed", OperateDesk::nonceOf(card)}}));
    const auto viewer = helper::WindowList::info(d.s.ctx().desktop(), 131);
    ASSERT_TRUE(viewer);
    EXPECT_TRUE(viewer->second);
}

TEST_F(Click, AutopilotLetsCommunicationThroughButNeverATerminalClick) {
    // The same button asks with a "communicate" card in the card test when no autonomy is given;
    // here the first call already clicks.
    const auto bare = d.call("click", at(150, 90, {{"_autonomy", "autopilot"}}));
    EXPECT_FALSE(bare.approval);
    EXPECT_EQ(bare.firstText(), "Geklickt: Button in Mail");
    EXPECT_EQ(d.value("status"), "ohne Titel");

    const auto terminal = d.call("click", at(650, 90, {{"_autonomy", "autopilot"}}));
    ASSERT_TRUE(terminal.approval);
    // Empty although the click in Mail has just posted its events, since only those of the latest
    // call count.
    EXPECT_TRUE(d.posts().empty());
    // Once agreed, the terminal click meets no danger card for its "Löschen".
    const auto done = d.call(
        "click",
        at(650, 90, {{"_autonomy", "autopilot"}, {"_confirmed", OperateDesk::nonceOf(terminal)}}));
    EXPECT_EQ(done.firstText(), "Geklickt: „Löschen“ in Terminal");
    EXPECT_EQ(d.posts().size(), 3u);
}

TEST_F(Click, RefusalsPostNothing) {
    struct Case {
        const char *what;
        json args;
        std::string text;
        bool request;
    };
    // Coordinates must be numbers: "30" as text is treated like a missing value and not converted.
    // The point 1000, 950 lies below the Terminal window, which ends at y 440, and left of Breit,
    // which starts at x 1400.
    const Case cases[] = {
        {"no y", {{"x", 30}, {"_allowedApps", kAllowed}}, "x und y fehlen.", false},
        {"x as a string",
         {{"x", "30"}, {"y", 130}, {"_allowedApps", kAllowed}},
         "x und y fehlen.",
         false},
        {"nothing under the point", at(1000, 950), "Keine App im Vordergrund.", false},
        {"an app outside the list",
         {{"x", 30}, {"y", 130}, {"_allowedApps", {"Terminal"}}},
         "Mail steht nicht in der App-Liste des Agenten.",
         true},
    };
    // The cases share one desk on purpose: a refusal that changed anything would show in its own
    // checks or in the status read after the loop.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = d.call("click", c.args);
        EXPECT_TRUE(r.isError);
        EXPECT_EQ(r.firstText(), c.text);
        // Only the app missing from the list gives a request along with the refusal; bad
        // coordinates and an empty place offer nothing to grant.
        EXPECT_EQ(r.request.has_value(), c.request);
        EXPECT_TRUE(d.posts().empty());
        EXPECT_EQ(d.pointer(), (platform::Point{700, 900}));
    }
    EXPECT_EQ(d.value("status"), "");
}

TEST_F(Click, AnotherAgentsLeaseKeepsTheClickOut) {
    // A false result means that the lease was granted, so from here on Ada holds the machine.
    ASSERT_FALSE(d.s.ctx().control().acquire("Ada"));
    const auto r = d.call("click", at(30, 130, {{"_agent", "Bob"}}));
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText(), "Ada bedient gerade den Rechner — versuch es gleich noch einmal.");
    EXPECT_TRUE(d.posts().empty());
    EXPECT_EQ(d.value("status"), "");
    // Once the lease ran out, the click goes through.
    d.s.sched.runFor(helper::Control::leaseSeconds);
    // Nobody gave the lease back; it ended by time alone on the simulated clock. Bob's call is the
    // same as the one refused before.
    EXPECT_EQ(d.call("click", at(30, 130, {{"_agent", "Bob"}})).firstText(),
              "Geklickt: „Entwurf sichern“ in Mail");
    EXPECT_EQ(d.value("status"), "gesichert");
}

TEST_F(Click, APointBeyondEveryScreenIsLoggedAndClickedAllTheSame) {
    // Each capture has to be closed by GetCapturedStderr, which also returns the text, so it is
    // read before any check can leave the test.
    testing::internal::CaptureStderr();
    const auto r = d.call("click", at(1600, 660));
    const std::string log = testing::internal::GetCapturedStderr();
    // The point lies inside "far", which spans x 1450 to 1650 and y 650 to 690. Only the agent
    // cursor minds the missing screen; the click finds its element and posts as usual.
    EXPECT_EQ(r.firstText(), "Geklickt: „Weiter“ in Breit");
    EXPECT_FALSE(r.isError);
    EXPECT_NE(log.find("cursor: Stelle 1600,660 liegt nicht im Fenster von Breit auf einem "
                       "Bildschirm — Cursor bleibt am Fenster"),
              std::string::npos)
        << log;
    EXPECT_EQ(d.posts().size(), 3u);
    EXPECT_EQ(d.pressesOf("far"), 1);
}

// The node's stop lands in one of the click's waits: after it nothing reaches the desktop but
// the release of a button that is down, and the answer says how far the click got.
TEST_F(Click, TheStopEndsThePressSequenceAtEveryWait) {
    struct Case {
        const char *what;
        json extra;
        std::size_t stopAfter;  // the stop comes once this many events are posted
        bool resume;            // and is lifted again at once
        std::vector<int> after; // event types posted after the stop
        std::string done;
    };
    const std::string stopped = "Abgebrochen — pausiert (Not-Aus). ";
    // `stopAfter` counts along the sequences above. A double click posts 5, 1, 2, 1, 2, so a stop
    // after three events falls between the presses and one after four falls while the second is
    // down. The right button's release is type 4. A press counts as done as soon as the button
    // went down, which is why the answer after two events already reports the click.
    const Case cases[] = {
        {"while the pointer settles", json::object(), 1, false, {}, "Nichts geklickt."},
        {"while the button is down", json::object(), 2, false, {2}, "Der Klick war schon erfolgt."},
        {"after the button came up", json::object(), 3, false, {}, "Der Klick war schon erfolgt."},
        {"between the two presses of a double click",
         {{"double", true}},
         3,
         false,
         {},
         "Der erste von zwei Klicks war schon erfolgt."},
        {"while the second press is down",
         {{"button", "right"}, {"double", true}},
         4,
         false,
         {4},
         "Der Doppelklick war schon erfolgt."},
        {"stopped and resumed while the button is down",
         {{"double", true}},
         2,
         true,
         {2},
         "Der erste von zwei Klicks war schon erfolgt."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        OperateDesk fresh{kScene};
        fresh.userMoved({700, 800}, 1.0); // a busy user would get the pointer back
        // Set by hand because the click is begun with start() and not through call(). It comes
        // after userMoved(), so that what this logs is not counted as part of the click.
        fresh.mark = fresh.s.sim->log().size();
        // The click has to be still running when the stop comes, so it is started and the
        // scheduler is driven step by step; `slot` fills once the answer is there.
        auto slot = fresh.s.start("click", at(30, 130, c.extra));
        ASSERT_TRUE(fresh.s.sched.runUntil([&] { return fresh.posts().size() >= c.stopAfter; }));
        // Makes sure that the stop meets a running step. It holds even after the last release, so
        // a single click still waits once its three events are out.
        ASSERT_FALSE(slot->has_value());
        const std::size_t before = fresh.posts().size();
        auto &control = fresh.s.ctx().control();
        control.control("stop", std::nullopt);
        // The scheduler does not run between the two calls, so a click that only looked for a
        // current pause on waking would find none and go on to its second press. The expected
        // answer shows that a stop ends the step for good.
        if (c.resume) control.control("resume", std::nullopt);
        ASSERT_TRUE(fresh.s.sched.runUntil([&] { return slot->has_value(); }));

        EXPECT_EQ((*slot)->firstText(), stopped + c.done);
        // The step counts as failed even when its click had already gone through; only the text
        // tells the agent that it must not simply repeat it.
        EXPECT_TRUE((*slot)->isError);
        const auto posts = fresh.posts();
        std::vector<int> after;
        for (std::size_t i = before; i < posts.size(); ++i)
            after.push_back(posts[i]["type"].get<int>());
        EXPECT_EQ(after, c.after);
        // Every button that went down came up again.
        int down = 0;
        // Presses add one and releases take one away over the whole step, including what came
        // before the stop, so a button left held would end at 1.
        for (const auto &p : posts) {
            const int type = p["type"].get<int>();
            if (type == 1 || type == 3) ++down;
            if (type == 2 || type == 4) --down;
        }
        EXPECT_EQ(down, 0);
        // The user moved 1 s before, which would normally bring the pointer back; after a stop
        // even that is left undone.
        EXPECT_TRUE(fresh.since("warp").empty());
        // The stopped step leaves no activity behind for the node.
        EXPECT_FALSE(control.activity());
    }
}

} // namespace click_test
