// The element lookups of the acting tools against small simulated desktops.

#include "AccessibilityHooks.h"
#include "SpineFixture.h"

#include "helper/reading/Lookups.h"
#include "helper/reading/OffSpace.h"
#include "helper/reading/ReadServices.h"

#include <nlohmann/json.hpp>

namespace tarn::test {
namespace lookups_test {

using helper::HitTarget;
using nlohmann::json;
using platform::Element;

// Runs a coroutine to its end from ordinary test code: it is spawned on the simulator's io
// context, and the scheduler is then driven until the result is in, at most 60 s of virtual time.
// T must be default constructible, because a time-out still has to return something.
template <class T> T awaitOn(Spine &s, boost::asio::awaitable<T> op) {
    // Shared between this function and the coroutine, so a coroutine that ends after the time-out
    // still writes into live memory.
    auto slot = std::make_shared<std::optional<T>>();
    // The operation and the slot go in as parameters, not as captures: the lambda object is gone
    // after this statement, while parameters are kept in the coroutine's own frame.
    boost::asio::co_spawn(
        s.io,
        [](boost::asio::awaitable<T> op,
           std::shared_ptr<std::optional<T>> slot) -> boost::asio::awaitable<void> {
            *slot = co_await std::move(op);
        }(std::move(op), slot),
        boost::asio::detached);
    s.sched.runUntil([&] { return slot->has_value(); }, 60);
    EXPECT_TRUE(slot->has_value());
    // The failed expectation above does not leave the function, so a time-out gives an empty T
    // here. For an optional this looks like "not found", but the test has already been marked as
    // failed.
    return slot->has_value() ? std::move(**slot) : T{};
}

// A running app that carries nothing but its pid; the lookups tested here get by with that.
platform::RunningApp appOf(std::int32_t pid) {
    platform::RunningApp app;
    app.pid = pid;
    return app;
}

// One window at x 0 to 800 and y 40 to 640, with one element for each rule the cases below probe.
// Several elements carry a text child, so that the point hits the text and the answer has to come
// from an element around it. The two groups differ in the number of fields beside their label, one
// against two. The second app's window stands apart, at x 850 to 950.
const char *const kPointScene = R"JSON({"apps": [{"pid": 201, "name": "Schreiber", "windows": [
  {"id": 3001, "frame": [0, 40, 800, 600], "ax": {"id": "win", "role": "AXWindow", "title": "W", "children": [
    {"id": "field", "role": "AXTextField", "frame": [10, 60, 200, 24]},
    {"id": "btn", "role": "AXButton", "actions": ["AXPress"], "frame": [10, 100, 100, 30], "children": [
      {"role": "AXStaticText", "value": "OK", "frame": [20, 105, 60, 20]}]},
    {"id": "cell", "role": "AXCell", "frame": [10, 140, 200, 24], "children": [
      {"role": "AXStaticText", "value": "Zeile", "frame": [15, 142, 100, 20]}]},
    {"id": "off", "role": "AXButton", "enabled": false, "actions": ["AXPress"], "frame": [250, 60, 100, 30], "children": [
      {"role": "AXStaticText", "value": "Aus", "frame": [260, 65, 50, 20]}]},
    {"id": "web", "role": "AXWebArea", "frame": [10, 200, 400, 150], "children": [
      {"role": "AXStaticText", "value": "Text", "frame": [20, 210, 100, 20]}]},
    {"id": "box", "role": "AXGroup", "frame": [450, 60, 120, 50], "children": [
      {"role": "AXStaticText", "value": "Name", "frame": [455, 62, 40, 20]},
      {"id": "box.field", "role": "AXTextField", "frame": [500, 62, 60, 40]}]},
    {"id": "box2", "role": "AXGroup", "frame": [450, 140, 120, 50], "children": [
      {"role": "AXStaticText", "value": "Von", "frame": [455, 142, 40, 20]},
      {"role": "AXTextField", "frame": [500, 142, 30, 40]},
      {"role": "AXTextField", "frame": [535, 142, 30, 40]}]},
    {"id": "far.field", "role": "AXTextField", "frame": [10, 400, 100, 20]},
    {"id": "far.cell", "role": "AXCell", "actions": ["AXPress"], "frame": [150, 400, 100, 20]},
    {"id": "strip", "role": "AXMenuBar", "frame": [600, 60, 150, 20], "children": [
      {"role": "AXMenuBarItem", "title": "Ablage", "frame": [600, 60, 60, 20]}]}]}}]},
  {"pid": 202, "name": "Nachbar", "windows": [{"frame": [850, 40, 100, 100], "ax": {"role": "AXWindow", "title": "N"}}]}]})JSON";

TEST(Lookups, HitTargetClassifiesWhatLiesUnderThePoint) {
    Spine s(kPointScene);
    HookedAccessibility hooked(s.sim->accessibility());
    // Two elements report a frame away from where they are drawn.
    const Element farField = s.sim->element("far.field"), farCell = s.sim->element("far.cell");
    // Takes the elements by copy, as the hook runs on later reads. An empty result leaves the
    // simulator's own answer in place.
    hooked.attribute = [=](const Element &el,
                           std::string_view name) -> std::optional<platform::AttrValue> {
        // With their size of 100 × 20 both now claim to lie at x 700 to 800 and y 550 to 570,
        // while the simulator still finds them under points near y 405.
        if ((el == farField || el == farCell) && name == "AXPosition")
            return platform::AttrValue(platform::Point{700, 550});
        return std::nullopt;
    };
    // Has to come before AXWith::of below, so that the lookups read through the hook.
    hooked.install(s.ctx());

    struct Case {
        platform::Point at;
        HitTarget want;
    };
    // (25,110) hits the text "OK" and has to climb to its button. (460,70) hits the label "Name",
    // whose group holds a single field, so that field is meant; at (460,150) the group holds two,
    // and the answer is nothing rather than a guess. (255,62) is on the disabled button itself,
    // (270,70) on its text. The last two points hit the elements with the moved frame: the text
    // field is refused, the cell still counts, and it is selected although it offers AXPress.
    const std::vector<Case> cases{
        {{15, 70}, HitTarget::field(s.sim->element("field"))},
        {{25, 110}, HitTarget::press(s.sim->element("btn"))},
        {{20, 150}, HitTarget::select(s.sim->element("cell"))},
        {{270, 70}, HitTarget::disabled()},
        {{255, 62}, HitTarget::disabled()},
        {{620, 65}, HitTarget::menuBar()},
        {{700, 65}, HitTarget::menuBar()},
        {{200, 300}, HitTarget::nothing()},
        {{460, 70}, HitTarget::field(s.sim->element("box.field"))},
        {{460, 150}, HitTarget::nothing()},
        {{700, 500}, HitTarget::nothing()},
        {{1200, 800}, HitTarget::nothing()},
        {{20, 405}, HitTarget::nothing()},
        {{160, 405}, HitTarget::select(farCell)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.at.x << "," << c.at.y);
        HitTarget got = helper::hitTarget(helper::AXWith::of(s.ctx()), appOf(201), c.at);
        // Compared as numbers, so that a failure prints readable values.
        EXPECT_EQ(static_cast<int>(got.kind), static_cast<int>(c.want.kind));
        EXPECT_EQ(got.el, c.want.el);
    }
    // Another app's element on top of the point is not this app's.
    EXPECT_EQ(helper::hitTarget(helper::AXWith::of(s.ctx()), appOf(202), {15, 70}).kind,
              HitTarget::Kind::nothing);
}

// The same letter S stands twice and differs only in its modifiers: 0 is Command alone, 1 adds
// Shift. Cmd+Q sits in the first menu, cmd+P one submenu deeper, and "Exportieren" starts without
// a shortcut. App 202 has no menu bar at all.
const char *const kMenuScene = R"JSON({"apps": [
  {"pid": 201, "name": "Schreiber", "windows": [{"frame": [0, 40, 400, 300], "ax": {"role": "AXWindow", "title": "W"}}],
   "menuBar": {"role": "AXMenuBar", "children": [
     {"role": "AXMenuBarItem", "title": "Apfel", "children": [{"role": "AXMenu", "children": [
       {"role": "AXMenuItem", "title": "Beenden", "attrs": {"AXMenuItemCmdChar": "Q", "AXMenuItemCmdModifiers": 0}}]}]},
     {"role": "AXMenuBarItem", "title": "Ablage", "children": [{"role": "AXMenu", "children": [
       {"id": "m.save", "role": "AXMenuItem", "title": "Sichern", "attrs": {"AXMenuItemCmdChar": "S", "AXMenuItemCmdModifiers": 0}},
       {"id": "m.saveas", "role": "AXMenuItem", "title": "Sichern unter…", "attrs": {"AXMenuItemCmdChar": "S", "AXMenuItemCmdModifiers": 1}},
       {"id": "m.export", "role": "AXMenuItem", "title": "Exportieren"},
       {"role": "AXMenuItem", "title": "Mehr", "children": [{"role": "AXMenu", "children": [
         {"id": "m.print", "role": "AXMenuItem", "title": "Drucken", "attrs": {"AXMenuItemCmdChar": "P", "AXMenuItemCmdModifiers": 0}}]}]}]}]}]}},
  {"pid": 202, "name": "Leer", "windows": [{"frame": [500, 40, 300, 300], "ax": {"role": "AXWindow", "title": "L"}}]}]})JSON";

TEST(Lookups, MenuItemFindsTheCommandOfACombinationAndReadsTheMenusOncePer30s) {
    Spine s(kMenuScene);
    // A list kept from before would answer without a read, and the counts below would mean
    // nothing.
    helper::resetLookupCaches(s.tools->context());
    // No callbacks are set here; the wrapper serves only to count the batched reads in multiples.
    HookedAccessibility hooked(s.sim->accessibility());
    hooked.install(s.ctx());
    // Looks up one combination for an app. The parsed combination is dereferenced unchecked, so
    // keys must be one that KeyCombo can parse.
    auto item = [&](const char *keys, std::int32_t pid = 201) {
        return awaitOn(
            s, helper::menuItem(s.ctx(), *core::KeyCombo::parse(keys), std::nullopt, appOf(pid)));
    };

    auto save = item("cmd+s");
    ASSERT_TRUE(save);
    EXPECT_EQ(save->first, s.sim->element("m.save"));
    EXPECT_EQ(save->second, "Sichern");
    const int reads = hooked.multiples;
    // Shows that the counter moves at all; otherwise the equality further down would hold for a
    // counter stuck at zero.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(item("cmd+shift+s")->second, "Sichern unter…");
    EXPECT_EQ(item("cmd+p")->first, s.sim->element("m.print"));
    // The first menu-bar item is not searched.
    EXPECT_FALSE(item("cmd+q"));
    // A combination that no item has is answered from the kept list as well; a miss does not cause
    // a new read.
    EXPECT_FALSE(item("cmd+e"));
    EXPECT_EQ(hooked.multiples, reads);

    // A shortcut the app adds is seen once the list is 30 s old.
    ASSERT_FALSE(s.sim->apply(json::parse(
        R"({"elements": {"m.export": {"attrs": {"AXMenuItemCmdChar": "E", "AXMenuItemCmdModifiers": 0}}}})")));
    // 29 s is still inside the 30 s, so the new shortcut stays unseen. The 2 s after it bring the
    // age to 31 s, and the next lookup reads the menus again.
    s.sched.runFor(29);
    EXPECT_FALSE(item("cmd+e"));
    s.sched.runFor(2);
    auto exported = item("cmd+e");
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->second, "Exportieren");
    EXPECT_GT(hooked.multiples, reads);

    // No menu bar: nothing, and nothing breaks.
    EXPECT_FALSE(item("cmd+s", 202));
}

// A stop in the middle of the walk ends it early, but the items collected until then are returned
// and not thrown away.
TEST(Lookups, ShortcutWalkStopsForAPauseWithWhatItFound) {
    Spine s(kMenuScene);
    HookedAccessibility hooked(s.sim->accessibility());
    // Ablage, its menu, Sichern: then the stop.
    hooked.beforeMultiple = [&control = s.ctx().control()](int n) {
        if (n == 3) control.emergencyStopFromTap();
    };
    hooked.install(s.ctx());
    auto items = helper::axShortcutItems(helper::ReadServices::of(s.tools->context()), 201);
    // Fatal on purpose, since items[0] is read next.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].title, "Sichern");
    EXPECT_EQ(items[0].charCode, std::optional<std::string>("S"));
    EXPECT_EQ(items[0].mods, std::optional<int>(0));
    // The scene gives this item a character and modifiers but no virtual key, so the field stays
    // empty.
    EXPECT_FALSE(items[0].vk);
}

// "Senden" occurs three times: as a field's description, as a sheet button's title and as a menu
// item. That makes the search order and the role filter visible. "Tief unten" lies two groups
// deep, and "Fern" is in a window on Space 2 while Space 1 is showing.
const char *const kTitleScene =
    R"JSON({"currentSpace": 1, "apps": [{"pid": 201, "name": "Schreiber", "windows": [
  {"id": 3001, "space": 1, "frame": [0, 40, 600, 400], "ax": {"role": "AXWindow", "title": "Brief", "children": [
    {"id": "win.field", "role": "AXTextField", "description": "Senden"},
    {"role": "AXGroup", "children": [{"role": "AXGroup", "children": [
      {"id": "deep", "role": "AXButton", "title": "Tief unten"}]}]},
    {"id": "sheet", "role": "AXSheet", "children": [
      {"id": "sheet.send", "role": "AXButton", "title": "Senden"}]}]}},
  {"id": 3002, "space": 2, "frame": [0, 40, 600, 400], "ax": {"role": "AXWindow", "title": "Dort", "children": [
    {"id": "away", "role": "AXButton", "title": "Fern"}]}}],
  "menuBar": {"role": "AXMenuBar", "children": [
    {"role": "AXMenuBarItem", "title": "Apfel"},
    {"role": "AXMenuBarItem", "title": "Ablage", "children": [{"role": "AXMenu", "children": [
      {"id": "m.send", "role": "AXMenuItem", "title": "Senden"}]}]}]}}]})JSON";

TEST(Lookups, FindByTitleTakesTheFirstBreadthFirstMatch) {
    Spine s(kTitleScene);
    // Windows found on other Spaces are kept for a while; start without any.
    helper::OffSpace::resetCache(s.tools->context());
    struct Case {
        std::string text;
        // The full accessibility role to insist on; empty accepts any role.
        std::optional<std::string> role;
        std::string want; // scene id, empty for none
    };
    // The text is expected in lower case already: "senden" finds the title "Senden", while
    // "Senden" finds nothing. The whole title has to match, so "tief" does not find "Tief unten".
    // The role is compared in full too, so "TextField" without its AX prefix matches nothing.
    const std::vector<Case> cases{
        // The sheet is a root of its own, so its button comes before the window's field.
        {"senden", std::nullopt, "sheet.send"},
        {"senden", "AXTextField", "win.field"},
        {"senden", "AXMenuItem", "m.send"},
        {"senden", "TextField", ""},
        {"Senden", std::nullopt, ""},
        {"tief unten", std::nullopt, "deep"},
        {"tief", std::nullopt, ""},
        // Windows on other Spaces are searched too.
        {"fern", "AXButton", "away"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text + " " + c.role.value_or("-"));
        auto found =
            awaitOn(s, helper::findByTitle(s.tools->context(), appOf(201), c.text, c.role));
        // An empty want must not reach element(), which looks up a scene id.
        if (c.want.empty())
            EXPECT_FALSE(found);
        else
            EXPECT_EQ(found, std::optional<Element>(s.sim->element(c.want)));
    }
    // With the last argument false the button on Space 2 is not found, even without a role to
    // narrow the search.
    EXPECT_FALSE(helper::axFindByTitle(helper::ReadServices::of(s.tools->context()), 201, "fern", std::nullopt, false));

    // The same search found the sheet's button above, so the empty answer comes from the pause.
    s.ctx().control().control("pause", std::nullopt);
    EXPECT_FALSE(
        awaitOn(s, helper::findByTitle(s.tools->context(), appOf(201), "senden", std::nullopt)));
}

} // namespace lookups_test
} // namespace tarn::test
