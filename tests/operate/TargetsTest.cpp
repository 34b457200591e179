/*
 * Checks how the helper works out what a tool call is aimed at: the label of an element, whether
 * the focus is in a password field, the point in the arguments, and the app to act on. Apart from
 * the point test, the tests load a JSON scene into a simulated desktop, call the helper functions
 * directly and compare the results with the scene's ids and pids. The lookup by point is awaitable
 * and so goes through runAwaitable. The choice of target app also depends on the last target kept
 * in the control state, which its test sets by hand.
 */
#include "Awaitables.h"
#include "SpineFixture.h"

#include "helper/operate/Targets.h"
#include "helper/spine/Control.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace tarn;
using helper::Label;
using nlohmann::json;

namespace targets_test {

// An element with text of its own gives its own role and that text. Without any, the search goes
// on to the parent and then the grandparent, and the role comes from the element that had the
// text. An untitled button is the exception: "bare" keeps its own role and no title, while the
// image beside it takes the group's.
TEST(Targets, LabelsClimbAtMostToTheGrandparent) {
    test::Spine s{R"({"apps": [{"pid": 7, "name": "Form", "active": true, "windows": [
      {"ax": {"title": "Fenster", "children": [
        {"id": "ok", "role": "AXButton", "title": "OK", "children": [
          {"id": "ok.image", "role": "AXImage"}]},
        {"role": "AXGroup", "title": "Werkzeuge", "children": [
          {"id": "bare", "role": "AXButton"},
          {"id": "bare.icon", "role": "AXImage"}]},
        {"id": "all", "role": "AXButton", "title": "Senden", "description": "Senden",
         "help": "Schickt ab"},
        {"id": "some", "role": "AXCheckBox", "description": "Merken", "help": ""},
        {"role": "AXGroup", "description": "Kopf", "children": [
          {"role": "AXGroup", "children": [
            {"id": "two.up", "role": "AXStaticText"},
            {"role": "AXGroup", "children": [{"id": "three.up", "role": "AXImage"}]}]}]},
        {"id": "broken", "role": "AXButton", "errors": {"AXTitle": -25204},
         "description": "Beschreibung"},
        {"id": "noRole", "role": "AXButton", "errors": {"AXRole": -25204},
         "title": "Ohne Rolle"},
        {"id": "password", "role": "AXTextField", "subrole": "AXSecureTextField",
         "value": "geheim", "title": "Kennwort"},
        {"role": "AXGroup", "title": "Oben", "children": [
          {"id": "noRole.child", "role": "AXImage", "errors": {"AXRole": -25204}}]}
      ]}}]}]})"};
    struct Case {
        const char *id;
        Label label;
    };
    // The text joins title, description and help with blanks, skips empty ones and keeps repeats,
    // hence "Senden Senden Schickt ab". An attribute that fails to read counts as absent: "broken"
    // falls back to its description, and "noRole" keeps its title with an empty role.
    const Case cases[] = {
        {"ok.image", {"AXButton", "OK"}},
        {"bare", {"AXButton", ""}},
        {"bare.icon", {"AXGroup", "Werkzeuge"}},
        {"all", {"AXButton", "Senden Senden Schickt ab"}},
        {"some", {"AXCheckBox", "Merken"}},
        {"two.up", {"AXGroup", "Kopf"}},
        // Self, parent and grandparent are untitled: the element's own role and no title.
        {"three.up", {"AXImage", ""}},
        {"broken", {"AXButton", "Beschreibung"}},
        {"noRole", {"", "Ohne Rolle"}},
        {"noRole.child", {"AXGroup", "Oben"}},
        // A password field is named by its title, never by what it holds.
        {"password", {"AXTextField", "Kennwort"}},
    };
    for (const auto &c : cases) {
        auto el = s.sim->element(c.id);
        ASSERT_TRUE(el) << c.id;
        EXPECT_EQ(helper::label(helper::AXWith::of(s.ctx()), el), c.label) << c.id;
    }
}

TEST(Targets, PasswordFieldsAreKnownByRoleOrSubrole) {
    test::Spine s{R"({"apps": [
      {"pid": 1, "name": "A", "focused": "a", "windows": [{"ax": {"children": [
        {"id": "a", "role": "AXSecureTextField"}]}}]},
      {"pid": 2, "name": "B", "focused": "b", "windows": [{"ax": {"children": [
        {"id": "b", "role": "AXTextField", "subrole": "AXSecureTextField"}]}}]},
      {"pid": 3, "name": "C", "focused": "c", "windows": [{"ax": {"children": [
        {"id": "c", "role": "AXTextField"}]}}]},
      {"pid": 4, "name": "D", "focused": "d", "windows": [{"ax": {"children": [
        {"id": "d", "role": "AXTextField", "errors": {"AXSubrole": -25204}}]}}]},
      {"pid": 5, "name": "E", "focused": "e", "windows": [{"ax": {"children": [
        {"id": "e", "role": "AXTextField", "subrole": "AXSecureTextField",
         "errors": {"AXRole": -25204}}]}}]},
      {"pid": 6, "name": "F", "windows": [{"ax": {"children": [
        {"role": "AXSecureTextField"}]}}]}
    ]})"};
    struct Case {
        int pid;
        const char *focused; // scene id, or none
        bool secure;
    };
    // Either attribute alone is enough, so 5 is secure although its role cannot be read. In 4 the
    // subrole fails and the plain role decides. App 6 has a password field but no focus, and it is
    // the focus that counts.
    const Case cases[] = {{1, "a", true},  {2, "b", true}, {3, "c", false},
                          {4, "d", false}, {5, "e", true}, {6, nullptr, false}};
    for (const auto &c : cases) {
        auto app = s.ctx().desktop().workspace->application(c.pid);
        ASSERT_TRUE(app);
        auto focused = helper::focused(helper::AXWith::of(s.ctx()), *app);
        if (c.focused) {
            ASSERT_TRUE(focused) << c.pid;
            EXPECT_EQ(*focused, s.sim->element(c.focused));
        } else {
            EXPECT_FALSE(focused) << c.pid;
        }
        EXPECT_EQ(helper::focusedIsSecure(helper::AXWith::of(s.ctx()), *app), c.secure) << c.pid;
    }
}

// Both coordinates are needed; a missing one is not taken as 0, and a numeric string is not
// parsed. Values are held within 100000 either way, so -250000 becomes -100000. Arguments that are
// no object give no point.
TEST(Targets, PointReadsNumbersAndBooleansOnly) {
    struct Case {
        json args;
        std::optional<platform::Point> point;
    };
    const Case cases[] = {
        {{{"x", 10.5}, {"y", 20}}, platform::Point{10.5, 20}},
        {{{"x", true}, {"y", false}}, platform::Point{1, 0}},
        {{{"x", -250000}, {"y", 1e9}}, platform::Point{-100000, 100000}},
        {{{"x", "10"}, {"y", 20}}, std::nullopt},
        {{{"x", 10}}, std::nullopt},
        {{{"x", 10}, {"y", nullptr}}, std::nullopt},
        {{{"x", {1}}, {"y", 2}}, std::nullopt},
        {json::array(), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(helper::point(c.args), c.point) << c.args.dump();
}

constexpr const char *kTwoApps = R"({"apps": [
  {"pid": 11, "name": "Post", "active": true, "windows": [
    {"id": 110, "frame": [0, 0, 500, 400], "ax": {"children": [
      {"id": "send", "role": "AXButton", "title": "Senden", "frame": [20, 40, 100, 24]}]}}]},
  {"pid": 12, "name": "Notizen", "windows": [{"id": 120, "frame": [600, 0, 400, 300]}]}
]})";

// (30, 50) lies in the button, which spans x 20 to 120 and y 40 to 64. (700, 100) lies in
// Notizen's window, which shows that the point decides and not the active app. (1200, 700) lies in
// no window.
TEST(Targets, AppAtGivesTheAppAndElementUnderThePoint) {
    test::Spine s{kTwoApps};
    auto hit = test::runAwaitable(s, helper::appAtOffMain(s.tools->context(), {30, 50}));
    ASSERT_TRUE(hit.app);
    EXPECT_EQ(hit.app->pid, 11);
    ASSERT_TRUE(hit.element);
    EXPECT_EQ(*hit.element, s.sim->element("send"));

    hit = test::runAwaitable(s, helper::appAtOffMain(s.tools->context(), {700, 100}));
    ASSERT_TRUE(hit.app);
    EXPECT_EQ(hit.app->pid, 12);

    hit = test::runAwaitable(s, helper::appAtOffMain(s.tools->context(), {1200, 700}));
    EXPECT_FALSE(hit.app);
}

TEST(Targets, TargetAppFollowsNameThenLastTargetThenFront) {
    test::Spine s{kTwoApps};
    auto &control = s.ctx().control();
    // 0 stands for no app, which works because the scene's pids are 11 and 12.
    auto pidOf = [](const std::optional<platform::RunningApp> &app) { return app ? app->pid : 0; };
    EXPECT_EQ(pidOf(helper::targetApp(s.tools->context(), {{"app", "notizen"}})), 12);
    // A named app that does not run gives none, not the front app.
    EXPECT_EQ(pidOf(helper::targetApp(s.tools->context(), {{"app", "Kalender"}})), 0);
    // With no name, or an empty one, and no last target yet, the front app is taken.
    EXPECT_EQ(pidOf(helper::targetApp(s.tools->context(), json::object())), 11);
    EXPECT_EQ(pidOf(helper::targetApp(s.tools->context(), {{"app", ""}})), 11);

    control.lastTarget = s.ctx().desktop().workspace->application(12);
    EXPECT_EQ(pidOf(helper::targetApp(s.tools->context(), json::object())), 12);

    // A last target that has ended is passed over, and the choice falls back to the front app, 11.
    ASSERT_FALSE(s.sim->apply({{"apps", {{{"pid", 12}, {"terminated", true}}}}}));
    EXPECT_EQ(pidOf(helper::targetApp(s.tools->context(), json::object())), 11);
}

} // namespace targets_test
