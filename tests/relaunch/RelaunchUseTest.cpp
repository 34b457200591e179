// A hidden app relaunched with accessibility, and the user's own use of it: the app coming
// forward by itself is no use and it is hidden again, while an app the user has clicked and typed
// into stays where his input goes. The user's clicks and keys are played through the desktop at
// several moments after the launch, with the app slow to show itself or its content; the fields,
// the front app and the hidden apps are read back.

#include "RelaunchDesk.h"
#include "helper/spine/Control.h"
#include "helper/spine/Events.h"

using namespace tarn;
using nlohmann::json;
using test::kNotes;

namespace relaunch_use_test {

struct Timing {
    int showsAfterMs;       // the relaunched app shows itself this long after its launch
    int contentDelayMs = 0; // its content comes this long after its launch
    int latencyMs = 0;      // each accessibility call to it takes this long
    bool deep = false;      // its field lies deeper than the content probe reads
};

// The user's front app, the hidden CEF app, and a third app the user may switch to; each field
// is named so that where the user's typing went can be read back.
json sceneWith(const Timing &t) {
    json sc = test::relaunchScene();
    sc["apps"][0]["windows"][0]["ax"]["children"] = {{{"role", "AXTextArea"},
                                                      {"id", "vorn"},
                                                      {"value", ""},
                                                      {"focused", true},
                                                      {"frame", {10, 40, 380, 250}}}};
    sc["apps"][1]["hidden"] = true;
    sc["apps"].push_back(json::parse(R"J({
      "pid": 300, "name": "Dritte", "bundleId": "com.example.dritte",
      "windows": [{"id": 3000, "frame": [0, 400, 400, 300], "ax": {"title": "Dritte",
        "children": [{"role": "AXTextArea", "id": "dritte", "value": "", "focused": true,
                      "frame": [10, 440, 380, 250]}]}}]})J"));
    json behaviour = {{"tree", "flag"}, {"showsAfterMs", t.showsAfterMs}};
    if (t.contentDelayMs) behaviour["contentDelayMs"] = t.contentDelayMs;
    if (t.latencyMs) behaviour["latencyMs"] = t.latencyMs;
    json field = {{"role", "AXTextArea"},
                  {"id", "neu"},
                  {"value", ""},
                  {"focused", true},
                  {"frame", {510, 240, 580, 340}}};
    for (int i = 0; t.deep && i < 32; ++i)
        field = {{"role", "AXGroup"}, {"children", {field}}};
    sc["installed"] = {{{"path", kNotes},
                        {"bundleId", "com.example.notizen"},
                        {"name", "Notizen"},
                        {"frameworks", {"Chromium Embedded Framework.framework"}},
                        {"app",
                         {{"behaviour", behaviour},
                          {"windows",
                           {{{"frame", {500, 200, 600, 400}},
                             {"ax", {{"title", "Einkauf"}, {"children", {field}}}}}}}}}}};
    return sc;
}

// A silent relaunch under way: the moment the new process was asked for, and the user's input
// played at given times after it.
struct Road {
    explicit Road(const Timing &t) : Road(sceneWith(t)) {}
    explicit Road(const json &scene) : s(scene.dump()) {
        // As in the running helper: the user's input and the apps' activations are watched.
        s.ctx().control().start();
        s.sched.runFor(61);
        slot = s.start("open_app", test::relaunchArgs());
        auto launched = [&] {
            for (const auto &e : s.sim->log())
                if (e.value("kind", "") == "launch") return true;
            return false;
        };
        EXPECT_TRUE(s.sched.runUntil(launched, 30));
        t0 = s.sched.now();
    }
    void at(double t, const json &events) {
        if (t0 + t > s.sched.now()) s.sched.runFor(t0 + t - s.sched.now());
        auto err = s.sim->user(events);
        ASSERT_FALSE(err) << *err;
    }
    void answered() {
        ASSERT_TRUE(s.sched.runUntil([&] { return slot->has_value(); }, 60));
        s.sched.runFor(1);
    }
    std::string field(const char *id) {
        auto v = s.sim->attribute(id, "value");
        return v.is_string() ? v.get<std::string>() : v.dump();
    }
    json notes() {
        auto now = test::runningApps(s.sim->state(), "com.example.notizen");
        EXPECT_EQ(now.size(), 1u);
        return now.empty() ? json::object() : now[0];
    }
    test::Spine s;
    std::shared_ptr<std::optional<helper::ToolResult>> slot;
    double t0 = 0;
};

const json clickThird = {{{"kind", "click"}, {"at", {200, 550}}}};
const json clickNotes = {{{"kind", "click"}, {"at", {800, 400}}}};
json typing(const std::string &text) {
    return {{{"kind", "type"}, {"text", text}}};
}

// The user had hidden the app and turns to a third app right after the relaunch; the app then
// shows itself, taking the front. It is hidden again, and his typing goes into the third app.
TEST(RelaunchUse, AnAppThatShowsItselfIsNoUseAndIsHiddenAgain) {
    struct Case {
        const char *what;
        Timing timing;
    } cases[] = {
        {"shows itself at 0.5 s", {500}},
        {"shows itself at 1.5 s", {1500}},
        {"shows itself at 2.5 s", {2500}},
        {"shows itself at 1.5 s, its content still awaited", {1500, 4000}},
        {"a slow app, shows itself at 1.5 s", {1500, 0, 300}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Road r(c.timing);
        r.at(0.3, clickThird);
        r.at(c.timing.showsAfterMs / 1000.0 + 0.8, typing("kkk"));
        r.answered();
        EXPECT_FALSE((*r.slot)->isError) << (*r.slot)->firstText();
        json notes = r.notes();
        EXPECT_NE(notes.value("pid", 200), 200);
        EXPECT_TRUE(test::carriesSwitch(notes));
        EXPECT_EQ(notes.value("hidden", false), true) << "hidden as the user had it";
        EXPECT_EQ(r.s.sim->frontPid(), 300);
        EXPECT_EQ(r.field("dritte"), "kkk");
        EXPECT_EQ(r.field("neu"), "");
        EXPECT_EQ(r.field("vorn"), "");
    }
}

// The content wait runs its full 10 s; the app shows itself at 4 s. An app the user has clicked
// and typed into since stays shown at the restore, and his next text goes on into it.
TEST(RelaunchUse, AnAppTheUserWorksInStaysShownAtTheRestore) {
    struct Input {
        double at;
        json events;
    };
    struct Case {
        const char *what;
        std::vector<Input> input;
        std::string typed; // what the user typed into the app before the answer
    } cases[] = {
        {"clicked and typed at 5 s and 9 s",
         {{5.0, clickNotes}, {5.1, typing("abc")}, {9.0, typing("def")}},
         "abcdef"},
        {"clicked and typed at 4.3 s", {{4.3, clickNotes}, {4.4, typing("abc")}}, "abc"},
        {"clicked just before the restore", {{9.8, clickNotes}, {9.9, typing("abc")}}, "abc"},
        {"not used", {}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Road r({.showsAfterMs = 4000, .deep = true});
        for (const auto &in : c.input)
            r.at(in.at, in.events);
        r.answered();
        EXPECT_FALSE((*r.slot)->isError);
        EXPECT_GE(r.s.sched.now() - r.t0, 10.0) << "the content wait ran its course";
        const bool used = !c.input.empty();
        json notes = r.notes();
        EXPECT_TRUE(test::carriesSwitch(notes));
        EXPECT_EQ(notes.value("hidden", false), !used);
        EXPECT_EQ(r.s.sim->frontPid(), used ? notes.value("pid", 0) : 100);
        // The user goes on typing after the answer.
        r.at(r.s.sched.now() - r.t0, typing("ghi"));
        r.s.sched.runFor(1);
        EXPECT_EQ(r.field("neu"), used ? c.typed + "ghi" : "");
        EXPECT_EQ(r.field("vorn"), used ? "" : "ghi");
        EXPECT_EQ(r.field("dritte"), "");
    }
}

// Within the 3 s after the launch the app shows itself and is hidden again; the user then brings
// it forward himself, by its Dock icon or the app switcher, and types 0.35 s later. His choice
// stands: the re-hide leaves it shown and his text goes into it.
TEST(RelaunchUse, AnAppTheUserBringsForwardHimselfWithinTheReHideStaysHis) {
    for (const char *kind : {"dock", "switcher"}) {
        SCOPED_TRACE(kind);
        Timing timing{500};
        json sc = sceneWith(timing);
        sc["dock"] = {{"pid", 90}, {"bars", {{400, 913, 712, 69}}}};
        Road r(sc);
        r.at(0.9, json::array());
        json notes = r.notes();
        ASSERT_TRUE(notes.value("hidden", false)) << "hidden again after it showed itself";
        const std::int32_t pid = notes.value("pid", 0);
        r.at(1.0, json::array({{{"kind", kind}, {"pid", pid}}}));
        r.at(1.35, typing("abc"));
        r.answered();
        r.s.sched.runFor(3);
        notes = r.notes();
        EXPECT_FALSE(notes.value("hidden", true));
        EXPECT_EQ(r.s.sim->frontPid(), pid);
        EXPECT_EQ(r.field("neu"), "abc");
        EXPECT_EQ(r.field("vorn"), "");
    }
}

// The app shows itself at 4 s and stays in front; at 5 s the user works in it with one kind of
// input only. Each kind into the app keeps it shown at the restore; keys count for the front app
// wherever the pointer is; the helper's own key into it and the user's input elsewhere do not.
TEST(RelaunchUse, EachKindOfTheUsersInputIntoTheAppKeepsItShown) {
    struct Case {
        const char *what;
        json events;
        bool own = false; // the helper posts a key into the app instead
        bool used = true;
    };
    const Case cases[] = {
        {"keys, the pointer over the third app",
         {{{"kind", "mouseMove"}, {"at", {200, 550}}}, {{"kind", "type"}, {"text", "k"}}}},
        {"a left click", clickNotes},
        {"a right click", {{{"kind", "click"}, {"at", {800, 400}}, {"button", "right"}}}},
        {"a click of another button",
         {{{"kind", "click"}, {"at", {800, 400}}, {"button", "other"}}}},
        {"a scroll over it", {{{"kind", "scroll"}, {"at", {800, 400}}, {"dy", -2}}}},
        {"the helper's own key", json::array(), true, false},
        {"a scroll over the third app",
         {{{"kind", "scroll"}, {"at", {200, 550}}, {"dy", -2}}},
         false,
         false},
        {"nothing", json::array(), false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Road r({.showsAfterMs = 4000, .deep = true});
        r.at(5.0, c.events);
        if (c.own) {
            auto key = platform::Event::key(nullptr, 40, true);
            key.setField(platform::evfield::EventSourceUserData, helper::helperEventMarker);
            r.s.ctx().desktop().events->post(platform::EventTapLocation::HID, key);
        }
        r.answered();
        json notes = r.notes();
        EXPECT_EQ(notes.value("hidden", false), !c.used);
        EXPECT_EQ(r.s.sim->frontPid(), c.used ? notes.value("pid", 0) : 100);
    }
}

} // namespace relaunch_use_test
