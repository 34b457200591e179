// The simulated desktop answering like a real one: activation and launches, accessibility that
// refuses or lands late, keys that carry text, overlays, the user's hands and the small effects.
// Every test reads the desktop's state back, not only what a call returned.

#include "platform/sim/SimDesktop.h"

#include <gtest/gtest.h>

#include "SimDesk.h"

#include <png.h>

#include <filesystem>

using namespace tarn::platform;
using namespace tarn::platform::sim;
using nlohmann::json;

namespace sim_behaviour_test {

// Searches a fresh snapshot of the state, so a value read from it does not change later. An
// unknown pid gives null; reading a key of that gives null again, and a comparison with a real
// value fails instead of throwing.
json appState(SimDesktop &d, std::int32_t pid) {
    json s = d.state();
    for (auto &a : s["apps"])
        if (a["pid"] == pid) return a;
    return nullptr;
}

// Makes only the press, without a release, and replaces the event's flags with the given ones, so
// a key has exactly the modifiers the test names.
Event keyDown(std::uint16_t code, std::uint64_t flags = 0) {
    auto e = Event::key(nullptr, code, true);
    e.flags = flags;
    return e;
}

// --- activation and launch ---

TEST(SimActivation, AppsActivateLateRefuseIgnoreOrComeForwardThemselves) {
    // Five apps share one desktop and one clock, and each differs from a plain app in one
    // behaviour. The steps build on each other: every check of the front app assumes the one left
    // in front by the step before.
    VirtualLoop loop;
    auto d = makeDesktop(loop, R"({"apps":[
      {"pid":1,"name":"Vorn","active":true,"windows":[{"frame":[0,0,300,300]}]},
      {"pid":2,"name":"Spät","behaviour":{"activationDelayMs":400},"windows":[{"frame":[400,0,300,300]}]},
      {"pid":3,"name":"Stur","behaviour":{"refusesActivation":true},"windows":[{"frame":[400,0,300,300]}]},
      {"pid":4,"name":"Taub","path":"/Applications/Taub.app","behaviour":{"ignoresFrontmostWrite":true},
       "windows":[{"frame":[400,0,300,300]}]},
      {"pid":5,"name":"Selbst","behaviour":{"comesForward":{"pressMs":300,"postMs":200}},
       "windows":[{"frame":[400,0,300,300],"ax":{"children":[
         {"id":"self.button","role":"AXButton","onPress":{"set":{}}}]}}]}]})");
    ASSERT_TRUE(d);
    auto &ws = d->workspace();
    auto &ax = d->accessibility();
    // Runs everything still pending before it reads the front app. For the apps that refuse or
    // ignore, this rules out that the change is merely late.
    auto settle = [&] {
        loop.sched.runUntilIdle();
        return d->frontPid();
    };

    EXPECT_TRUE(ws.activate(2));
    EXPECT_EQ(d->frontPid(), 1) << "a late app is not in front at once";
    // The delay is 400 ms. After 390 ms the old app is still in front, and 20 ms more carry the
    // clock to 410 ms, past the change.
    loop.sched.runFor(0.39);
    EXPECT_EQ(d->frontPid(), 1);
    loop.sched.runFor(0.02);
    EXPECT_EQ(d->frontPid(), 2);

    // The return value only says that the request was taken. That the app did not follow shows in
    // the unchanged front pid and in the last log entry, marked as refused.
    EXPECT_TRUE(ws.activate(3)) << "the request is accepted";
    EXPECT_EQ(settle(), 2) << "but the app stays behind";
    EXPECT_EQ(d->log().back()["refused"], true);

    // The write reports success and still changes nothing, so a caller cannot rely on the code and
    // has to read the front app back. The same app does come forward through openApplication,
    // which is the way left for such apps.
    EXPECT_EQ(ax.setAttribute(ax.application(4), "AXFrontmost", AttrValue(true)), axerr::Success);
    EXPECT_EQ(settle(), 2) << "the AXFrontmost write is ignored";
    bool opened = false;
    ws.openApplication("/Applications/Taub.app", {}, [&](auto, auto) { opened = true; });
    EXPECT_EQ(settle(), 4) << "a workspace open is obeyed";
    EXPECT_TRUE(opened);

    // The press succeeds at once while pid 4 stays in front; the app brings itself forward 300 ms
    // later. Nobody has asked for an activation here.
    EXPECT_EQ(ax.performAction(d->element("self.button"), "AXPress"), axerr::Success);
    EXPECT_EQ(d->frontPid(), 4);
    loop.sched.runFor(0.3);
    EXPECT_EQ(d->frontPid(), 5) << "comes forward by itself after a press";

    // Puts another app in front first, since pid 5 is there from the step before and its coming
    // forward could not be seen otherwise. A key posted to the pid then has the same effect after
    // 200 ms.
    ws.activate(1);
    d->events().postToPid(5, keyDown(0));
    loop.sched.runFor(0.2);
    EXPECT_EQ(d->frontPid(), 5) << "comes forward by itself after a posted event";
}

TEST(SimActivation, LaunchesTakeTimeFailCarryEnvironmentAndShowThemselvesLater) {
    VirtualLoop loop;
    auto d = makeDesktop(loop, R"({"apps":[{"pid":1,"name":"Vorn","active":true}],
      "installed":[
        {"path":"/Applications/Langsam.app","name":"Langsam","launchDelayMs":800,
         "app":{"windows":[{"ax":{"title":"Langsam"}}]}},
        {"path":"/Applications/Kaputt.app","name":"Kaputt","launchError":"Die Datei ist beschädigt."},
        {"path":"/Applications/Scheu.app","name":"Scheu","app":{"behaviour":{"showsAfterMs":1500}}}]})");
    ASSERT_TRUE(d);
    auto &ws = d->workspace();
    std::optional<RunningApp> got;
    std::optional<std::string> err;
    bool called = false;
    // One callback serves all three launches and overwrites the same three variables. A failed
    // launch hands over no app, which empties got again.
    auto done = [&](std::optional<RunningApp> a, std::optional<std::string> e) {
        got = a, err = e, called = true;
    };

    OpenConfiguration cfg;
    cfg.environment = {{"ELECTRON_ENABLE_LOGGING", "1"}};
    ws.openApplication("/Applications/Langsam.app", cfg, done);
    // At 0.5 s of an 800 ms launch the app is already in the list of running apps but not marked
    // as finished, and it is not in front. The callback comes only at the end: 0.4 s more make 0.9
    // s, past the delay.
    loop.sched.runFor(0.5);
    EXPECT_FALSE(called) << "the launch is still running";
    auto running = ws.runningApplications();
    auto langsam = std::find_if(running.begin(), running.end(),
                                [](auto &a) { return a.localizedName == "Langsam"; });
    ASSERT_NE(langsam, running.end());
    EXPECT_FALSE(langsam->finishedLaunching);
    EXPECT_EQ(d->frontPid(), 1);
    loop.sched.runFor(0.4);
    ASSERT_TRUE(called);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->finishedLaunching);
    EXPECT_EQ(d->frontPid(), got->pid);
    EXPECT_EQ(appState(*d, got->pid)["environment"]["ELECTRON_ENABLE_LOGGING"], "1");

    // Has to be reset, because the first launch left it true and the check below would pass
    // without any callback.
    called = false;
    ws.openApplication("/Applications/Kaputt.app", {}, done);
    loop.sched.runUntilIdle();
    ASSERT_TRUE(called);
    EXPECT_FALSE(got);
    EXPECT_EQ(err, "Die Datei ist beschädigt.");
    // The two are Vorn from the scene and Langsam from the first launch. The failed app must not
    // appear even as one that is still starting.
    EXPECT_EQ(ws.runningApplications().size(), 2u) << "nothing was started";

    OpenConfiguration hidden;
    hidden.hides = true;
    hidden.activates = false;
    ws.openApplication("/Applications/Scheu.app", hidden, done);
    // This app has no launch delay, so a tenth of a second is enough for the callback. got was
    // emptied by the failed launch, so a value in it now belongs to this one.
    loop.sched.runFor(0.1);
    ASSERT_TRUE(got);
    std::int32_t scheu = got->pid;
    EXPECT_EQ(appState(*d, scheu)["hidden"], true);
    // The clock is now 1.6 s past the launch, beyond the 1500 ms after which the app shows itself.
    // It then also takes the front, although it was launched hidden and without activation.
    loop.sched.runFor(1.5);
    EXPECT_EQ(appState(*d, scheu)["hidden"], false) << "it shows itself";
    EXPECT_EQ(d->frontPid(), scheu);
}

// --- accessibility ---

TEST(SimAccessibility, ActionsRefuseWithCodesAndSlowOnesLandLater) {
    VirtualLoop loop;
    auto d = makeDesktop(loop, R"({"apps":[
      {"pid":1,"active":true,"windows":[{"frame":[0,0,200,200]}]},
      {"pid":2,"windows":[{"frame":[300,0,300,300],"ax":{"children":[
        {"id":"out","role":"AXStaticText","value":"-"},
        {"id":"broken","role":"AXButton","actionErrors":{"AXPress":-25206},"onPress":{"set":{"out":{"value":"broken"}}}},
        {"id":"shy","role":"AXButton","onPress":{"frontOnly":true,"backgroundError":-25200,"set":{"out":{"value":"shy"}}}},
        {"id":"slow","role":"AXButton","actionDelayMs":2500,"onPress":{"set":{"out":{"value":"slow"}}}}]}}],
       "menuBar":{"children":[{"role":"AXMenuBarItem","children":[{"role":"AXMenu","children":[
         {"id":"item","role":"AXMenuItem","title":"Sichern","enabledInFront":true,
          "onPress":{"set":{"out":{"value":"menu"}}}}]}]}]}}]})");
    ASSERT_TRUE(d);
    auto &ax = d->accessibility();
    Element slow = d->element("slow");
    // The timeout belongs to this one element. It is shorter than the button's delay of 2.5 s, so
    // the caller gives up before the press has had its effect.
    ax.setMessagingTimeout(slow, 1.0);
    struct Case {
        const char *element;
        int code;
        const char *value;
    } background[] = {{"broken", -25206, "-"}, {"shy", -25200, "-"}, {"item", 0, "-"}};
    // Pid 2 lies behind during these rows. The first two fail with the codes their scene entries
    // name. The menu item answers 0, success, and yet leaves the text at "-", because it is
    // enabled only while its app is in front: a press code alone does not prove an effect.
    for (auto &c : background) {
        EXPECT_EQ(ax.performAction(d->element(c.element), "AXPress"), c.code) << c.element;
        EXPECT_EQ(d->attribute("out", "value"), c.value) << c.element;
    }
    EXPECT_EQ(d->attribute("item", "enabled"), false) << "greyed out in the background";

    // The call itself uses up one second of the loop's clock, the timeout, and then reports
    // CannotComplete. The press goes on: it lands at 2.5 s, which the 1.0 s already spent and the
    // 1.6 s that follow go past. Pressing again after this code could therefore press twice.
    double t0 = loop.sched.now();
    EXPECT_EQ(ax.performAction(slow, "AXPress"), axerr::CannotComplete);
    EXPECT_NEAR(loop.sched.now() - t0, 1.0, 1e-9);
    EXPECT_EQ(d->attribute("out", "value"), "-");
    loop.sched.runFor(1.6);
    EXPECT_EQ(d->attribute("out", "value"), "slow") << "the slow press still lands";

    // Nothing but the front app changes here. The same item and the same button that had no effect
    // before now work, and the item's enabled state follows at once.
    d->workspace().activate(2);
    EXPECT_EQ(d->attribute("item", "enabled"), true);
    EXPECT_EQ(ax.performAction(d->element("item"), "AXPress"), axerr::Success);
    EXPECT_EQ(d->attribute("out", "value"), "menu");
    EXPECT_EQ(ax.performAction(d->element("shy"), "AXPress"), axerr::Success);
    EXPECT_EQ(d->attribute("out", "value"), "shy");
}

TEST(SimAccessibility, WritesRefusedIgnoredReformattedOrLate) {
    VirtualLoop loop;
    auto d = makeDesktop(loop, R"({"apps":[{"pid":1,"active":true,"windows":[{"ax":{"children":[
      {"id":"noFocus","role":"AXTextField","value":"a","writeErrors":{"AXFocused":-25200}},
      {"id":"noInsert","role":"AXTextArea","value":"a","writeErrors":{"AXSelectedText":-25205}},
      {"id":"deaf","role":"AXTextField","value":"alt","writes":{"AXValue":{"ignore":true}}},
      {"id":"upper","role":"AXTextField","writes":{"AXValue":{"format":"upper","maxLength":4}}},
      {"id":"phone","role":"AXTextField","writes":{"AXValue":{"format":"digits"}}},
      {"id":"late","role":"AXTextField","value":"alt","writes":{"AXValue":{"delayMs":700}}}]}}]}]})");
    ASSERT_TRUE(d);
    auto &ax = d->accessibility();
    // The error is set for writes only, so reading the focus must still work. A refused write
    // returns the scene's code and leaves the attribute as it was.
    EXPECT_EQ(ax.copyAttribute(d->element("noFocus"), "AXFocused").errorCode(), 0)
        << "the read works";
    EXPECT_EQ(ax.setAttribute(d->element("noFocus"), "AXFocused", AttrValue(true)), -25200);
    EXPECT_EQ(d->attribute("noFocus", "focused"), false);
    EXPECT_EQ(ax.setAttribute(d->element("noInsert"), "AXSelectedText", AttrValue("x")), -25205);
    EXPECT_EQ(d->attribute("noInsert", "value"), "a");

    // All three writes report success, whatever becomes of the text. "deaf" drops it; "upper"
    // turns "straße" into capitals and keeps four characters, "STRA"; "phone" keeps only the
    // digits, so "+49 (30) 12" ends as "493012". Only reading the value back shows what the field
    // made of it.
    struct Case {
        const char *element, *written, *after;
    } cases[] = {
        {"deaf", "neu", "alt"}, {"upper", "straße", "STRA"}, {"phone", "+49 (30) 12", "493012"}};
    for (auto &c : cases) {
        EXPECT_EQ(ax.setAttribute(d->element(c.element), "AXValue", AttrValue(c.written)),
                  axerr::Success)
            << c.element;
        EXPECT_EQ(d->attribute(c.element, "value"), c.after) << c.element;
    }
    // The write succeeds at once, but the old value can still be read until the 700 ms have
    // passed. A check made directly after the write would take it for an ignored one.
    EXPECT_EQ(ax.setAttribute(d->element("late"), "AXValue", AttrValue("neu")), axerr::Success);
    EXPECT_EQ(d->attribute("late", "value"), "alt");
    loop.sched.runFor(0.7);
    EXPECT_EQ(d->attribute("late", "value"), "neu");
}

// One scene covers attributes that depend on each other: main window, key focus, selection and
// scroll bars. Most steps write one side of such a pair and read the other.
TEST(SimAccessibility, WindowsFocusSelectionScrollBarsAndApplicationErrors) {
    VirtualLoop loop;
    auto d = makeDesktop(loop, R"({"keyFocus":2,"apps":[
      {"pid":1,"active":true,"windows":[
        {"id":10,"ax":{"id":"first"}},
        {"id":11,"ax":{"id":"second","children":[
          {"id":"table","role":"AXTable","selection":"single","children":[
            {"id":"r1","role":"AXRow","selected":true},{"id":"r2","role":"AXRow"},{"id":"r3","role":"AXRow"}]},
          {"id":"list","role":"AXList","selection":"multiple","children":[
            {"id":"c1","role":"AXStaticText"},{"id":"c2","role":"AXStaticText"}]},
          {"id":"scroll","role":"AXScrollArea","children":[
            {"id":"hbar","role":"AXScrollBar","attrs":{"AXOrientation":"AXHorizontalOrientation"}},
            {"id":"vbar","role":"AXScrollBar","attrs":{"AXOrientation":"AXVerticalOrientation"}}]}]}}]},
      {"pid":2,"policy":"accessory","windows":[{"layer":3,"ax":{"children":[
        {"id":"spot","role":"AXTextField","focused":true}]}}]},
      {"pid":3,"errors":{"AXWindows":-25212},"writeErrors":{"AXManualAccessibility":-25208,"AXEnhancedUserInterface":-25208}},
      {"pid":4,"behaviour":{"tree":"enhanced"},"windows":[{"ax":{"children":[{"role":"AXButton","title":"x"}]}}]}]})");
    ASSERT_TRUE(d);
    auto &ax = d->accessibility();
    auto rd = [&](const char *id, const char *attr) {
        return ax.copyAttribute(d->element(id), attr);
    };

    // No window is marked in the scene, and the first one listed counts as the main window.
    // Writing AXMain on the second also changes what the application names as its AXMainWindow.
    EXPECT_EQ(rd("first", "AXMain"), AttrValue(true));
    EXPECT_EQ(rd("second", "AXMain"), AttrValue(false));
    EXPECT_EQ(ax.setAttribute(d->element("second"), "AXMain", AttrValue(true)), axerr::Success);
    EXPECT_EQ(rd("second", "AXMain"), AttrValue(true));
    EXPECT_EQ(ax.copyAttribute(ax.application(1), "AXMainWindow"), AttrValue(d->element("second")));

    // The key focus lies with the panel, not with the front app; typed keys go there.
    EXPECT_EQ(d->frontPid(), 1);
    // Pid 1 is in front but the scene gives the key focus to pid 2, an accessory app with a window
    // on layer 3. The system-wide element must name the second, and a key posted without a pid
    // lands in that app's focused field.
    auto keyApp = ax.copyAttribute(ax.systemWide(), "AXFocusedApplication");
    ASSERT_TRUE(keyApp.element()) << keyApp.errorCode();
    EXPECT_EQ(*keyApp.element(), ax.application(2));
    d->events().post(EventTapLocation::HID, keyDown(0));
    EXPECT_EQ(d->attribute("spot", "value"), "a");

    EXPECT_EQ(rd("table", "AXSelectedRows"), AttrValue(std::vector<Element>{d->element("r1")}));
    // Two rows are written to a table that allows one. The first of them, r2, is kept, and the
    // earlier choice r1 is replaced, not added to.
    ax.setAttribute(d->element("table"), "AXSelectedRows",
                    AttrValue(std::vector<Element>{d->element("r2"), d->element("r3")}));
    EXPECT_EQ(rd("table", "AXSelectedRows"), AttrValue(std::vector<Element>{d->element("r2")}))
        << "single selection keeps one row";
    // Selecting a row through its own attribute goes by the same rule: r3 takes the place of r2.
    ax.setAttribute(d->element("r3"), "AXSelected", AttrValue(true));
    EXPECT_EQ(rd("table", "AXSelectedRows"), AttrValue(std::vector<Element>{d->element("r3")}));
    // The list allows several, so both stay. Selecting c1 again afterwards must not drop c2, as it
    // would in the table, and each child's own AXSelected agrees with the list's.
    ax.setAttribute(d->element("list"), "AXSelectedChildren",
                    AttrValue(std::vector<Element>{d->element("c1"), d->element("c2")}));
    ax.setAttribute(d->element("c1"), "AXSelected", AttrValue(true));
    EXPECT_EQ(rd("list", "AXSelectedChildren"),
              AttrValue(std::vector<Element>{d->element("c1"), d->element("c2")}));
    EXPECT_EQ(d->attribute("c2", "AXSelected"), true);

    // The bars are told apart by their AXOrientation and not by their place: the horizontal one
    // comes first among the children.
    EXPECT_EQ(rd("scroll", "AXVerticalScrollBar"), AttrValue(d->element("vbar")));
    EXPECT_EQ(rd("scroll", "AXHorizontalScrollBar"), AttrValue(d->element("hbar")));

    // The errors set on an app answer for its application element. Reading its windows gives the
    // scene's code, and the refused switch still reads as false afterwards.
    EXPECT_EQ(ax.copyAttribute(ax.application(3), "AXWindows").errorCode(), -25212);
    EXPECT_EQ(ax.setAttribute(ax.application(3), "AXManualAccessibility", AttrValue(true)), -25208);
    EXPECT_EQ(ax.copyAttribute(ax.application(3), "AXManualAccessibility"), AttrValue(false));

    // Switching the enhanced interface off takes the tree away again.
    auto app4 = ax.application(4);
    // Counts the children of the app's first window that have a title. The title-bar buttons shown
    // while the tree is off have none, so the count is 0 without the tree and 1 with the scene's
    // button "x".
    auto buttonsOf = [&] {
        auto wins = ax.copyAttribute(app4, "AXWindows");
        auto kids = ax.copyAttribute(wins.elements()->front(), "AXChildren");
        int titled = 0;
        for (auto &k : *kids.elements())
            titled += ax.copyAttribute(k, "AXTitle").string() != nullptr;
        return titled;
    };
    EXPECT_EQ(buttonsOf(), 0);
    ax.setAttribute(app4, "AXEnhancedUserInterface", AttrValue(true));
    EXPECT_EQ(buttonsOf(), 1);
    ax.setAttribute(app4, "AXEnhancedUserInterface", AttrValue(false));
    EXPECT_EQ(buttonsOf(), 0);
    EXPECT_EQ(ax.copyAttribute(app4, "AXEnhancedUserInterface"), AttrValue(false));
}

// An app without its tree still lists its windows, each holding only an empty container and
// the title-bar buttons: what a content probe must classify as empty.
TEST(SimAccessibility, AppWithTreeOffListsWindowsWithEmptyShells) {
    // The tree is off from the start and nothing switches it on. The scene still describes a
    // button in the window, so there is real content that the shell has to hide.
    VirtualLoop loop;
    auto d = makeDesktop(loop, R"({"apps":[{"pid":7,"name":"Chromium","behaviour":{"tree":"off"},
      "windows":[{"id":70,"frame":[10,20,600,400],"ax":{"title":"Seite","children":[
        {"id":"content","role":"AXButton","title":"Los","frame":[50,100,80,24]}]}},
                 {"id":71,"space":2}]}]})");
    ASSERT_TRUE(d);
    auto &ax = d->accessibility();
    // The app has two windows, but number 71 lies on Space 2 and is not listed. The window's own
    // title can be read even without the tree.
    auto wins = ax.copyAttribute(ax.application(7), "AXWindows");
    ASSERT_TRUE(wins.elements());
    ASSERT_EQ(wins.elements()->size(), 1u) << "only the window on this Space";
    EXPECT_EQ(*ax.copyAttribute(wins.elements()->front(), "AXTitle").string(), "Seite");
    auto kids = ax.copyAttribute(wins.elements()->front(), "AXChildren");
    ASSERT_TRUE(kids.elements());
    std::vector<std::string> shape;
    // Writes each child as role and subrole, so one comparison covers kind, number and order.
    // Every child must answer with an empty list and not with an error, and must name the window
    // it belongs to.
    for (auto &k : *kids.elements()) {
        auto role = ax.copyAttribute(k, "AXRole");
        auto sub = ax.copyAttribute(k, "AXSubrole");
        shape.push_back(*role.string() + (sub.string() ? "/" + *sub.string() : ""));
        auto inner = ax.copyAttribute(k, "AXChildren");
        EXPECT_TRUE(inner.elements() && inner.elements()->empty());
        EXPECT_EQ(ax.copyAttribute(k, "AXWindow"), AttrValue(wins.elements()->front()));
    }
    EXPECT_EQ(shape,
              (std::vector<std::string>{"AXGroup", "AXButton/AXCloseButton",
                                        "AXButton/AXMinimizeButton", "AXButton/AXZoomButton"}));
    // The same shell answers every time; the real content stays out of reach.
    EXPECT_EQ(ax.copyAttribute(wins.elements()->front(), "AXChildren"), kids);
    // The point 60, 110 lies inside the hidden button, whose frame runs from 50 to 130 and from
    // 100 to 124. The hit test finds something there, but not that button: what the tree does not
    // list cannot be reached by position either.
    auto hit = ax.elementAtPosition(ax.systemWide(), 60, 110);
    ASSERT_TRUE(hit);
    EXPECT_NE(*hit, d->element("content"));
}

// The topmost window at a point follows every change of the stack: a window closed, a new
// window added by a scene change, a window raised.
TEST(SimWindows, HitTestFollowsClosedNewAndRaisedWindows) {
    VirtualLoop loop;
    auto d = makeDesktop(loop, R"({"apps":[
      {"pid":1,"name":"Hinten","windows":[{"id":11,"frame":[0,0,400,300],"ax":{"id":"wa","children":[
        {"id":"a","role":"AXButton","title":"A","frame":[0,0,400,300]}]}}]},
      {"pid":2,"name":"Vorn","active":true,"windows":[{"id":21,"frame":[100,100,400,300],"ax":{"id":"wb","children":[
        {"id":"b","role":"AXButton","title":"B","frame":[100,100,400,300],"onPress":{"close":["wb"]}}]}}]}]})");
    ASSERT_TRUE(d);
    auto &ax = d->accessibility();
    // Asks through the system-wide element, so the stack of all windows decides and not one app's
    // tree. A point over no window gives an empty result.
    auto hitAt = [&](float x, float y) -> std::optional<Element> {
        auto hit = ax.elementAtPosition(ax.systemWide(), x, y);
        if (!hit) return std::nullopt;
        return *hit;
    };
    // The two windows overlap from 100 to 400 across and from 100 to 300 down. The point 150, 150
    // is in both and goes to the front app; 50, 50 is only in the window behind.
    EXPECT_EQ(hitAt(150, 150), d->element("b")) << "the front app's window covers the other";
    EXPECT_EQ(hitAt(50, 50), d->element("a"));

    // The press closes the very window that holds the button. The next question must not find the
    // closed window, and at 450, 350, where no other window reaches, it must find nothing.
    ASSERT_EQ(ax.performAction(d->element("b"), "AXPress"), 0);
    EXPECT_EQ(hitAt(150, 150), d->element("a")) << "its window closed";
    EXPECT_FALSE(hitAt(450, 350)) << "nothing where only the closed window was";

    // apply changes the running desktop and returns a message only when the scene is wrong, hence
    // the check for false. The new app is marked active and its window covers 120 to 220 both
    // ways, so it takes the point.
    ASSERT_FALSE(d->apply(json::parse(R"({"apps":[{"pid":3,"name":"Neu","active":true,
      "windows":[{"id":31,"frame":[120,120,100,100],"ax":{"id":"wc","children":[
        {"id":"c","role":"AXButton","title":"C","frame":[120,120,100,100]}]}}]}]})")));
    EXPECT_EQ(hitAt(150, 150), d->element("c")) << "the new app's window in front";
    // Raising moves a single window, and the test does so without activating its app. The two
    // raises in turn show that the last one wins, while 50, 50 stays with the first window, the
    // only one there.
    ASSERT_EQ(ax.performAction(d->element("wa"), "AXRaise"), 0);
    EXPECT_EQ(hitAt(150, 150), d->element("a")) << "the first window raised";
    ASSERT_EQ(ax.performAction(d->element("wc"), "AXRaise"), 0);
    EXPECT_EQ(hitAt(150, 150), d->element("c")) << "the new window raised";
    EXPECT_EQ(hitAt(50, 50), d->element("a"));
}

// The window under a point, asked again after each kind of change between two asks: moved,
// minimised, hidden, sent to another Space, covered by an overlay that takes the mouse (one that
// lets it through changes nothing), quit.
TEST(SimWindows, TheWindowUnderAPointFollowsEveryChangeBetweenTwoAsks) {
    VirtualLoop loop;
    auto d = makeDesktop(loop, R"({"apps":[
      {"pid":2,"name":"Mitte","windows":[{"id":21,"frame":[0,0,400,300],"ax":{"id":"wb"}}]},
      {"pid":1,"name":"Hinten","windows":[{"id":11,"frame":[0,0,400,300],"ax":{"id":"wa"}}]},
      {"pid":3,"name":"Vorn","active":true,"windows":[{"id":31,"frame":[0,0,400,300],"ax":{"id":"wc"}}]}]})");
    ASSERT_TRUE(d);
    auto &ax = d->accessibility();
    auto &ov = d->overlays();
    // Gives 0 where nothing lies under the point, so that the expected results can be a plain list
    // of ids.
    auto hitAt = [&](float x, float y) -> std::uint64_t {
        auto hit = ax.elementAtPosition(ax.systemWide(), x, y);
        return hit ? hit->id() : 0;
    };
    auto id = [&](const char *scene) { return d->element(scene).id(); };
    // Each step assumes the ones before it. The three windows have the same frame and stand in the
    // order wc, wb, wa from the front. Once wc is moved to x = 600, only wb and wa are left at the
    // point, and every later step takes one of them away or brings it back.
    const std::vector<std::pair<const char *, std::function<void()>>> changes = {
        {"moved away",
         [&] { ASSERT_EQ(ax.setAttribute(d->element("wc"), "AXPosition", Point{600, 0}), 0); }},
        {"minimised",
         [&] { ASSERT_EQ(ax.setAttribute(d->element("wb"), "AXMinimized", true), 0); }},
        {"shown again",
         [&] { ASSERT_EQ(ax.setAttribute(d->element("wb"), "AXMinimized", false), 0); }},
        {"its app hidden", [&] { ASSERT_TRUE(d->workspace().hide(2)); }},
        {"its app shown", [&] { ASSERT_TRUE(d->workspace().unhide(2)); }},
        {"sent to another Space", [&] {
             ASSERT_FALSE(d->apply(json::parse(R"({"apps":[{"pid":2,"windows":[{"id":21,"space":2}]}]})")));
         }},
        {"that Space shown", [&] { ASSERT_FALSE(d->apply(json::parse(R"({"currentSpace":2})"))); }},
        {"back", [&] { ASSERT_FALSE(d->apply(json::parse(R"({"currentSpace":1})"))); }},
        {"quit", [&] {
             ASSERT_TRUE(d->workspace().terminate(1));
             loop.sched.runFor(2);
         }},
    };
    // One entry for each change, in the same order. For example, wb goes to Space 2 and wa shows;
    // Space 2 is shown and wb is found there; back on Space 1 it is wa again; that app quits and
    // nothing is left, 0. The ids are all looked up before the first question, so no look-up falls
    // between a question and its change.
    const std::vector<std::uint64_t> expected = {id("wb"), id("wa"), id("wb"), id("wa"), id("wb"),
                                                 id("wa"), id("wb"), id("wa"), 0};
    EXPECT_EQ(hitAt(100, 100), id("wc"));
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Asking just before the change makes sure that an answer for the old state has been
        // given. If that answer were kept over the change, the next check would see it.
        EXPECT_EQ(hitAt(100, 100), hitAt(100, 100)) << "asked twice without a change";
        changes[i].second();
        EXPECT_EQ(hitAt(100, 100), expected[i]) << changes[i].first;
    }

    // Overlays over the point: one that lets the mouse through, moved there, changes nothing;
    // one that takes it is what lies there.
    ASSERT_FALSE(d->apply(json::parse(R"({"apps":[{"pid":2,"windows":[{"id":21,"space":1}]}]})")));
    const std::uint64_t wb = id("wb"); // looked up here: a look-up is a change of its own
    ASSERT_EQ(hitAt(100, 100), wb);
    // The overlay is created away from the point and moved over it only after it is in front, so
    // the move itself is what is tested. ignoresMouse is not named here, and the default lets the
    // mouse through.
    auto through = ov.create({.frame = {500, 500, 50, 50}});
    ASSERT_TRUE(through);
    ov.orderFront(*through);
    ov.setFrame(*through, {50, 50, 100, 100});
    EXPECT_EQ(hitAt(100, 100), wb);
    auto taking = ov.create({.frame = {500, 500, 50, 50}, .ignoresMouse = false});
    ASSERT_TRUE(taking);
    ov.orderFront(*taking);
    EXPECT_EQ(hitAt(100, 100), wb) << "not yet over the point";
    // The frame now runs from 50 to 150 both ways and covers 100, 100. Before this move the same
    // overlay was already in front and changed nothing.
    ov.setFrame(*taking, {50, 50, 100, 100});
    EXPECT_NE(hitAt(100, 100), wb) << "the overlay that takes the mouse lies over it";
}

// The window list names each window's app and title as they are now: apps launched or quit
// between two listings, a window retitled or given a new tree, all among apps whose numbers are
// out of order.
TEST(SimWindows, TheWindowListFollowsLaunchesQuitsTitlesAndNewTrees) {
    VirtualLoop loop;
    auto d = makeDesktop(loop, R"({"apps":[
      {"pid":7,"name":"Sieben","path":"/Applications/Sieben.app","active":true,"windows":[{"id":70,"frame":[0,0,300,200],"ax":{"title":"S1"}}]},
      {"pid":3,"name":"Drei","windows":[{"id":30,"frame":[50,50,300,200],"ax":{"id":"w30","title":"D1"}},
                                         {"id":31,"frame":[60,60,300,200],"ax":{"title":"D2"}}]}]})");
    ASSERT_TRUE(d);
    // Keys the list by window number and keeps the app's and the window's name, so the comparison
    // does not depend on the stacking order. A missing name shows as "-" and would not pass for an
    // empty title.
    auto listed = [&] {
        std::map<std::uint32_t, std::pair<std::string, std::string>> out;
        auto list = d->windowServer().copyWindowInfo(winlist::OnScreenOnly, 0);
        EXPECT_TRUE(list);
        for (auto &w : *list)
            out[w.number.value_or(0)] = {w.ownerName.value_or("-"), w.name.value_or("-")};
        return out;
    };
    using Seen = std::map<std::uint32_t, std::pair<std::string, std::string>>;
    EXPECT_EQ(listed(), (Seen{{70, {"Sieben", "S1"}}, {30, {"Drei", "D1"}}, {31, {"Drei", "D2"}}}));

    // A new app between two listings, with a number between the others.
    ASSERT_FALSE(d->apply(json::parse(R"({"apps":[{"pid":5,"name":"Fuenf",
      "windows":[{"id":50,"frame":[10,10,100,100],"ax":{"title":"F1"}}]}]})")));
    EXPECT_EQ(listed(), (Seen{{70, {"Sieben", "S1"}},
                              {30, {"Drei", "D1"}},
                              {31, {"Drei", "D2"}},
                              {50, {"Fuenf", "F1"}}}));
    auto &ax = d->accessibility();
    auto title = ax.copyAttribute(ax.application(5), "AXTitle");
    ASSERT_TRUE(title.string());
    EXPECT_EQ(*title.string(), "Fuenf");

    // A title written, and a window whose tree the scene replaces.
    ASSERT_FALSE(d->apply(json::parse(R"({"elements":{"w30":{"title":"D1 neu"}}})")));
    ASSERT_FALSE(d->apply(json::parse(R"({"apps":[{"pid":3,
      "windows":[{"id":31,"ax":{"title":"D2 ersetzt"}}]}]})")));
    EXPECT_EQ(listed()[30], (std::pair<std::string, std::string>{"Drei", "D1 neu"}));
    EXPECT_EQ(listed()[31], (std::pair<std::string, std::string>{"Drei", "D2 ersetzt"}));

    // A quit app's windows leave the list; a launch after it is listed under its new number.
    ASSERT_TRUE(d->workspace().terminate(7));
    // Quitting takes time on the loop's clock, so the list is read only after it has run. From
    // then on the old application element answers with InvalidUIElement.
    loop.sched.runFor(2);
    EXPECT_EQ(listed().count(70), 0u);
    EXPECT_EQ(ax.copyAttribute(ax.application(7), "AXTitle").errorCode(), axerr::InvalidUIElement);
    std::optional<RunningApp> relaunched;
    // The app has the same path and name but must get a new pid. Its window is therefore searched
    // by the owner's name, as its number is not known beforehand.
    d->workspace().openApplication("/Applications/Sieben.app", OpenConfiguration{},
                                   [&](std::optional<RunningApp> app, auto) { relaunched = app; });
    loop.sched.runFor(2);
    ASSERT_TRUE(relaunched);
    EXPECT_NE(relaunched->pid, 7);
    bool found = false;
    for (auto &[number, named] : listed())
        if (named.first == "Sieben") found = true;
    EXPECT_TRUE(found) << "the relaunched app's window is listed";
}

// --- keys ---

TEST(SimKeys, PostedKeysCarryLayoutTextAndMatchMenuShortcutsExactly) {
    // The focused field takes typed text, while each menu item writes its own word to "out". This
    // keeps the two uses of a key apart: running a shortcut and typing a character.
    VirtualLoop loop;
    auto d = makeDesktop(loop, R"({"apps":[{"pid":1,"active":true,"windows":[{"ax":{"children":[
        {"id":"field","role":"AXTextField","value":"","focused":true},
        {"id":"out","role":"AXStaticText","value":"-"}]}}],
      "menuBar":{"children":[{"role":"AXMenuBarItem","children":[{"role":"AXMenu","children":[
        {"role":"AXMenuItem","attrs":{"AXMenuItemCmdChar":"N","AXMenuItemCmdModifiers":0},"onPress":{"set":{"out":{"value":"neu"}}}},
        {"role":"AXMenuItem","attrs":{"AXMenuItemCmdChar":"N","AXMenuItemCmdModifiers":1},"onPress":{"set":{"out":{"value":"neues Fenster"}}}},
        {"role":"AXMenuItem","attrs":{"AXMenuItemCmdChar":"S"},"onPress":{"set":{"out":{"value":"gesichert"}}}},
        {"role":"AXMenuItem","attrs":{"AXMenuItemCmdVirtualKey":51,"AXMenuItemCmdModifiers":0},"onPress":{"set":{"out":{"value":"gelöscht"}}}},
        {"role":"AXMenuItem","attrs":{"AXMenuItemCmdVirtualKey":36},"onPress":{"set":{"out":{"value":"gesendet"}}}}]}]}]}}]})");
    ASSERT_TRUE(d);
    // Modifiers 0 stands for Command alone and 1 for Command with Shift; an item without that
    // attribute is treated like 0. Items can name a character or a key code, here 51 and 36. The
    // rows depend on their order: in the last one Option fits no item, so the text must still be
    // "gesendet" from the row before.
    struct Case {
        std::uint16_t code;
        std::uint64_t flags;
        const char *out;
    } cases[] = {{45, evflag::Command, "neu"},
                 {45, evflag::Command | evflag::Shift, "neues Fenster"},
                 {1, evflag::Command, "gesichert"},
                 {51, evflag::Command, "gelöscht"},
                 {36, evflag::Command, "gesendet"},
                 {1, evflag::Command | evflag::Option, "gesendet"}}; // no item: nothing runs
    for (auto &c : cases) {
        d->events().post(EventTapLocation::HID, keyDown(c.code, c.flags));
        EXPECT_EQ(d->attribute("out", "value"), c.out) << c.code << "/" << c.flags;
    }
    // Keys without a string type what the layout (German here) gives them.
    for (std::uint16_t code : {0, 16, 6, 10, 24, 82, 65})
        d->events().post(EventTapLocation::HID, keyDown(code));
    // Seven keys give five characters. Codes 0, 16 and 6 type "a", "z" and "y", the last two
    // swapped against a US layout; 10 and 24 are dead keys and add nothing; 82 and 65 are on the
    // keypad and type "0" and the German decimal comma.
    EXPECT_EQ(d->attribute("field", "value"), "azy0,") << "dead keys type nothing";
}

TEST(SimKeys, LayoutsKeypadDeadKeysAndNoLayout) {
    VirtualLoop loop;
    // The layout is JSON text placed into the scene as it stands, which is why the names carry
    // their own quotes and null does not. No text at all is an empty optional, which is not the
    // same as an empty string.
    struct Case {
        const char *layout;
        std::uint16_t code;
        std::uint64_t flags;
        std::optional<std::u16string> text;
    } cases[] = {
        {R"("com.apple.keylayout.German")", 10, 0, std::nullopt},
        {R"("com.apple.keylayout.German")", 10, evflag::Shift, u"°"},
        {R"("com.apple.keylayout.German")", 24, 0, std::nullopt},
        {R"("com.apple.keylayout.German")", 65, 0, u","},
        {R"("com.apple.keylayout.US")", 65, 0, u"."},
        {R"("com.apple.keylayout.US")", 92, evflag::Shift, u"9"},
        {R"("com.apple.keylayout.German")", 83, 0, u"1"},
        {R"("com.apple.keylayout.US")", 71, 0, std::nullopt},
        {"null", 0, 0, std::nullopt},
        {R"({"id":"com.example.Kyrillisch","like":"US","keys":{"9":["м","М"]}})", 9, 0, u"м"},
        {R"({"id":"com.example.Kyrillisch","like":"US","keys":{"9":["м","М"]}})", 0, 0, u"a"},
    };
    // Each row has its own desktop, since the layout is part of the scene. Key 10 is dead alone
    // but types a degree sign with Shift; Shift makes no difference to keypad key 92; key 65
    // follows the country's decimal sign. With "like", keys not listed come from the named layout,
    // so key 0 still gives "a" beside the Cyrillic key 9.
    for (auto &c : cases) {
        auto d = makeDesktop(loop, (std::string(R"({"layout":)") + c.layout + "}").c_str());
        ASSERT_TRUE(d) << c.layout;
        EXPECT_EQ(d->keyboard().translate(c.code, c.flags), c.text) << c.layout << " " << c.code;
    }
    // Without a layout the id is an empty string, while the state shows null.
    auto none = makeDesktop(loop, R"({"layout":null})");
    EXPECT_EQ(none->keyboard().currentLayoutId(), "");
    EXPECT_EQ(none->state()["layout"], nullptr);
    auto noV = makeDesktop(loop, R"({"layout":{"id":"com.example.Kyrillisch","keys":{"9":["м","М"]}}})");
    EXPECT_EQ(noV->keyboard().currentLayoutId(), "com.example.Kyrillisch");
    // Goes through all 128 key codes: a layout of one's own without "like" has no key that types
    // "v". A paste shortcut that is looked up by its letter finds nothing there.
    for (std::uint16_t code = 0; code < 128; ++code)
        EXPECT_NE(noV->keyboard().translate(code, 0), std::optional<std::u16string>(u"v")) << code;
}

// --- overlays ---

TEST(SimOverlays, ClickThroughWindowsOfTheHelperWithFadesAndContent) {
    // Two overlays run through the whole test. The cursor sits directly above window 10 on its
    // Space, and the banner floats on a higher level. Later steps use the order and visibility
    // left by the earlier ones.
    VirtualLoop loop;
    auto d = makeDesktop(loop, R"({"helper":{"pid":900},"apps":[
      {"pid":1,"active":true,"windows":[{"id":10,"frame":[0,0,400,300],"ax":{"children":[
        {"id":"b","role":"AXButton","frame":[10,10,100,40],"onPress":{"set":{"b":{"title":"gedrückt"}}}}]}}]},
      {"pid":2,"windows":[{"id":20,"space":2,"frame":[0,0,400,300]}]}]})");
    ASSERT_TRUE(d);
    auto &ov = d->overlays();
    // A frame without width is refused, and no overlay comes into being. The state at the end of
    // the test counts only the two made below.
    EXPECT_FALSE(ov.create({Rect{0, 0, 0, 10}}));
    auto cursor = ov.create({Rect{0, 0, 46, 15}, 0});
    auto banner = ov.create({Rect{500, 40, 200, 30}, 3, true});
    ASSERT_TRUE(cursor && banner);
    // Creating an overlay does not show it; it becomes visible only when it is ordered in.
    EXPECT_FALSE(ov.info(*cursor)->visible);
    ASSERT_TRUE(ov.orderAbove(*cursor, 10));
    ov.orderFront(*banner);
    Image img{46, 15, std::vector<std::uint8_t>(46 * 15 * 4, 0)};
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 46; ++x) {
            // Four bytes for each pixel, row after row, so pixel x, y starts at (y * 46 + x) * 4.
            // The picture is a small arrow in the corner and a bar to its right, opaque on a
            // transparent ground. Transparent pixels still have the colour 40, 40, 60, so the
            // comparison at the end also covers colour under zero alpha.
            auto *p = &img.rgba[(y * 46 + x) * 4];
            bool arrow = x < 12 && y < 12 && x + y < 14;
            p[0] = arrow ? 200 : 40, p[1] = arrow ? 30 : 40, p[2] = arrow ? 90 : 60;
            p[3] = arrow || (x > 16 && y > 3 && y < 12) ? 255 : 0;
        }
    ov.setContent(*cursor, img);

    // The list runs from front to back. The overlays belong to the helper's pid 900 and appear
    // among ordinary windows, so code that reads the list has to expect them there.
    auto list = d->windowServer().copyWindowInfo(winlist::OnScreenOnly, 0);
    ASSERT_TRUE(list);
    ASSERT_GE(list->size(), 3u);
    EXPECT_EQ((*list)[0].number, *banner) << "the floating banner leads";
    EXPECT_EQ((*list)[0].layer, 3);
    EXPECT_EQ((*list)[1].number, *cursor) << "directly above its window";
    EXPECT_EQ((*list)[1].ownerPid, 900);
    EXPECT_EQ((*list)[2].number, 10u);
    // Ordered out and above its window again, where it still stands in the order: shown again;
    // above a window on another Space it goes there, and comes back with it.
    auto order = [&] {
        // Takes all windows, including those on other Spaces or ordered out, so a change of order
        // is seen even when nothing on screen changes.
        std::vector<std::uint32_t> out;
        const auto all = d->windowServer().copyWindowInfo(winlist::All, 0);
        for (const auto &e : *all)
            out.push_back(*e.number);
        return out;
    };
    const auto before = order();
    ov.orderOut(*cursor);
    EXPECT_FALSE(ov.info(*cursor)->visible);
    ASSERT_TRUE(ov.orderAbove(*cursor, 10));
    EXPECT_TRUE(ov.info(*cursor)->visible);
    EXPECT_EQ(order(), before);
    // Window 20 is on Space 2 and Space 1 is shown, so the cursor leaves the screen together with
    // its new neighbour. Ordering it above window 10 again brings back both the Space and the
    // exact earlier order.
    ASSERT_TRUE(ov.orderAbove(*cursor, 20));
    auto onScreen = d->windowServer().copyWindowInfo(winlist::OnScreenOnly, 0);
    EXPECT_TRUE(std::none_of(onScreen->begin(), onScreen->end(),
                             [&](const auto &e) { return e.number == *cursor; }));
    ASSERT_TRUE(ov.orderAbove(*cursor, 10));
    EXPECT_EQ(order(), before);
    list = d->windowServer().copyWindowInfo(winlist::OnScreenOnly, 0);
    ASSERT_GE(list->size(), 3u);
    EXPECT_EQ((*list)[1].number, *cursor);

    // Clicks pass through the cursor to the button below.
    d->user(json::parse(R"([{"kind":"click","at":[20,12]}])"));
    // The point 20, 12 lies in the cursor's frame, which is 46 by 15, and in the button's, which
    // starts at 10, 10. The press must reach the button.
    EXPECT_EQ(d->attribute("b", "title"), "gedrückt");

    bool faded = false;
    // Half of the 0.25 s gives half the way from 1 to 0, so the alpha is 0.5 and the callback has
    // not come. The 0.2 s run further down goes past the end, and only then is the fade reported
    // as done.
    ov.fadeAlpha(*cursor, 0, 0.25, [&] { faded = true; });
    loop.sched.runFor(0.125);
    EXPECT_NEAR(ov.info(*cursor)->alpha, 0.5, 1e-9);
    EXPECT_FALSE(faded);
    auto state = d->state();
    ASSERT_EQ(state["overlays"].size(), 2u);
    // Index 1 is the cursor, because the banner in front of it is listed first. The state names
    // the window it was ordered above and the size of its content, which a later step can compare
    // without reading pixels.
    json cur = state["overlays"][1];
    EXPECT_EQ(cur["id"], *cursor);
    EXPECT_EQ(cur["above"], 10);
    EXPECT_EQ(cur["level"], 0);
    EXPECT_EQ(cur["contentSize"], json::array({46, 15}));
    EXPECT_NEAR(cur["alpha"].get<double>(), 0.5, 1e-9);
    loop.sched.runFor(0.2);
    EXPECT_TRUE(faded);
    EXPECT_EQ(ov.info(*cursor)->alpha, 0);

    // A fade cut short by setAlpha never completes.
    faded = false;
    // setAlpha ends the running fade and its callback is dropped, not called early. Code that
    // waits for a fade to finish must not count on the callback if anything else sets the alpha.
    ov.fadeAlpha(*cursor, 0, 0.25, [&] { faded = true; });
    ov.setAlpha(*cursor, 1);
    loop.sched.runFor(1);
    EXPECT_FALSE(faded);

    // The banner stays on every Space, the cursor on its window's.
    d->user(json::parse(R"([{"kind":"space","to":2}])"));
    // Space 2 is now shown. The banner was created with the flag for all Spaces; the cursor goes
    // with window 10, which stays behind on Space 1.
    EXPECT_TRUE(ov.info(*banner)->visible);
    EXPECT_FALSE(ov.info(*cursor)->visible);

    auto png = std::filesystem::temp_directory_path() / "tarn-sim-overlay.png";
    // Returns a message on failure and nothing on success, so false is the good result here, and
    // true is expected for the banner, which never got any content.
    ASSERT_FALSE(d->overlayPng(*cursor, png.string()));
    png_image read{};
    read.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&read, png.c_str()));
    EXPECT_EQ(read.width, 46u);
    EXPECT_EQ(read.height, 15u);
    // The format has to be set between the two read calls: PNG_IMAGE_SIZE works out the buffer
    // from it, and with RGBA it gives 46 * 15 * 4 = 2760 bytes, the same as the picture.
    read.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(read));
    ASSERT_TRUE(png_image_finish_read(&read, nullptr, pixels.data(), 0, nullptr));
    EXPECT_EQ(pixels, img.rgba);
    EXPECT_TRUE(d->overlayPng(*banner, png.string())) << "no content yet";
    // After closing, the number no longer leads to an overlay, and the state keeps only the
    // banner.
    ov.close(*cursor);
    EXPECT_FALSE(ov.info(*cursor));
    EXPECT_EQ(d->state()["overlays"].size(), 1u);
}

// --- the user's hands ---

TEST(SimUser, HeldKeysDragsGesturesAndWaitsOnTheDesktopClock) {
    VirtualLoop loop;
    auto d = makeDesktop(loop, R"({"layout":"com.apple.keylayout.US","apps":[{"pid":1,"active":true,
      "windows":[{"frame":[0,0,600,400],"ax":{"children":[
        {"id":"field","role":"AXTextField","value":"","focused":true,"frame":[10,10,200,24]},
        {"id":"file","role":"AXStaticText","value":"a.txt","frame":[10,100,80,20]},
        {"id":"folder","role":"AXGroup","frame":[300,100,200,200]}]}}]}]})");
    ASSERT_TRUE(d);
    std::vector<Event> seen;
    // All bits of the mask are set, so the monitor gets every type of event, including the
    // modifier changes and the gesture counted below.
    d->events().addGlobalMonitor(~std::uint64_t{0}, [&](const Event &e) { seen.push_back(e); });
    double t0 = loop.sched.now();
    // The events are played in order. Those before the wait take effect during the call; the wait
    // puts the rest on the clock, so the call returns while "b" is still held down.
    auto err = d->user(json::parse(R"([
      {"kind":"keyDown","key":"shift"},
      {"kind":"keyDown","key":"a"},{"kind":"keyUp","key":"a"},
      {"kind":"keyUp","key":"shift"},
      {"kind":"keyDown","key":"b","repeat":true},{"kind":"wait","ms":6000},{"kind":"keyUp","key":"b"},
      {"kind":"keyDown","key":"alt"},
      {"kind":"drag","from":[20,110],"to":[400,200],"steps":4},
      {"kind":"keyUp","key":"alt"},
      {"kind":"gesture","type":"swipe","at":[100,100]},
      {"kind":"key","keys":"cmd"}])"));
    ASSERT_FALSE(err) << *err;
    EXPECT_EQ(d->attribute("field", "value"), "Ab") << "the rest waits for the clock";
    loop.sched.runUntilIdle();
    EXPECT_NEAR(loop.sched.now() - t0, 6.0, 0.1);
    // Held 6 s: the first repeat after 0.375 s, then one every 90 ms.
    auto value = d->attribute("field", "value").get<std::string>();
    // Of the 6 s held, 5.625 remain after the first repeat, enough for 62 more at 90 ms. With the
    // press itself and the first repeat that makes 64 times "b". The leading "A" comes from Shift,
    // which was released before.
    EXPECT_EQ(value, "A" + std::string(1 + 1 + static_cast<int>((6.0 - 0.375) / 0.09), 'b'));

    int repeats = 0, flagsChanged = 0, gestures = 0;
    for (auto &e : seen) {
        // The source state is what tells the user's input from posted input, so every event has to
        // carry it, the automatic repeats included.
        EXPECT_EQ(e.field(evfield::EventSourceStateID), 1) << "marked as the user's";
        EXPECT_EQ(e.field(evfield::EventSourceUserData), 0);
        repeats += e.field(evfield::KeyboardEventAutorepeat) == 1;
        flagsChanged += e.type == EventType::FlagsChanged;
        gestures += e.type == EventType::Swipe;
    }
    // The 64 letters include the first press, which is no repeat, so about 63 are expected; the
    // limit leaves room.
    EXPECT_GT(repeats, 50);
    EXPECT_EQ(flagsChanged, 6) << "shift, alt and a bare cmd press, each down and up";
    EXPECT_EQ(gestures, 1);
    ASSERT_FALSE(seen.empty());
    EXPECT_NEAR(seen.back().timestamp - t0, 6.0, 0.1);

    // The loop keeps the last drag entry. The drag starts at 20, 110 inside the file's frame and
    // ends at 400, 200 inside the folder's, and the log names the two elements and not only the
    // points. Option is in the flags because alt goes up only after the drop.
    json drag;
    for (auto &e : d->log())
        if (e["kind"] == "drag") drag = e;
    EXPECT_EQ(drag["source"], "file");
    EXPECT_EQ(drag["target"], "folder");
    EXPECT_EQ(drag["flags"], evflag::Option) << "held while dropping";

    // Held keys are pressed one at a time, so a combination is refused here although "key" accepts
    // one. The message begins with the event's place in the list.
    EXPECT_EQ(*d->user(json::parse(R"([{"kind":"keyDown","key":"cmd+a"}])")),
              "events[0]: unknown key \"cmd+a\"");
    EXPECT_EQ(*d->user(json::parse(R"([{"kind":"wait"}])")),
              "events[0]: expected \"ms\": a duration");
}

// --- pasteboard, clicks, Return and sheets ---

TEST(SimEffects, PasteboardRefusalClicksReturnAndSheets) {
    // The window holds closed things that clicks have to open, a chat field and two sheets. Closed
    // items have ids too, so they can be named as targets before they appear.
    VirtualLoop loop;
    auto d = makeDesktop(
        loop, R"({"pasteboardRefusesWrites":true,"pasteboard":[{"public.utf8-plain-text":"alt"}],
      "apps":[{"pid":1,"active":true,"windows":[
        {"id":10,"frame":[0,0,600,400],"ax":{"children":[
          {"id":"file","role":"AXStaticText","value":"Bericht.pdf","frame":[10,100,100,20],
           "onRightClick":{"open":["context"]},"onDoubleClick":{"open":["viewer"]}},
          {"id":"context","role":"AXMenu","open":false},
          {"id":"chat","role":"AXTextField","value":"","focused":true,"frame":[10,300,300,24],
           "onReturn":{"sendTo":"transcript"}},
          {"id":"transcript","role":"AXStaticText","value":""},
          {"id":"sheet","role":"AXSheet","closesOnPress":true,"children":[
            {"id":"ok","role":"AXButton","title":"OK","onPress":{"set":{}}}]},
          {"id":"sticky","role":"AXSheet","children":[
            {"id":"check","role":"AXButton","title":"Prüfen","onPress":{"set":{}}}]}]}},
        {"id":11,"open":false,"ax":{"id":"viewer","title":"Bericht.pdf"}}]}]})");
    ASSERT_TRUE(d);
    // Both ways of writing report the refusal, and the old text stays, in the pasteboard itself
    // and in the state. A refused write must not have cleared it first.
    EXPECT_FALSE(d->pasteboard().setString("neu"));
    EXPECT_FALSE(d->pasteboard().writeItems({PasteboardItem{{{kPlainTextType, "neu"}}}}));
    EXPECT_EQ(d->pasteboard().string(), "alt");
    EXPECT_EQ(d->state()["pasteboard"][0][kPlainTextType], "alt");

    d->user(json::parse(R"([{"kind":"click","at":[20,110],"button":"right"}])"));
    EXPECT_EQ(d->attribute("context", "role"), "AXMenu");
    EXPECT_NE(d->element("context"), Element());
    auto &ax = d->accessibility();
    // Goes to the clicked item's parent and looks for the menu among its children. This is how a
    // client would notice the menu, without knowing the scene's ids.
    auto kids = ax.copyAttribute(d->element("file"), "AXParent");
    auto listed = ax.copyAttribute(*kids.element(), "AXChildren");
    EXPECT_NE(
        std::find(listed.elements()->begin(), listed.elements()->end(), d->element("context")),
        listed.elements()->end())
        << "the context menu is open";
    auto windows = [&] {
        return ax.copyAttribute(ax.application(1), "AXWindows").elements()->size();
    };
    // The viewer is in the scene but closed, so the app lists one window. The double click makes
    // it two.
    EXPECT_EQ(windows(), 1u);
    d->user(json::parse(R"([{"kind":"click","at":[20,110],"count":2}])"));
    EXPECT_EQ(windows(), 2u) << "the double click opened the item";

    // Return moves the field's text to the transcript and empties the field, so the second message
    // starts fresh. It is added on a new line and does not replace the first.
    d->user(json::parse(R"([{"kind":"type","text":"Hallo"},{"kind":"key","keys":"return"},
                            {"kind":"type","text":"Tschüss"},{"kind":"key","keys":"return"}])"));
    EXPECT_EQ(d->attribute("transcript", "value"), "Hallo\nTschüss");
    EXPECT_EQ(d->attribute("chat", "value"), "");

    // Both buttons have an effect that sets nothing, so only the sheet's "closesOnPress" makes the
    // difference. After the press the closed sheet's id leads to an empty element.
    EXPECT_EQ(ax.performAction(d->element("check"), "AXPress"), axerr::Success);
    EXPECT_TRUE(d->element("sticky")) << "a sheet that stays";
    EXPECT_EQ(ax.performAction(d->element("ok"), "AXPress"), axerr::Success);
    EXPECT_FALSE(d->element("sheet")) << "closed by the press";
}

TEST(SimEffects, ASlowAppPastesTheClipboardAsItIsWhenThePasteLands) {
    VirtualLoop loop;
    auto d = makeDesktop(loop, R"({"pasteboard":[{"public.utf8-plain-text":"vorher"}],"apps":[
      {"pid":1,"name":"Zäh","active":true,"behaviour":{"pasteDelayMs":500},"windows":[
        {"frame":[0,0,600,400],"ax":{"children":[
          {"id":"slow","role":"AXTextField","value":"","focused":true,"frame":[10,10,300,24]}]}}]},
      {"pid":2,"name":"Flink","windows":[
        {"frame":[0,500,600,300],"ax":{"children":[
          {"id":"quick","role":"AXTextField","value":"","focused":true,"frame":[10,510,300,24]}]}}]}]})");
    ASSERT_TRUE(d);
    // Code 9 with Command is the paste shortcut, sent to the app by its pid.
    d->events().postToPid(1, keyDown(9, evflag::Command));
    loop.sched.runFor(0.4);
    EXPECT_EQ(d->attribute("slow", "value"), "") << "not yet read";
    // The clipboard changes 400 ms after the shortcut and the paste lands at 500 ms, so the field
    // gets "nachher", which was not there when the keys were sent. Code that puts the old
    // clipboard back too early would make such an app paste the wrong text.
    d->pasteboard().clearContents();
    d->pasteboard().setString("nachher");
    loop.sched.runFor(0.2);
    EXPECT_EQ(d->attribute("slow", "value"), "nachher") << "the clipboard as it was at landing";

    // Pid 2 has a focused field and no delay, yet the shortcut does nothing, because pid 1 is in
    // front. A whole second passes, so the paste is not just late.
    d->events().postToPid(2, keyDown(9, evflag::Command));
    loop.sched.runFor(1);
    EXPECT_EQ(d->attribute("quick", "value"), "") << "an app behind never pastes";
}

// Every row has one mistake, and the message must give the full path to it. The rows cover an
// unknown key, a word outside the allowed ones, a key code past 127, and references to a pid and
// an element that the scene does not contain.
TEST(SimScene, NewKeysRejectMistakes) {
    VirtualLoop loop;
    struct Case {
        const char *scene, *message;
    } cases[] = {
        {R"({"apps":[{"windows":[{"ax":{"writes":{"AXValue":{"ignor":true}}}}]}]})",
         "apps[0].windows[0].ax.writes.AXValue: unknown key \"ignor\""},
        {R"({"apps":[{"windows":[{"ax":{"selection":"viele"}}]}]})",
         "apps[0].windows[0].ax.selection: expected \"single\" or \"multiple\""},
        {R"({"apps":[{"behaviour":{"comesForward":{"clickMs":1}}}]})",
         "apps[0].behaviour.comesForward: unknown key \"clickMs\""},
        {R"({"layout":{"id":"x","keys":{"200":["a","A"]}}})",
         "layout.keys.200: expected a key code 0–127"},
        {R"({"keyFocus":4})", "keyFocus: unknown pid"},
        {R"({"apps":[{"windows":[{"ax":{"onReturn":{"sendTo":"fehlt"}}}]}]})",
         "apps[0].windows[0].ax.onReturn.sendTo: unknown element \"fehlt\""},
    };
    for (auto &c : cases) {
        // The result is either a desktop or a message. A mistake in the scene must stop the
        // loading altogether and not leave a desktop in which the wrong key is quietly dropped.
        auto r = SimDesktop::fromSceneText(c.scene, loop.sched);
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.scene;
        EXPECT_EQ(std::get<std::string>(r), c.message);
    }
}

} // namespace sim_behaviour_test
