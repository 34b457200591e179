// Looking for a window button that stands in for a menu item, on small simulated windows.

#include "MenuDesk.h"

#include "helper/background/WindowButton.h"
#include "helper/spine/Control.h"

#include <nlohmann/json.hpp>

namespace tarn::test {
namespace window_button_test {

using nlohmann::json;

// One app (pid 301) whose focused window holds `children`.
std::string scene(const json &children, const std::string &windowTitle = "Dokument",
                  const json &subrole = nullptr) {
    // A braced list of one element arrives as that element.
    const json kids = children.is_array() ? children : json::array({children});
    json win = {{"role", "AXWindow"}, {"title", windowTitle}, {"children", kids}};
    // The key is left out altogether when no subrole is passed, so a default scene is a window
    // without a subrole.
    if (!subrole.is_null()) win["subrole"] = subrole;
    json s = {{"apps",
               {{{"pid", 301},
                 {"name", "Notizen"},
                 {"windows", {{{"id", 3100}, {"frame", {100, 100, 600, 400}}, {"ax", win}}}}}}}};
    return s.dump();
}

// Builds a pressable button with a fixed frame, the same four numbers the fingerprint test
// expects. The description is written only when it isn't empty, so most buttons here can match by
// title alone.
json button(const std::string &id, const std::string &title, bool enabled = true,
            const std::string &description = "") {
    json b = {{"id", id}, {"role", "AXButton"}, {"title", title}, {"enabled", enabled},
              {"frame", {120, 110, 80, 24}}, {"actions", {"AXPress"}}};
    if (!description.empty()) b["description"] = description;
    return b;
}

// Turns a result into something a table can compare: nullopt for no find, the id when the element
// is one of a, b or c, and "?" for an element with none of these ids. A wrong find therefore fails
// differently from a missing one.
std::optional<std::string> foundId(Spine &s, std::optional<helper::WindowButton> found) {
    if (!found) return std::nullopt;
    for (const char *id : {"a", "b", "c"})
        if (s.sim->element(id) == found->el) return std::string(id);
    return "?";
}

TEST(WindowButton, FindsOnlyAnEnabledButtonTitledLikeTheItemOutsideSheetsAndWebAreas) {
    const json toolbar = {{"role", "AXToolbar"}, {"children", {button("a", "SICHERN …")}}};
    const json sheet = {{"role", "AXSheet"}, {"children", {button("a", "Sichern")}}};
    const json web = {{"role", "AXWebArea"}, {"children", {button("a", "Sichern")}}};
    struct Case {
        std::string name;
        json children;
        std::string title;
        std::optional<std::string> effect;
        std::optional<std::string> want;
    };
    // In the first case "SICHERN …" has to equal "Sichern", so capitals and the ellipsis don't
    // count. The last case is the reverse side of that: "  … " has nothing left to compare and
    // must not match a button whose title is empty. "Archiv" matches exactly but is refused for
    // the effect handed in, while "Senden" is refused with no effect given.
    const std::vector<Case> cases{
        {"other capitals and an ellipsis", {toolbar}, "Sichern", {}, "a"},
        {"description when the title is empty", {button("a", "", true, "Sichern")}, "sichern", {},
         "a"},
        {"a disabled one is passed over", {button("a", "Sichern", false), button("b", "Sichern")},
         "Sichern", {}, "b"},
        {"only inside a sheet", {sheet}, "Sichern", {}, std::nullopt},
        {"only inside a web area", {web}, "Sichern", {}, std::nullopt},
        {"another title", {button("a", "Sichern unter")}, "Sichern", {}, std::nullopt},
        {"a step with an effect", {button("a", "Archiv")}, "Archiv", "delete", std::nullopt},
        {"a button that would send", {button("a", "Senden")}, "Senden", {}, std::nullopt},
        {"an empty title", {button("a", "")}, "  … ", {}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own simulated desk, so the id "a" can be reused from row to row.
        Spine s(scene(c.children));
        auto found = awaitOn(s, helper::windowButton(s.tools->context(), 301, c.title, c.effect));
        EXPECT_EQ(foundId(s, found), c.want);
    }
}

TEST(WindowButton, TheFingerprintNamesTheButtonItsFrameAndKnopf) {
    Spine s(scene({button("a", "Sichern")}));
    auto found = awaitOn(s, helper::windowButton(s.tools->context(), 301, "Sichern", {}));
    // Stops the test here if nothing was found, since the lines below dereference the result.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->fingerprint.role, "AXButton");
    // The fingerprint holds the title in its compared form: the button says "Sichern", the
    // fingerprint "sichern".
    EXPECT_EQ(found->fingerprint.title, "sichern");
    EXPECT_EQ(found->fingerprint.context, "Knopf");
    EXPECT_EQ(found->fingerprint.frame, (std::vector<std::int64_t>{120, 110, 80, 24}));
}

// The button and the wanted title are a pair that is found in an ordinary window. Only the
// window's subrole or title differs, so an empty result comes from the window and not from the
// button.
TEST(WindowButton, RefusesDialogsAndTheAgentAppsOwnWindow) {
    for (const char *subrole : {"AXDialog", "AXSystemDialog", "AXFloatingWindow"}) {
        SCOPED_TRACE(subrole);
        Spine s(scene({button("a", "Sichern")}, "Dokument", subrole));
        EXPECT_FALSE(awaitOn(s, helper::windowButton(s.tools->context(), 301, "Sichern", {})));
    }
    Spine s(scene({button("a", "Sichern")}, "Tarnd — Verlauf"));
    EXPECT_FALSE(awaitOn(s, helper::windowButton(s.tools->context(), 301, "Sichern", {})));
}

TEST(WindowButton, GivesUpAtItsElementBudgetAndWhenPaused) {
    // 1,600 plain elements stand before the button in breadth-first order.
    json filler = json::array();
    for (int i = 0; i < 1600; ++i) filler.push_back({{"role", "AXStaticText"}});
    // The group is the 1,601st child and the button lies one level below it, so a breadth-first
    // walk reaches the button last.
    json deep = {{"role", "AXGroup"}, {"children", {button("a", "Sichern")}}};
    filler.push_back(deep);
    {
        Spine s(scene(filler));
        EXPECT_FALSE(awaitOn(s, helper::windowButton(s.tools->context(), 301, "Sichern", {})));
    }
    {
        Spine s(scene({button("a", "Sichern")}));
        // The same lookup succeeds before the pause, which shows that the later failure is due to
        // the pause alone.
        EXPECT_TRUE(awaitOn(s, helper::windowButton(s.tools->context(), 301, "Sichern", {})));
        s.ctx().control().pause("Test");
        EXPECT_FALSE(awaitOn(s, helper::windowButton(s.tools->context(), 301, "Sichern", {})));
    }
}

} // namespace window_button_test
} // namespace tarn::test
