// A step reads the window server's list once and hands it to everything it asks about windows:
// the target window, the refusals, the cursor's place and the banner.

#include "BgDesk.h"
#include "CountingWindows.h"

#include "helper/presence/Presence.h"

#include <gtest/gtest.h>

namespace tarn::test {
namespace window_listings_test {

using nlohmann::json;

// The user types in Notizen; Formular lies behind it, among a few windows of other apps.
const std::string kScene = R"({
  "pointer": [300, 300],
  "apps": [
    {"pid": 21, "name": "Notizen", "active": true,
     "windows": [{"id": 210, "frame": [0, 40, 600, 400], "ax": {"title": "Notiz", "children": [
       {"id": "mine", "role": "AXTextArea", "value": "Mein Text", "focused": true,
        "frame": [10, 60, 580, 360]},
       {"id": "own", "role": "AXButton", "title": "Sichern", "frame": [20, 424, 80, 14]}]}}]},
    {"pid": 30, "name": "Formular", "windows": [
      {"id": 300, "frame": [620, 40, 600, 400], "ax": {"title": "Anmeldung", "children": [
        {"id": "name", "role": "AXTextField", "value": "Frau ", "frame": [640, 60, 400, 24]},
        {"id": "ok", "role": "AXButton", "title": "Speichern", "frame": [640, 120, 100, 30],
         "onPress": {"set": {"status": {"value": "gespeichert"}}}},
        {"id": "status", "role": "AXStaticText", "value": "", "frame": [640, 200, 100, 20]}]}}]},
    {"pid": 40, "name": "Andere", "windows": [
      {"id": 401, "frame": [700, 300, 200, 200]}, {"id": 402, "frame": [0, 500, 300, 200]},
      {"id": 403, "space": 2, "frame": [0, 500, 300, 200]}]}
  ]
})";

struct Desk : OperateDesk {
    platform::WindowServer *own = s.tools->context().desktop().windows;
    CountingWindows counting{*own};

    Desk() : OperateDesk(kScene) { s.tools->context().desktop().windows = &counting; }
    // The helper ends after `counting`.
    ~Desk() { s.tools->context().desktop().windows = own; }

    // The call's result and how often it listed the windows.
    std::pair<helper::ToolResult, int> counted(const std::string &tool, json args) {
        args["_agent"] = "Agent";
        args["_allowedApps"] = json::array({"*"});
        counting.listings = 0;
        auto r = call(tool, args);
        return {r, counting.listings.load()};
    }
    std::string value(const char *id) { return s.sim->attribute(id, "value").get<std::string>(); }
};

TEST(WindowListings, AStepListsTheWindowsOnce) {
    Desk d;
    const auto user = userSide(d.s, "mine");
    auto &presence = helper::presence::Presence::of(d.s.tools->context());

    // A press behind the user's app: done, the cursor over Formular's window.
    auto [pressed, pressLists] = d.counted("click", {{"app", "Formular"},
                                                     {"x", 660},
                                                     {"y", 130},
                                                     {"_mode", "background"},
                                                     {"_run", "r"}});
    EXPECT_EQ(pressed.firstText(),
              "Geklickt: „Speichern“ in Formular — im Hintergrund (Bedienungshilfen).");
    EXPECT_EQ(d.value("status"), "gespeichert");
    EXPECT_EQ(d.pressesOf("ok"), 1);
    ASSERT_TRUE(presence.target());
    EXPECT_EQ(presence.target()->id, 300u);
    EXPECT_EQ(pressLists, 1);

    // A click into the field, then typing there.
    auto [focused, focusLists] = d.counted("click", {{"app", "Formular"},
                                                     {"x", 700},
                                                     {"y", 70},
                                                     {"_mode", "background"},
                                                     {"_run", "r"}});
    EXPECT_FALSE(focused.isError) << focused.firstText();
    EXPECT_EQ(d.s.sim->attribute("name", "focused"), true);
    EXPECT_EQ(focusLists, 1);
    auto [typed, typeLists] = d.counted(
        "type", {{"app", "Formular"}, {"text", "Müller"}, {"_mode", "background"}, {"_run", "r"}});
    EXPECT_FALSE(typed.isError) << typed.firstText();
    EXPECT_EQ(d.value("name"), "Frau Müller");
    EXPECT_EQ(typeLists, 1);
    EXPECT_EQ(userSide(d.s, "mine"), user);

    // In the foreground: a click on the user's own button and typing into their field.
    auto [clicked, clickLists] = d.counted("click", {{"x", 60}, {"y", 430}});
    EXPECT_EQ(clicked.firstText(), "Geklickt: „Sichern“ in Notizen");
    EXPECT_EQ(clickLists, 1);
    auto [written, writeLists] = d.counted("type", {{"text", "!"}});
    EXPECT_FALSE(written.isError) << written.firstText();
    EXPECT_EQ(d.value("mine"), "Mein Text!");
    EXPECT_EQ(writeLists, 1);

    // Looking lists once too.
    auto [listed, listLists] = d.counted("list_windows", json::object());
    EXPECT_NE(listed.firstText().find("\"Formular\""), std::string::npos);
    EXPECT_EQ(listLists, 1);
}

} // namespace window_listings_test
} // namespace tarn::test
