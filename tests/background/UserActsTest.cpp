// The user takes over the agent's target app while a background step is under way: he clicks
// into another of its fields, or brings it forward with a click on its window, and then types.
// The app answers each accessibility message 20 to 300 ms late. For every tool, his act is
// played right before each of the step's acts is sent, and (for writes) while one is on its
// way; the desktop's log and state show that nothing of the agent's lands after he acted, and
// the answer says why.

#include "BgDesk.h"

#include "helper/background/Frame.h"
#include "helper/operate/AppLink.h"
#include "helper/spine/Sessions.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace tarn;
using namespace tarn::test;
using nlohmann::json;

namespace user_acts_test {

// Formular lies behind the user's Notizen; its focus is on "city" with a selection.
std::string scene(int latencyMs) {
    return whileUserTypes("", R"(
    {"pid": 30, "name": "Formular", "bundleId": "de.test.formular",
     "path": "/Applications/Formular.app", "behaviour": {"latencyMs": )" +
                                  std::to_string(latencyMs) + R"(}, "windows": [
      {"id": 300, "frame": [620, 40, 600, 500], "ax": {"title": "Anmeldung", "children": [
        {"id": "name", "role": "AXTextArea", "title": "Name", "value": "Frau ",
         "selectedRange": [5, 0], "frame": [640, 60, 400, 24]},
        {"id": "city", "role": "AXTextField", "title": "Ort", "value": "Bremen",
         "selectedRange": [1, 2], "focused": true, "frame": [640, 100, 400, 24]},
        {"id": "street", "role": "AXTextField", "title": "Straße", "value": "Hauptstraße",
         "selectedRange": [4, 0], "frame": [640, 140, 400, 24]},
        {"id": "save", "role": "AXButton", "title": "Speichern", "frame": [640, 180, 100, 24],
         "onPress": {"set": {"status": {"value": "gespeichert"}}}},
        {"id": "status", "role": "AXStaticText", "value": ""},
        {"id": "area", "role": "AXScrollArea", "frame": [640, 220, 400, 100], "children": [
          {"id": "vbar", "role": "AXScrollBar", "value": 0.0,
           "attrs": {"AXOrientation": "AXVerticalOrientation"}},
          {"role": "AXGroup", "frame": [640, 220, 400, 1000]}]},
        {"id": "zip", "role": "AXTextField", "title": "PLZ", "value": "28195",
         "selectedRange": [0, 0], "frame": [640, 340, 400, 24]}]}}],
     "menuBar": {"children": [{"role": "AXMenuBarItem", "title": "Apple"},
       {"role": "AXMenuBarItem", "title": "Ablage", "children": [{"role": "AXMenu", "children": [
         {"id": "m.save", "role": "AXMenuItem", "title": "Sichern",
          "attrs": {"AXMenuItemCmdChar": "S", "AXMenuItemCmdModifiers": 0},
          "onPress": {"set": {"status": {"value": "gesichert"}}}}]}]}]}})");
}

const std::string kRefusal = "Dein Mensch arbeitet gerade selbst in Formular — Tarnd hat nichts "
                             "eingegeben, damit sich nichts vermischt.";
// The field restore's own refusal, when it finds him in front while it still reads the app.
const std::string kRestoreRefusal =
    "Formular ist bei deinem Menschen gerade vorn, und seine Schreibmarke steht woanders — Tarnd "
    "setzt sie ihm nicht um. Versuch es gleich noch einmal, oder wenn er in einer anderen App "
    "arbeitet.";

struct ActsDesk {
    OperateDesk d;
    explicit ActsDesk(int latencyMs) : d(scene(latencyMs)) {}

    helper::ToolResult call(const std::string &tool, json args) {
        args["app"] = "Formular";
        args["_mode"] = "background";
        args["_run"] = "r";
        args["_agent"] = "Agent";
        args["_allowedApps"] = json::array({"*"});
        return d.call(tool, args);
    }
    // The agent clicked into "name" earlier and left its caret at the end.
    void rememberName() {
        auto run = d.s.tools->context().sessions().run("r");
        run->fields[30] = d.s.sim->element("name");
        run->marks[30] = core::FieldMark(std::string("Frau "), 5, 0);
    }
    std::string focusedIn30() {
        for (const char *id : {"name", "city", "street", "zip"})
            if (d.s.sim->attribute(id, "focused") == true) return id;
        return "";
    }
    std::string text(const char *id) { return d.value(id).get<std::string>(); }
};

// One of the agent's acts on Formular in the desktop's log: a write, a press or posted events.
// The focus given back to the user's own field ("city") is his, not the agent's, and a key's or
// button's up only ends a press sent before.
struct Act {
    double t;
    bool write;
    bool posted;
};

std::vector<Act> agentActs(const OperateDesk &d, std::size_t from) {
    std::vector<Act> out;
    const auto log = d.s.sim->log();
    for (std::size_t i = from; i < log.size(); ++i) {
        const auto &e = log[i];
        const std::string kind = e.value("kind", "");
        const std::string el = e.value("element", "");
        if (kind == "write" && e.value("pid", 0) == 30 && el != "city")
            out.push_back({e.value("t", 0.0), true, false});
        else if (kind == "action" && e.value("action", "") == "AXPress")
            out.push_back({e.value("t", 0.0), false, false});
        else if (kind == "post" && e.value("route", "") == "pid" && e.value("pid", 0) == 30) {
            const int type = e.value("type", 0);
            if (type != 2 && type != 4 && type != 11 && type != 26)
                out.push_back({e.value("t", 0.0), false, true});
        }
    }
    return out;
}

struct Tool {
    const char *name;
    const char *tool;
    json args;
    bool remembersName = false;
    // Its first act follows the step's check without a message to the app between them: the
    // user can meet it only while it is on its way.
    bool sentAtCheck = false;
};

const Tool kTools[] = {
    {"key left into the remembered field", "key", {{"keys", "left"}}, true},
    {"type into the remembered field", "type", {{"text", "Meier"}}, true},
    {"ui_action select", "ui_action", {{"title", "Name"}, {"select", "Frau"}}},
    {"click on a field", "click", {{"x", 840}, {"y", 152}}},
    {"ui_action press", "ui_action", {{"title", "Speichern"}}},
    {"key cmd+s (menu command)", "key", {{"keys", "cmd+s"}}},
    {"scroll (accessibility)", "scroll", {{"x", 840}, {"y", 270}, {"dy", 3}}},
    {"ui_action value", "ui_action", {{"title", "Straße"}, {"value", "Ring"}}, false, true},
    {"ui_action focus on a field", "ui_action", {{"title", "Straße"}}},
};

struct UserAct {
    const char *name;
    json at;
    // His field afterwards and its text once he typed "xy".
    const char *focus;
    const char *field;
    const char *typed;
};

const UserAct kUserActs[] = {
    {"he clicks into another field", {700, 352}, "zip", "zip", "28195xy"},
    // A click on the window brings the app forward and moves no focus: his own stays (or comes
    // back), and his keys replace his selection there.
    {"he brings the app forward with a click", {1100, 500}, "city", "city", "Bxymen"},
};

TEST(UserActs, NothingOfTheAgentsLandsAfterTheUserTookTheAppOverAndTheAnswerSaysSo) {
    for (const int latency : {20, 60, 150, 300}) {
        const double l = latency / 1000.0;
        for (const auto &tool : kTools) {
            // Where the step's acts land when nobody interferes.
            struct Offset {
                double at;
                bool inFlight;
            };
            std::vector<Offset> offsets;
            {
                ActsDesk a(latency);
                if (tool.remembersName) a.rememberName();
                const double t0 = a.d.s.sched.now();
                // Past the 0.25 s time-out of a write the step is told nothing, but the app still
                // takes the write.
                a.call(tool.tool, tool.args);
                a.d.s.sched.runFor(2);
                const auto acts = agentActs(a.d, a.d.mark);
                ASSERT_FALSE(acts.empty()) << tool.name;
                for (const auto &act : acts) {
                    // Right before it is sent; a write also while it is on its way.
                    if (!(tool.sentAtCheck && &act == &acts.front()))
                        offsets.push_back({act.t - t0 - (act.posted ? 0.0 : l) - 0.005, false});
                    if (act.write) offsets.push_back({act.t - t0 - l / 2, true});
                }
            }
            for (const auto &user : kUserActs)
                for (const auto &[offset, inFlight] : offsets) {
                    SCOPED_TRACE(std::string(tool.name) + ", " + user.name + " at " +
                                 std::to_string(offset) + " s, " + std::to_string(latency) +
                                 " ms per message");
                    ActsDesk a(latency);
                    if (tool.remembersName) a.rememberName();
                    const double t0 = a.d.s.sched.now();
                    ASSERT_FALSE(
                        a.d.s.sim->user(json::array({{{"kind", "wait"}, {"ms", offset * 1000}},
                                                     {{"kind", "click"}, {"at", user.at}},
                                                     {{"kind", "wait"}, {"ms", 1000}},
                                                     {{"kind", "type"}, {"text", "xy"}}})));
                    const auto answer = a.call(tool.tool, tool.args);
                    // A write the app answers only after the step's time-out tells the step
                    // nothing: the guard keeps it out, and the step ends with its own error or
                    // says it could not confirm the text.
                    const bool unanswered = inFlight && l > helper::kPressTimeout;
                    if (unanswered)
                        EXPECT_TRUE(answer.isError ||
                                    answer.firstText().find("nicht bestätigt") != std::string::npos)
                            << answer.firstText();
                    else if (!(tool.remembersName && answer.firstText() == kRestoreRefusal))
                        EXPECT_EQ(answer.firstText(), kRefusal);
                    a.d.s.sched.runFor(2);
                    for (const auto &act : agentActs(a.d, a.d.mark))
                        EXPECT_LT(act.t, t0 + offset) << "an act of the agent's after his click";
                    EXPECT_EQ(a.d.s.sim->frontPid(), 30);
                    EXPECT_EQ(a.focusedIn30(), user.focus);
                    EXPECT_EQ(a.text(user.field), user.typed);
                    const std::pair<const char *, const char *> untouched[] = {
                        {"name", "Frau "},
                        {"city", "Bremen"},
                        {"street", "Hauptstraße"},
                        {"zip", "28195"}};
                    for (const auto &[id, was] : untouched)
                        if (id != std::string(user.field)) EXPECT_EQ(a.text(id), was) << id;
                    EXPECT_EQ(a.d.s.sim->attribute("name", "selectedRange"), json::array({5, 0}));
                    EXPECT_EQ(a.text("status"), "");
                    EXPECT_EQ(a.d.value("vbar"), 0.0);
                    EXPECT_EQ(a.text("mine"), "Mein Text");
                }
        }
    }
}

// The agent's field already has the focus and its caret, so the restore only reads the app; the
// user brings the app forward with a click on its window while it does. His click counts from
// the restore's own check: no key follows.
TEST(UserActs, HisClickWhileTheRestoreOnlyReadsCountsFromTheRestoresCheck) {
    struct Case {
        const char *tool;
        json args;
        // Messages between the restore's second read and the step's first act.
        double messagesBefore;
    };
    const Case cases[] = {
        // The restore's last read, then the text's two reads and its write.
        {"type", {{"text", "Meier"}}, 4.5},
        // The restore's last read, the field's role, the console check, then the key.
        {"key", {{"keys", "left"}}, 3.5},
    };
    const double l = 0.15;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tool);
        auto ready = [](ActsDesk &a) {
            ASSERT_FALSE(
                a.d.s.sim->apply(json::parse(R"({"apps": [{"pid": 30, "focused": "name"}]})")));
            a.rememberName();
        };
        double first = 0;
        {
            ActsDesk a(150);
            ready(a);
            const double t0 = a.d.s.sched.now();
            ASSERT_FALSE(a.call(c.tool, c.args).isError);
            const auto acts = agentActs(a.d, a.d.mark);
            ASSERT_FALSE(acts.empty());
            first = acts.front().t - t0;
        }
        ActsDesk a(150);
        ready(a);
        ASSERT_FALSE(a.d.s.sim->user(
            json::array({{{"kind", "wait"}, {"ms", (first - c.messagesBefore * l) * 1000}},
                         {{"kind", "click"}, {"at", {1100, 500}}}})));
        const auto answer = a.call(c.tool, c.args);
        a.d.s.sched.runFor(2);
        EXPECT_TRUE(answer.isError);
        EXPECT_EQ(answer.firstText(), kRefusal);
        EXPECT_TRUE(agentActs(a.d, a.d.mark).empty());
        EXPECT_EQ(a.text("name"), "Frau ");
        EXPECT_EQ(a.d.s.sim->attribute("name", "selectedRange"), json::array({5, 0}));
        EXPECT_EQ(a.d.s.sim->frontPid(), 30);
    }
}

} // namespace user_acts_test
