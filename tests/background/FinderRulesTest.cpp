// The Finder behind the user's app: only its search field takes a value, a command that changes
// files asks first and then runs with the Finder briefly in front, and clicks and keys that do
// more than select or navigate go to the foreground tools. The user's front app, the presses
// and the posted events are read back after every step.

#include "../operate/OperateDesk.h"

#include <gtest/gtest.h>

using namespace tarn;
using namespace tarn::test;
using nlohmann::json;

namespace finder_rules_test {

// "Vorn" is the user's app; a Finder window lies behind it.
const char *kScene = R"({
  "apps": [
    {"pid": 20, "name": "Vorn", "bundleId": "com.example.vorn", "active": true,
     "windows": [{"id": 200, "frame": [900, 100, 400, 300], "ax": {"children": [
       {"id": "mine", "role": "AXTextField", "frame": [920, 120, 200, 24], "focused": true}]}}]},
    {"pid": 50, "name": "Finder", "bundleId": "com.apple.finder",
     "path": "/System/Library/CoreServices/Finder.app",
     "windows": [{"id": 500, "frame": [100, 100, 600, 400], "ax": {"title": "Dokumente",
       "children": [
         {"id": "search", "role": "AXTextField", "subrole": "AXSearchField", "title": "Suchen",
          "value": "", "frame": [450, 110, 200, 24]},
         {"id": "rename", "role": "AXTextField", "title": "Name", "value": "Bericht.txt",
          "frame": [120, 160, 200, 24]},
         {"id": "dup", "role": "AXButton", "title": "Duplizieren", "frame": [120, 200, 100, 24],
          "onPress": {"set": {"status": {"value": "dupliziert"}}}},
         {"id": "view", "role": "AXButton", "title": "Darstellung", "frame": [240, 200, 100, 24],
          "onPress": {"set": {"status": {"value": "Liste"}}}},
         {"id": "file", "role": "AXStaticText", "value": "Bericht.txt", "frame": [120, 300, 100, 20],
          "onDoubleClick": {"set": {"status": {"value": "geöffnet"}}}},
         {"id": "status", "role": "AXStaticText", "value": "", "frame": [120, 460, 100, 20]}]}}]}
  ]
})";

json bg(json args) {
    args["_mode"] = "background";
    args["_allowedApps"] = json::array({"Finder"});
    if (!args.contains("app")) args["app"] = "Finder";
    return args;
}

struct Finder : ::testing::Test {
    OperateDesk d{kScene};
    platform::Point pointer = d.pointer();

    helper::ToolResult call(const std::string &tool, json args) {
        return d.call(tool, bg(std::move(args)));
    }
    json status() { return d.value("status"); }
    // Whether any event of the last call went through the input level (the foreground tools'
    // way), rather than to the Finder's process alone.
    bool atInputLevel() {
        for (const auto &p : d.posts())
            if (p.value("route", "") != "pid") return true;
        return false;
    }
    void userUntouched() {
        EXPECT_EQ(d.s.sim->frontPid(), 20);
        EXPECT_EQ(d.pointer(), pointer);
        EXPECT_FALSE(atInputLevel());
    }
};

TEST_F(Finder, OnlyTheSearchFieldTakesAValue) {
    auto refused = call("ui_action", {{"title", "Name"}, {"value", "Geheim.txt"}});
    EXPECT_TRUE(refused.isError);
    EXPECT_EQ(refused.firstText(),
              "Im Finder setzt Tarnd im Hintergrund nur das Suchfeld — Umbenennen nicht per Wert.");
    EXPECT_EQ(d.value("rename"), "Bericht.txt");
    EXPECT_TRUE(d.since("write").empty());
    userUntouched();

    auto set = call("ui_action", {{"title", "Suchen"}, {"value", "Rechnung"}});
    EXPECT_FALSE(set.isError) << set.firstText();
    EXPECT_EQ(set.firstText(), "„Suchen“ gesetzt — im Hintergrund.");
    EXPECT_EQ(d.value("search"), "Rechnung");
    userUntouched();
}

TEST_F(Finder, ACommandThatChangesFilesAsksAndThenRunsWithTheFinderBrieflyInFront) {
    auto card = call("ui_action", {{"title", "Duplizieren"}});
    ASSERT_TRUE(card.approval) << card.firstText();
    EXPECT_EQ(card.firstText(), "Braucht eine Freigabe: „Duplizieren“ im Finder (ändert Dateien "
                                "oder öffnet ein Programm)");
    EXPECT_EQ(card.approval->at("effect"), "modify-external");
    EXPECT_EQ(card.approval->at("once"), "1");
    EXPECT_EQ(d.pressesOf("dup"), 0);
    userUntouched();

    auto done = call("ui_action", {{"title", "Duplizieren"},
                                   {"_confirmed", OperateDesk::nonceOf(card)}});
    EXPECT_FALSE(done.isError) << done.firstText();
    EXPECT_EQ(done.firstText().rfind("„Duplizieren“ gedrückt.", 0), 0u) << done.firstText();
    EXPECT_EQ(d.pressesOf("dup"), 1);
    EXPECT_EQ(status(), "dupliziert");
    // The Finder was in front for the press, and the user's app is back in front.
    bool finderCameForward = false;
    for (const auto &a : d.since("activate"))
        if (a.value("pid", 0) == 50) finderCameForward = true;
    EXPECT_TRUE(finderCameForward);
    d.s.sched.runFor(1);
    EXPECT_EQ(d.s.sim->frontPid(), 20);

    // A view title changes no file: pressed in the background without a card.
    auto view = call("ui_action", {{"title", "Darstellung"}});
    EXPECT_FALSE(view.approval);
    EXPECT_EQ(view.firstText(), "„Darstellung“ gedrückt — im Hintergrund.");
    EXPECT_EQ(status(), "Liste");
    EXPECT_TRUE(d.since("activate").empty());
    userUntouched();
}

TEST_F(Finder, ClicksThatOpenOrChangeGoToTheForegroundClick) {
    struct Case {
        const char *what;
        json args;
    } cases[] = {
        {"a double click on a file", {{"x", 150}, {"y", 310}, {"double", true}}},
        {"a right click on a file", {{"x", 150}, {"y", 310}, {"button", "right"}}},
        {"a double click where no element is", {{"x", 600}, {"y", 400}, {"double", true}}},
        {"a click on a command that changes files", {{"x", 150}, {"y", 210}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        OperateDesk fresh{kScene};
        auto r = fresh.call("click", bg(c.args));
        // The foreground click asks its own card for what opens or changes files.
        if (r.approval) {
            EXPECT_TRUE(fresh.posts().empty());
            EXPECT_EQ(fresh.pointer(), pointer);
            r = fresh.call("click", bg(withArgs(c.args, {{"_confirmed", OperateDesk::nonceOf(r)}})));
        }
        EXPECT_FALSE(r.isError) << r.firstText();
        // The foreground click moved the user's pointer there and clicked at the input level.
        const auto posts = fresh.posts();
        ASSERT_FALSE(posts.empty()) << r.firstText();
        for (const auto &p : posts)
            EXPECT_NE(p.value("route", ""), "pid") << p;
        EXPECT_EQ(fresh.pointer(), (platform::Point{c.args["x"].get<double>(),
                                                    c.args["y"].get<double>()}));
    }

    // A plain click on a view title stays in the background.
    auto view = call("click", {{"x", 260}, {"y", 210}});
    EXPECT_FALSE(view.isError) << view.firstText();
    EXPECT_EQ(status(), "Liste");
    userUntouched();
}

TEST_F(Finder, KeysBeyondNavigationGoToTheForegroundKeyTool) {
    // Navigation stays behind the user's app.
    auto down = call("key", {{"keys", "down"}});
    EXPECT_FALSE(down.isError) << down.firstText();
    EXPECT_FALSE(d.posts().empty());
    userUntouched();

    // Return renames in the Finder: the foreground key tool takes it.
    auto ret = call("key", {{"keys", "return"}});
    EXPECT_FALSE(ret.isError) << ret.firstText();
    const auto posts = d.posts();
    ASSERT_FALSE(posts.empty()) << ret.firstText();
    EXPECT_TRUE(atInputLevel());
}

} // namespace finder_rules_test
