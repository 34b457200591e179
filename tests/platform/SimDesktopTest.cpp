/*
 * Exercises a simulated desktop through its accessibility, event, window and workspace services,
 * then reads back element attributes, the front app and the log. The behaviour tests parse a JSON
 * scene, build a desktop from it and act on elements looked up by the ids the scene gave them. The
 * loop is declared before the desktop because the desktop works on its scheduler and must be
 * destroyed first. Latency is measured on the loop's own clock, and notifications are read only
 * after runUntilIdle. The scene tests load text or files instead and compare the exact message of
 * a refusal.
 */
#include "platform/sim/SimDesktop.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "VirtualLoop.h"

using namespace tarn::platform;
using namespace tarn::platform::sim;
using nlohmann::json;

namespace sim_desktop_test {
// ADD_FAILURE records the failure without leaving the function, so a refused scene still returns a
// null pointer for the caller to check.
std::unique_ptr<SimDesktop> make(VirtualLoop &loop, const json &scene) {
    auto r = SimDesktop::fromScene(scene, loop.sched);
    if (auto *err = std::get_if<std::string>(&r)) {
        ADD_FAILURE() << *err;
        return nullptr;
    }
    // std::get yields an lvalue here, and a unique_ptr cannot be copied, so ownership has to be
    // moved out of the variant.
    return std::move(std::get<std::unique_ptr<SimDesktop>>(r));
}

// App 1 is in front and app 2 behind it, each with a focused text field, so a test can tell typing
// by process from typing by front app. The button b2 works only while its app is in front, and
// window 22 sits on Space 2 to be left out of lists.
json twoApps() {
    return json::parse(R"({
      "apps": [
        {"pid": 1, "name": "Eins", "active": true, "windows": [{"id": 11, "frame": [0, 0, 400, 300],
          "ax": {"id": "w1", "title": "Eins", "children": [
            {"id": "field", "role": "AXTextField", "value": "Hallo", "focused": true, "frame": [10, 40, 200, 24]},
            {"id": "pw", "role": "AXTextField", "subrole": "AXSecureTextField", "value": "geheim", "frame": [10, 80, 200, 24]},
            {"id": "ok", "role": "AXButton", "title": "OK", "frame": [10, 120, 80, 24],
             "onPress": {"set": {"field": {"value": "gedrückt"}}}},
            {"id": "front", "role": "AXButton", "title": "Nur vorn", "frame": [100, 120, 80, 24],
             "onPress": {"set": {"field": {"value": "vorn"}}, "frontOnly": true}},
            {"id": "sheet", "role": "AXSheet", "open": false, "frame": [50, 50, 200, 100]},
            {"id": "open", "role": "AXButton", "title": "Öffnen", "onPress": {"open": ["sheet"]}}]}}]},
        {"pid": 2, "name": "Zwei", "windows": [
          {"id": 21, "frame": [500, 0, 400, 300], "ax": {"id": "w2", "children": [
            {"id": "f2", "role": "AXTextField", "value": "", "focused": true, "frame": [510, 40, 200, 24]},
            {"id": "b2", "role": "AXButton", "title": "Los", "frame": [510, 80, 80, 24],
             "onPress": {"set": {"f2": {"value": "x"}}, "frontOnly": true}}]}},
          {"id": 22, "space": 2, "frame": [0, 0, 300, 300], "ax": {"id": "w22", "title": "Weg"}}]}
      ]})");
}

// The table covers what works while app 1 is in front; the part after it brings app 2 forward and
// repeats a press that was refused.
TEST(SimAccessibility, ReadsPressesTypingAndActivation) {
    VirtualLoop loop;
    auto d = make(loop, twoApps());
    ASSERT_TRUE(d);
    auto &ax = d->accessibility();
    auto &ev = d->events();
    struct Case {
        const char *what;
        std::function<void()> act;
        const char *element;
        const char *key;
        // A braced pair such as {5, 0} becomes a JSON array, the form in which a range's start and
        // length are compared.
        json expected;
    };
    // The rows share one desktop and run in order, each starting from the state the row before
    // left, so they cannot be reordered freely. Carets count UTF-16 units: "Hallo" ends at 5,
    // while "Grüße 😀" ends at 8, six units up to the space and two for the emoji.
    std::vector<Case> cases = {
        {"read value", [] {}, "field", "value", "Hallo"},
        {"read caret at end in UTF-16", [] {}, "field", "selectedRange", {5, 0}},
        {"press runs its action", [&] { ax.performAction(d->element("ok"), "AXPress"); }, "field",
         "value", "gedrückt"},
        {"AXValue write sets caret",
         [&] { ax.setAttribute(d->element("field"), "AXValue", AttrValue("Grüße 😀")); },
         "field",
         "selectedRange",
         {8, 0}},
        {"AXSelectedText inserts at caret",
         [&] {
             // An empty range at 0 moves the caret to the front and selects nothing. Without it
             // the caret would still be at 8 from the row before, and the text would land at the
             // end.
             ax.setAttribute(d->element("field"), "AXSelectedTextRange", AttrValue(Range{0, 0}));
             ax.setAttribute(d->element("field"), "AXSelectedText", AttrValue("> "));
         },
         "field", "value", "> Grüße 😀"},
        {"key with unicode types into focus",
         [&] {
             // The character travels in the unicode field, and the post names pid 2, so it goes to
             // that app's focused field f2 although app 1 is in front.
             auto e = Event::key(nullptr, 0, true);
             e.unicode = u"ä";
             ev.postToPid(2, e);
         },
         "f2", "value", "ä"},
        {"background press refused", [&] { ax.performAction(d->element("b2"), "AXPress"); }, "f2",
         "value", "ä"},
        {"paste to background pid does nothing",
         [&] {
             // f2 must still hold the "ä" typed earlier: the shortcut neither pastes nor types a
             // character into an app that is not in front.
             auto e = Event::key(nullptr, 9, true);
             e.flags = evflag::Command;
             ev.postToPid(2, e);
         },
         "f2", "value", "ä"},
        {"mouse down focuses field under it",
         [&] {
             // The point (20, 90) falls in the frame of pw, x 10 to 210 and y 80 to 104, so the
             // focus has to leave the field that the scene focused.
             ev.post(EventTapLocation::HID,
                     Event::mouse(nullptr, EventType::LeftMouseDown, {20, 90}));
         },
         "pw", "focused", true},
        {"press opens a sheet", [&] { ax.performAction(d->element("open"), "AXPress"); }, "sheet",
         "role", "AXSheet"},
    };
    // EXPECT rather than ASSERT lets the later rows run after a mismatch, and the row's name in
    // the message tells which one it was.
    for (auto &c : cases) {
        c.act();
        EXPECT_EQ(d->attribute(c.element, c.key), c.expected) << c.what;
    }
    // A click into app 2's window brings it to the front; then its front-only button works.
    d->user(json::parse(R"([{"kind":"click","at":[700,200]}])"));
    // The clicked point (700, 200) is inside window 21, x 500 to 900 and y 0 to 300, but outside
    // f2 and b2. The click therefore only changes the front app, and f2 changes through the press
    // below alone.
    EXPECT_EQ(d->frontPid(), 2);
    EXPECT_EQ(ax.performAction(d->element("b2"), "AXPress"), axerr::Success);
    EXPECT_EQ(d->attribute("f2", "value"), "x");
    // Windows on another Space are not listed among the app's windows nor on screen.
    auto wins = ax.copyAttribute(ax.application(2), "AXWindows");
    ASSERT_TRUE(wins.elements());
    // The scene gives app 2 two windows, 21 and 22; only 21 counts here, since 22 is on Space 2.
    EXPECT_EQ(wins.elements()->size(), 1u);
    auto list = d->windowServer().copyWindowInfo(winlist::All, 0);
    ASSERT_TRUE(list);
    for (auto &w : *list) {
        // The list is asked for with All, so window 22 may appear in it; what matters is that it
        // is then marked as off screen.
        if (*w.number == 22) {
            EXPECT_FALSE(*w.onScreen);
        }
    }
}

// The observer is added after the scene made app 1 active, so the one pid it should collect is
// that of the activation below.
TEST(SimAccessibility, ActivationPostsNotificationAndLogs) {
    VirtualLoop loop;
    auto d = make(loop, twoApps());
    std::vector<std::int32_t> seen;
    d->workspace().observe([&](const WorkspaceNotification &n) {
        if (n.kind == WorkspaceNotification::Kind::DidActivateApplication)
            seen.push_back(n.app->pid);
    });
    EXPECT_TRUE(d->workspace().activate(2));
    // The notification is delivered through the scheduler, so the observer's list is complete only
    // once the loop has run dry.
    loop.sched.runUntilIdle();
    EXPECT_EQ(seen, std::vector<std::int32_t>{2});
    EXPECT_EQ(d->workspace().frontmostApplication()->pid, 2);
    auto log = d->log();
    ASSERT_FALSE(log.empty());
    // The newest log entry is the last one.
    EXPECT_EQ(log.back()["kind"], "activate");
}

// Compares the narrow queries, one policy or just the front pid, with the full ones they stand in
// for. The scene holds an app of each policy, a terminated one, and apps with and without a bundle
// id or path.
TEST(SimWorkspace, AppsOfOnePolicyAndTheFrontPidAgreeWithTheFullAnswers) {
    VirtualLoop loop;
    auto d = make(loop, json::parse(R"({"apps":[
        {"pid":1,"name":"Eins","bundleId":"de.beispiel.eins"},
        {"pid":2,"name":"Dienst","policy":"accessory"},
        {"pid":3,"name":"Weg","terminated":true},
        {"pid":4,"name":"Hinten","policy":"prohibited"},
        {"pid":5,"name":"Fünf","path":"/Applications/Fünf.app","active":true}]})"));
    auto &ws = d->workspace();
    // Flattens each app to one string so that a mismatch prints readably; absent fields become "?"
    // or nothing. A bundle id left over from a reused entry would show up as "Fünf|alt.id|..."
    // instead of "Fünf||...".
    auto names = [](const std::vector<RunningApp> &apps) {
        std::vector<std::string> out;
        for (const auto &a : apps)
            out.push_back(a.localizedName.value_or("?") + "|" + a.bundleId.value_or("") + "|" +
                          a.bundlePath.value_or("") + "|" + std::to_string(a.active));
        return out;
    };
    // Written over a longer list from an earlier answer: its entries are reused, the rest go.
    std::vector<RunningApp> into(7, RunningApp{.localizedName = "alt", .bundleId = "alt.id"});
    for (auto policy :
         {ActivationPolicy::Regular, ActivationPolicy::Accessory, ActivationPolicy::Prohibited}) {
        auto all = ws.runningApplications();
        // The full answer filtered by policy is the reference, and since lists are compared, the
        // order has to agree too.
        std::erase_if(all, [policy](const RunningApp &a) { return a.policy != policy; });
        ws.runningApplicationsWithPolicyInto(into, policy);
        EXPECT_EQ(names(into), names(all));
    }
    // The last round left the single prohibited app in the list, so this call has to grow it
    // again. "Weg" stays out because it is terminated, though like "Eins" it names no policy.
    ws.runningApplicationsWithPolicyInto(into, ActivationPolicy::Regular);
    EXPECT_EQ(names(into), (std::vector<std::string>{"Eins|de.beispiel.eins||0",
                                                     "Fünf||/Applications/Fünf.app|1"}));

    EXPECT_EQ(ws.frontmostPid(), 5);
    EXPECT_EQ(ws.frontmostPid(), ws.frontmostApplication()->pid);
    EXPECT_TRUE(ws.terminate(5));
    loop.sched.runUntilIdle();
    // Which app follows the ended one is left open; both queries must only agree, either both
    // empty or with the same pid.
    EXPECT_EQ(ws.frontmostPid().has_value(), ws.frontmostApplication().has_value());
    if (auto front = ws.frontmostApplication()) EXPECT_EQ(ws.frontmostPid(), front->pid);
}

// One scene holds three awkward elements: a group that is its own child, a button with one failing
// attribute, and a stale button.
TEST(SimAccessibility, ErrorsStaleAndSelfCycles) {
    VirtualLoop loop;
    auto d =
        make(loop, json::parse(R"({"apps":[{"pid":7,"windows":[{"id":1,"ax":{"id":"w","children":[
        {"id":"loop","role":"AXGroup","children":[{"ref":"loop"}]},
        {"id":"bad","role":"AXButton","errors":{"AXTitle":-25204}},
        {"id":"old","role":"AXButton","stale":true}]}}]}]})"));
    auto &ax = d->accessibility();
    auto kids = ax.copyAttribute(d->element("loop"), "AXChildren");
    ASSERT_TRUE(kids.elements());
    // The child reached through the reference compares equal to the group itself, which is how a
    // tree walk can notice the cycle.
    EXPECT_EQ(kids.elements()->front(), d->element("loop"));
    EXPECT_EQ(ax.copyAttribute(d->element("bad"), "AXTitle").errorCode(), axerr::CannotComplete);
    // A failing attribute takes up its own slot with its error, in the order asked for, and does
    // not fail the whole call.
    auto many = ax.copyMultiple(d->element("bad"), {"AXRole", "AXTitle"});
    ASSERT_TRUE(many.has_value());
    EXPECT_EQ(*(*many)[0].string(), "AXButton");
    EXPECT_EQ((*many)[1].errorCode(), axerr::CannotComplete);
    // A stale element can still be looked up by its id; it is reading from it that fails.
    EXPECT_EQ(ax.copyAttribute(d->element("old"), "AXRole").errorCode(), axerr::InvalidUIElement);
    // The scene gives w no subrole, and asking for it answers NoValue.
    EXPECT_EQ(ax.copyAttribute(d->element("w"), "AXSubrole").errorCode(), axerr::NoValue);
}

TEST(SimAccessibility, LatencyUnderVirtualTime) {
    VirtualLoop loop;
    auto d = make(loop, json::parse(R"({"apps":[
        {"pid":1,"behaviour":{"latencyMs":300},"windows":[{"ax":{"id":"slow","title":"S"}}]},
        {"pid":2,"behaviour":{"responds":false},"windows":[{"ax":{"id":"dead","title":"D"}}]}]})"));
    auto &ax = d->accessibility();
    double t0 = loop.sched.now();
    EXPECT_EQ(*ax.copyAttribute(d->element("slow"), "AXTitle").string(), "S");
    // The read itself moves the loop's clock on by the app's 300 ms; the tolerance only covers
    // floating-point rounding.
    EXPECT_NEAR(loop.sched.now() - t0, 0.3, 1e-9);
    Element quick = d->element("slow");
    // With 0.25 s allowed and 0.3 s needed, the call gives up at the timeout and does not use up
    // the full latency.
    ax.setMessagingTimeout(quick, 0.25);
    t0 = loop.sched.now();
    EXPECT_EQ(ax.copyAttribute(quick, "AXTitle").errorCode(), axerr::CannotComplete);
    EXPECT_NEAR(loop.sched.now() - t0, 0.25, 1e-9);
    Element sys = ax.systemWide();
    // A timeout set on the system-wide element holds for elements without one of their own, so
    // reading from the app that never responds ends after 1 s.
    ax.setMessagingTimeout(sys, 1.0);
    t0 = loop.sched.now();
    EXPECT_EQ(ax.copyAttribute(d->element("dead"), "AXTitle").errorCode(), axerr::CannotComplete);
    EXPECT_NEAR(loop.sched.now() - t0, 1.0, 1e-9);
}

// Places are written as a path with indices from 0, so the fourth child in the third app is
// apps[2]...children[3]. A wrong key at the top level has no path and is placed at "scene".
TEST(SimScene, ErrorsNameKeyAndPlace) {
    VirtualLoop loop;
    struct Case {
        const char *scene;
        const char *message;
    };
    Case cases[] = {
        {R"({"apps":[{},{},{"windows":[{"ax":{"children":[{},{},{},{"titel":"x"}]}}]}]})",
         "apps[2].windows[0].ax.children[3]: unknown key \"titel\""},
        {R"({"apps":[{"pid":"eins"}]})", "apps[0].pid: expected an integer, got string"},
        {R"({"apps":[{"windows":[{"frame":[1,2,3]}]}]})",
         "apps[0].windows[0].frame: expected an array of 4 numbers, got an array of 3"},
        {R"({"apps":[{"windows":[{"ax":{"children":[{"role":"AXButton","onPress":{"open":["nichts"]}}]}}]}]})",
         "apps[0].windows[0].ax.children[0].onPress.open: unknown element \"nichts\""},
        {R"({"apps":[{"focused":"fehlt"}]})", "apps[0].focused: unknown element \"fehlt\""},
        {R"({"pointr":[1,2]})", "scene: unknown key \"pointr\""},
    };
    for (auto &c : cases) {
        auto r = SimDesktop::fromSceneText(c.scene, loop.sched);
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.scene;
        EXPECT_EQ(std::get<std::string>(r), c.message);
    }
}

TEST(SimScene, BuiltInSceneLoadsAndRoundTrips) {
    VirtualLoop loop;
    auto r = SimDesktop::fromSceneText(SimDesktop::builtInScene(), loop.sched);
    // The streamed std::get is evaluated only when the assertion fails, so it does not throw while
    // the variant holds a desktop.
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SimDesktop>>(r)) << std::get<std::string>(r);
    // d refers to the desktop owned by r, so r must stay untouched while d is in use.
    auto &d = *std::get<std::unique_ptr<SimDesktop>>(r);
    EXPECT_EQ(d.frontPid(), 101);
    auto state = d.state();
    EXPECT_EQ(state["front"], 101);
    // The Dock's bar is readable through its application element.
    auto &ax = d.accessibility();
    auto kids = ax.copyAttribute(ax.application(50), "AXChildren");
    ASSERT_TRUE(kids.elements());
    ASSERT_EQ(kids.elements()->size(), 1u);
    EXPECT_EQ(*ax.copyAttribute(kids.elements()->front(), "AXRole").string(), "AXList");
    // A menu shortcut runs its item.
    auto e = Event::key(nullptr, 1, true);
    e.flags = evflag::Command;
    e.unicode = u"s";
    d.events().post(EventTapLocation::HID, e);
    EXPECT_EQ(d.attribute("textedit.window", "title"), "Einkaufsliste.txt — gesichert");
}

TEST(SimScene, DeepScenesAndFilesThatAreNoScenesEndTheStartWithAMessage) {
    VirtualLoop loop;
    // Elements inside elements, far deeper than the reader's bound.
    auto deep = [](int levels) {
        // Each round opens an object and an array. With 200 rounds that makes 400 levels, plus 5
        // around them and 1 for the innermost {}, so 406 and under the bound of 512; 8000 rounds
        // go far past it.
        std::string s = R"({"apps":[{"windows":[{"ax":)";
        for (int i = 0; i < levels; ++i)
            s += R"({"children":[)";
        s += "{}";
        for (int i = 0; i < levels; ++i)
            s += "]}";
        return s + "}]}]}";
    };
    auto r = SimDesktop::fromSceneText(deep(8000), loop.sched);
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    EXPECT_EQ(std::get<std::string>(r), "scene: nested deeper than 512 levels");
    // Within the bound the same shape loads.
    r = SimDesktop::fromSceneText(deep(200), loop.sched);
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SimDesktop>>(r)) << std::get<std::string>(r);

    char tmpl[] = "/tmp/sim-scene-XXXXXX";
    // mkdtemp writes the final name over the X's, so tmpl has to be a writable array.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    // Opening a fifo for reading normally blocks until a writer comes, and /dev/zero never ends,
    // so both must be refused by their file type before anything is read.
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", (dir + "/null").c_str()), 0);
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(dir + "/tief.json") << deep(8000);
    // A comma too many on the third line, after a word with a two-byte letter: the column
    // counts characters.
    std::ofstream(dir + "/komma.json") << "{\n  \"apps\": [\n    {\"name\": \"Größe\"},]\n}\n";
    // The text is 10 characters long, so its end is reported at column 11.
    std::ofstream(dir + "/kurz.json") << "{\"apps\": [";
    // In komma.json the stray bracket is the 23rd character of its line but the 25th byte, as "ö"
    // and "ß" take two bytes each. The file "fehlt" is deliberately never created.
    struct Case {
        std::string file, message;
    } cases[] = {
        {"fifo", "not a regular file"},
        {"null", "not a regular file"},
        {"fehlt", "cannot be read"},
        {"tief.json", "scene: nested deeper than 512 levels"},
        {"komma.json", "not valid JSON at line 3, column 23: syntax error while parsing value - "
                       "unexpected ']'; expected '[', '{', or a literal"},
        {"kurz.json", "not valid JSON at line 1, column 11: syntax error while parsing value - "
                      "unexpected end of input; expected '[', '{', or a literal"},
    };
    for (const auto &c : cases) {
        const std::string path = dir + "/" + c.file;
        ::setenv("TARN_SIM_SCENE", path.c_str(), 1);
        auto made = SimDesktop::fromEnvironment(loop.sched); // returns: nothing blocks
        ASSERT_TRUE(std::holds_alternative<std::string>(made)) << c.file;
        // An error from a file is prefixed with the path, so the user learns which scene was
        // meant.
        EXPECT_EQ(std::get<std::string>(made), path + ": " + c.message);
    }
    ::unsetenv("TARN_SIM_SCENE");
    // remove_all deletes the symbolic link itself and does not follow it to the device.
    std::filesystem::remove_all(dir);
}

} // namespace sim_desktop_test
