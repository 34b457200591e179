// Where the agent's background step and the user's own hands meet in time: the user clicks
// another field or types while keys are still going out, takes the app over before his focus
// is given back, or the target pulls itself forward (out of hiding, or onto another Space).
// Each case reads the desktop back: every field involved, the focus, the front app, hidden
// apps, the Space and the event log.

#include "BgDesk.h"

#include "helper/spine/Sessions.h"

#include <gtest/gtest.h>

using namespace tarn;
using namespace tarn::test;
using nlohmann::json;

namespace user_races_test {

// The user types in Notizen (Space 1). Formular lies behind it: the agent's field "name" takes
// only keys, the user's focus is on "city" with a selection; "street" and the password field
// "pin" (a password field by its role alone) lie beside them.
const std::string kScene = whileUserTypes("", R"(
    {"pid": 30, "name": "Formular", "path": "/Applications/Formular.app", "windows": [
      {"id": 300, "frame": [620, 40, 600, 400], "ax": {"title": "Anmeldung", "children": [
        {"id": "name", "role": "AXTextField", "value": "Frau ", "selectedRange": [5, 0],
         "frame": [640, 60, 400, 24], "settable": ["AXFocused", "AXSelectedTextRange", "AXValue"]},
        {"id": "city", "role": "AXTextField", "value": "Bremen", "selectedRange": [1, 2],
         "focused": true, "frame": [640, 100, 400, 24]},
        {"id": "street", "role": "AXTextField", "value": "Hauptstraße", "selectedRange": [4, 0],
         "frame": [640, 140, 400, 24]},
        {"id": "pin", "role": "AXSecureTextField", "value": "", "frame": [640, 180, 400, 24]}]}}]},
    {"pid": 40, "name": "Kasse", "path": "/Applications/Kasse.app", "hidden": true,
     "behaviour": {"comesForward": {"pressMs": 100}}, "windows": [
      {"id": 400, "frame": [0, 460, 600, 300], "ax": {"title": "Kasse", "children": [
        {"id": "k.status", "role": "AXStaticText", "value": ""},
        {"role": "AXButton", "title": "Aktualisieren", "frame": [20, 480, 120, 24],
         "onPress": {"set": {"k.status": {"value": "aktualisiert"}}}}]}}]},
    {"pid": 60, "name": "Kladde", "path": "/Applications/Kladde.app", "windows": [
      {"id": 600, "frame": [620, 460, 600, 200], "ax": {"title": "Kladde", "children": [
        {"id": "v.field", "role": "AXTextField", "value": "", "selectedRange": [0, 0],
         "focused": true, "frame": [640, 480, 400, 24]}]}}]},
    {"pid": 50, "name": "Fern", "path": "/Applications/Fern.app",
     "behaviour": {"comesForward": {"pressMs": 100}}, "windows": [
      {"id": 500, "space": 2, "frame": [0, 40, 600, 400], "ax": {"title": "Fern", "children": [
        {"id": "f.status", "role": "AXStaticText", "value": ""},
        {"role": "AXButton", "title": "Aktualisieren", "frame": [20, 60, 120, 24],
         "onPress": {"set": {"f.status": {"value": "aktualisiert"}}}}]}}]})");

// 64 UTF-16 units: four chunks of posted keys, 8 ms apart.
const std::string kLong =
    std::string(16, 'a') + std::string(16, 'b') + std::string(16, 'c') + std::string(16, 'd');

struct RaceDesk {
    OperateDesk d;
    std::shared_ptr<helper::Sessions::Run> run = d.s.tools->context().sessions().run("r");
    explicit RaceDesk(const std::string &scene) : d(scene) {}

    // The agent clicked into "name" and left its caret at the end.
    void clickedName() {
        run->fields[30] = d.s.sim->element("name");
        run->marks[30] = core::FieldMark(std::string("Frau "), 5, 0);
    }
    helper::ToolResult type(const std::string &text) {
        return d.call("type", {{"text", text},
                               {"app", "Formular"},
                               {"_mode", "background"},
                               {"_run", "r"},
                               {"_agent", "Agent"},
                               {"_allowedApps", {"Notizen", "Formular"}}});
    }
    bool hidden(std::int32_t pid) { return d.s.sim->workspace().application(pid)->hidden; }
    // The user's hands, `after` seconds from now.
    void userLater(double after, json events) {
        d.s.sched.after(after, [this, events] { ASSERT_FALSE(d.s.sim->user(events)); });
    }
    void appLater(double after, json scene) {
        d.s.sched.after(after, [this, scene] { ASSERT_FALSE(d.s.sim->apply(scene)); });
    }
    std::string value(const char *id) { return d.value(id).get<std::string>(); }
    json attr(const char *id, const char *key) { return d.s.sim->attribute(id, key); }
    std::string focusedIn(std::int32_t pid) {
        auto &ax = d.s.sim->accessibility();
        auto v = ax.copyAttribute(ax.application(pid), "AXFocusedUIElement");
        for (const char *id : {"name", "city", "street", "pin", "mine"})
            if (v.element() && *v.element() == d.s.sim->element(id)) return id;
        return "";
    }
    // The agent's keys that reached the app, as text.
    std::string postedText() {
        std::string out;
        for (const auto &p : d.posts())
            if (p.value("type", 0) == 10 && p.value("pid", 0) == 30) out += p.value("text", "");
        return out;
    }
    // Writes of the user's focus back into the app during the last call.
    int focusWrites(const char *id) {
        int n = 0;
        for (const auto &w : d.since("write"))
            if (w.value("element", "") == id && w.value("attribute", "") == "AXFocused") ++n;
        return n;
    }
};

struct Races : ::testing::Test, RaceDesk {
    Races() : RaceDesk(kScene) {}
};

TEST_F(Races, KeysStopWhenTheFocusLeavesTheFieldOrTheUserTypesAlongAndSayHowFarTheyCame) {
    const std::string moved =
        "Nach 16 von 64 Zeichen: Der Fokus in Formular ist nicht mehr in dem Feld, in das Tarnd "
        "tippte (dein Mensch hat woanders hingeklickt?) — der Rest ist nicht getippt. Mit locate "
        "oder screenshot nachsehen.";
    struct Case {
        const char *what;
        std::function<void()> during; // scheduled before the call
        std::string answer;
        std::string name, city, pin; // the fields afterwards
        const char *focus;
        std::int32_t front;
    };
    const Case cases[] = {
        {"the user clicks another field of the app",
         [&] {
             userLater(0.004, json::array({{{"kind", "click"}, {"at", {700, 112}}}}));
         },
         moved, "Frau " + std::string(16, 'a'), "Bremen", "", "city", 30},
        {"the app moves its focus to its password field",
         [&] { appLater(0.004, json::parse(R"({"apps": [{"pid": 30, "focused": "pin"}]})")); },
         "Nach 16 von 64 Zeichen: Der Fokus in Formular liegt jetzt auf einem Passwortfeld — "
         "Tarnd tippt dort nie; der Rest ist nicht getippt.",
         "Frau " + std::string(16, 'a'), "Bremen", "", "pin", 21},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        clickedName();
        c.during();
        const auto r = type(kLong);
        EXPECT_TRUE(r.isError);
        EXPECT_EQ(r.firstText(), c.answer);
        EXPECT_EQ(postedText(), std::string(16, 'a')) << "nothing after the change went out";
        d.s.sched.runFor(1);
        EXPECT_EQ(value("name"), c.name);
        EXPECT_EQ(value("city"), c.city);
        EXPECT_EQ(value("pin"), c.pin);
        EXPECT_EQ(value("street"), "Hauptstraße");
        EXPECT_EQ(value("mine"), "Mein Text");
        EXPECT_EQ(focusedIn(30), c.focus) << "the focus stays where it went";
        EXPECT_EQ(d.s.sim->frontPid(), c.front);
        // Back to the start for the next case.
        ASSERT_FALSE(d.s.sim->apply(json::parse(
            R"({"elements": {"name": {"value": "Frau ", "selectedRange": [5, 0]}},
                "apps": [{"pid": 30, "focused": "city"}]})")));
        ASSERT_FALSE(d.s.sim->user(json::array({{{"kind", "activate"}, {"pid", 21}}})));
        d.s.sched.runFor(3);
    }
}

TEST_F(Races, InTheUsersFrontAppHisOwnKeysEndTheAgentsTyping) {
    // Formular is in front with the agent's field focused and its caret where the agent left it.
    ASSERT_FALSE(d.s.sim->user(json::array({{{"kind", "activate"}, {"pid", 30}}})));
    ASSERT_FALSE(d.s.sim->apply(json::parse(R"({"apps": [{"pid": 30, "focused": "name"}]})")));
    clickedName();
    d.s.sched.runFor(3);
    // The user starts typing 4 ms after the agent's first keys went out.
    userLater(0.004, json::array({{{"kind", "type"}, {"text", "xy"}}}));
    const auto r = type(kLong);
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(r.firstText(), "Nach 16 von 64 Zeichen: Dein Mensch arbeitet gerade selbst in "
                             "Formular — Tarnd hat aufgehört, damit sich nichts vermischt; der "
                             "Rest ist nicht getippt.");
    EXPECT_EQ(postedText(), std::string(16, 'a'));
    EXPECT_EQ(value("name"), "Frau " + std::string(16, 'a') + "xy")
        << "only the user's keys follow";
    EXPECT_EQ(focusedIn(30), "name");
    EXPECT_EQ(d.s.sim->frontPid(), 30);
}

TEST_F(Races, TheUsersFocusComesBackOnlyWhereTheStepLeftTheApp) {
    struct Case {
        const char *what;
        std::function<void()> meanwhile; // inside the 120 ms before the focus goes back
        const char *focus;
        json cityRange, streetRange;
        int cityFocusWrites;
        std::int32_t front;
    };
    const Case cases[] = {
        // The app collapsed the user's selection when his field lost the focus: both come back.
        {"nothing happened but the app collapsing the user's selection",
         [&] {
             appLater(0.05, json::parse(R"({"elements": {"city": {"selectedRange": [0, 0]}}})"));
         },
         "city", json::array({1, 2}), json::array({4, 0}), 1, 21},
        // His click put the caret at the end of "street".
        {"the user brought the app forward and clicked another field",
         [&] {
             userLater(0.05, json::array({{{"kind", "click"}, {"at", {700, 152}}}}));
         },
         "street", json::array({1, 2}), json::array({11, 0}), 0, 30},
        {"the app moved its focus by itself while behind",
         [&] { appLater(0.05, json::parse(R"({"apps": [{"pid": 30, "focused": "street"}]})")); },
         "street", json::array({1, 2}), json::array({4, 0}), 0, 21},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        clickedName();
        c.meanwhile();
        const auto r = type("Meier");
        EXPECT_FALSE(r.isError) << r.firstText();
        EXPECT_EQ(value("name"), "Frau Meier");
        EXPECT_EQ(focusedIn(30), c.focus);
        EXPECT_EQ(attr("city", "selectedRange"), c.cityRange);
        EXPECT_EQ(attr("street", "selectedRange"), c.streetRange);
        EXPECT_EQ(focusWrites("city"), c.cityFocusWrites);
        EXPECT_EQ(d.s.sim->frontPid(), c.front);
        EXPECT_EQ(value("city"), "Bremen");
        EXPECT_EQ(value("street"), "Hauptstraße");
        ASSERT_FALSE(d.s.sim->apply(json::parse(
            R"({"elements": {"name": {"value": "Frau ", "selectedRange": [5, 0]},
                             "city": {"selectedRange": [1, 2]},
                             "street": {"selectedRange": [4, 0]}},
                "apps": [{"pid": 30, "focused": "city"}]})")));
        ASSERT_FALSE(d.s.sim->user(json::array({{{"kind", "activate"}, {"pid", 21}}})));
        d.s.sched.runFor(3);
    }
}

TEST_F(Races, AnAppThatComesForwardAfterTheStepGoesBackHiddenAndTheUsersSpaceReturns) {
    struct Case {
        const char *app;
        const char *status;
    };
    const Case cases[] = {{"Kasse", "k.status"}, {"Fern", "f.status"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.app);
        const auto r = d.call("ui_action", {{"app", c.app},
                                            {"title", "Aktualisieren"},
                                            {"_mode", "background"},
                                            {"_run", "r"},
                                            {"_allowedApps", {c.app}}});
        EXPECT_FALSE(r.isError) << r.firstText();
        EXPECT_EQ(value(c.status), "aktualisiert");
        d.s.sched.runFor(1.5);
        // It came forward by itself and was sent back where it was.
        EXPECT_EQ(d.s.sim->frontPid(), 21);
        EXPECT_EQ(d.s.sim->state()["currentSpace"], 1);
        EXPECT_TRUE(hidden(40)) << "Kasse is hidden again";
        EXPECT_FALSE(hidden(50));
        EXPECT_FALSE(hidden(21));
        EXPECT_EQ(focusedIn(21), "mine");
        EXPECT_EQ(value("mine"), "Mein Text");
    }
}

TEST_F(Races, AfterTypingTheAgentsActivityNamesTheApp) {
    // What the node is told the agent works in comes from the step's end.
    run->fields[60] = d.s.sim->element("v.field");
    run->marks[60] = core::FieldMark(std::string(), 0, 0);
    const auto r = d.call("type", {{"text", "Hallo"},
                                   {"app", "Kladde"},
                                   {"_mode", "background"},
                                   {"_run", "r"},
                                   {"_agent", "Agent"},
                                   {"_allowedApps", {"Kladde"}}});
    EXPECT_FALSE(r.isError) << r.firstText();
    EXPECT_EQ(value("v.field"), "Hallo");
    const auto activity = d.s.tools->context().control().activity();
    ASSERT_TRUE(activity);
    EXPECT_EQ(*activity,
              (std::map<std::string, std::string>{{"agent", "Agent"}, {"app", "Kladde"}}));
    EXPECT_EQ(d.s.sim->frontPid(), 21);
    EXPECT_EQ(focusedIn(21), "mine");
}

// Formular answers each accessibility message 150 ms late, so the check of the agent's field and
// the write that gives it the focus are two messages. The user clicks into Formular at several
// offsets around the moment that write lands: no key follows him, his focus and caret stay where
// he clicked, and the answer is an error.
TEST(SlowRaces, TheUsersClickWhileTheAgentsFieldIsMadeReadyEndsTheStepBeforeAnyKey) {
    std::string scene = kScene;
    const std::string formular = R"("name": "Formular", "path": "/Applications/Formular.app",)";
    scene.replace(scene.find(formular), formular.size(),
                  formular + R"( "behaviour": {"latencyMs": 150},)");
    const auto start = [](RaceDesk &r) {
        r.clickedName();
        return r.d.s.sched.now();
    };
    // When the focus write onto "name" lands, counted from the call.
    double lands = -1;
    {
        RaceDesk r(scene);
        const double t0 = start(r);
        const auto done = r.type("Meier");
        ASSERT_FALSE(done.isError) << done.firstText();
        for (const auto &w : r.d.since("write"))
            if (w.value("element", "") == "name" && w.value("attribute", "") == "AXFocused")
                lands = w.value("t", 0.0) - t0;
        ASSERT_GT(lands, 0.3);
    }
    const std::string working = "Dein Mensch arbeitet gerade selbst in Formular — Tarnd hat "
                                "nichts eingegeben, damit sich nichts vermischt.";
    struct Case {
        double offset; // from the landing of the focus write
        json at;       // where he clicks
        const char *focus;
        json caret; // of the field he clicked
        std::string answer;
    };
    const json city = {700, 112}, name = {700, 72};
    const Case cases[] = {
        // While the restore still reads the app: it finds Formular in front.
        {-0.25, city, "city", json::array({6, 0}),
         "Formular ist bei deinem Menschen gerade vorn, und seine Schreibmarke steht woanders — "
         "Tarnd setzt sie ihm nicht um. Versuch es gleich noch einmal, oder wenn er in einer "
         "anderen App arbeitet."},
        // While the focus write is on its way.
        {-0.12, city, "city", json::array({6, 0}), working},
        {-0.05, city, "city", json::array({6, 0}), working},
        {-0.01, city, "city", json::array({6, 0}), working},
        {-0.05, name, "name", json::array({5, 0}), working},
        // After it landed, before the first key: into the agent's own field too.
        {0.05, city, "city", json::array({6, 0}),
         "Der Fokus in Formular ist nicht mehr in dem Feld, in das Tarnd tippte (dein Mensch hat "
         "woanders hingeklickt?) — der Rest ist nicht getippt. Mit locate oder screenshot "
         "nachsehen."},
        {0.05, name, "name", json::array({5, 0}), working},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.at.dump() + " at " + std::to_string(c.offset));
        RaceDesk r(scene);
        start(r);
        ASSERT_FALSE(
            r.d.s.sim->user(json::array({{{"kind", "wait"}, {"ms", (lands + c.offset) * 1000}},
                                         {{"kind", "click"}, {"at", c.at}}})));
        const auto answer = r.type("Meier");
        EXPECT_TRUE(answer.isError);
        EXPECT_EQ(answer.firstText(), c.answer);
        r.d.s.sched.runFor(1);
        EXPECT_EQ(r.postedText(), "") << "no key went out";
        EXPECT_EQ(r.focusedIn(30), c.focus);
        EXPECT_EQ(r.attr(c.focus, "selectedRange"), c.caret);
        EXPECT_EQ(r.value("name"), "Frau ");
        EXPECT_EQ(r.value("city"), "Bremen");
        EXPECT_EQ(r.d.s.sim->frontPid(), 30);
        EXPECT_EQ(r.value("mine"), "Mein Text");
        EXPECT_TRUE(r.hidden(40));
    }
}

} // namespace user_races_test
