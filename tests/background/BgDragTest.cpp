// Background drag: only handed to visible operation, for an app without accessibility content,
// through the approval of a visible session; every other case is refused with what to use.

#include "../operate/OperateDesk.h"

#include "helper/background/BgDrag.h"
#include "helper/background/BgRoutes.h"
#include "helper/spine/Apps.h"

#include <gtest/gtest.h>

namespace tarn::test {
namespace bg_drag_test {

using nlohmann::json;
namespace asio = boost::asio;

// Calls the drag tool on a simulated desktop and checks its answer text, the gesture it passes on
// and that nothing moved. DragDesk registers a background route for "drag" whose two handoffs
// record each request and return whatever the test stored in confirmed or noContent. A call
// therefore runs from drag() through the tool call into bgDrag, and from there into those
// recorders if no earlier check refused it. Tests must fill the stored answers before calling,
// because an empty one lets bgDrag go on to its next step.
const char *kScene = R"({
  "apps": [
    {"pid": 20, "name": "Vorn", "active": true,
     "windows": [{"id": 200, "frame": [900, 100, 400, 300]}]},
    {"pid": 51, "name": "Modell", "windows": [{"id": 510, "frame": [100, 100, 600, 400]}]},
    {"pid": 52, "name": "Terminal", "bundleId": "com.apple.Terminal",
     "windows": [{"id": 520, "frame": [100, 550, 400, 200]}]}
  ]
})";

struct DragDesk : OperateDesk {
    // One entry per handoff call, so the sizes show how far bgDrag got and the entries show which
    // gesture it passed on.
    std::vector<helper::VisibleAction> confirmedAsked, noContentAsked;
    // Both start empty. An empty confirmed sends bgDrag on to noContentResult, and an empty
    // noContent ends in the refusal for apps that show content.
    std::optional<helper::ToolResult> confirmed, noContent;

    // Starts from the standard handoffs and swaps only two of them, so the others stay real. The
    // lambdas capture this, so the desk must stay where it was built.
    DragDesk() : OperateDesk(kScene) {
        helper::BgHandoffs h = helper::standardHandoffs();
        h.visibleConfirmedStep = [this](helper::Tools &, const platform::RunningApp &,
                                        const helper::CallArgs &, const helper::VisibleAction &a)
            -> asio::awaitable<std::optional<helper::ToolResult>> {
            confirmedAsked.push_back(a);
            co_return confirmed;
        };
        h.noContentResult = [this](helper::Tools &, const platform::RunningApp &,
                                   const helper::CallArgs &, const helper::VisibleAction &a,
                                   bool relaunch)
            -> asio::awaitable<std::optional<helper::ToolResult>> {
            // bgDrag has to ask with relaunch set; a false here fails whichever test made the
            // call.
            EXPECT_TRUE(relaunch);
            noContentAsked.push_back(a);
            co_return noContent;
        };
        // The route carries a foreground and a background handler. The registered foreground one
        // is kept, which AForegroundDragIsRefused depends on. The background lambda takes h by
        // copy because h is local to this constructor.
        const auto *entry = s.tools->table().find("drag");
        s.tools->setRoute("drag", {entry->foreground,
                                   [h](helper::Tools &t, const helper::Args &a) {
                                       return helper::bgDrag(t, a, h);
                                   }});
    }
    // Fills in background mode, the permissions and, if the test names no app, Modell. Terminal is
    // also allowed by name, so the refusal expected for it is about dragging.
    helper::ToolResult drag(json a) {
        a["_mode"] = "background";
        a["_allowedApps"] = json::array({"*", "terminal"});
        if (!a.contains("app")) a["app"] = "Modell";
        return call("drag", a);
    }
};

std::string textOf(const helper::ToolResult &r) {
    return r.content.empty() ? "" : r.content[0].value("text", "");
}

// The fractional 400.5 shows that coordinates are passed on without rounding.
const json kPath = {{"from_x", 150}, {"from_y", 150}, {"to_x", 400.5}, {"to_y", 300}};

TEST(BgDrag, RefusesWithWhatToUseInstead) {
    DragDesk d;
    const json session = {{"_cards", {"approval", "session"}}};
    struct Case {
        json args;
        std::string text;
    };
    // Each case breaks one condition and leaves the earlier ones satisfied. The string "150"
    // counts as a missing coordinate, and "_cards" given as a bare string does not count as
    // holding the session card. "Right " gets past the button check, so its refusal comes from the
    // missing card.
    const std::vector<Case> cases = {
        {withArgs(withArgs(kPath, session), {{"from_x", "150"}}),
         "from_x, from_y, to_x und to_y fehlen."},
        {withArgs(withArgs(kPath, session), {{"button", "links"}}),
         "button: left, right oder middle."},
        {withArgs(withArgs(kPath, session), {{"modifiers", {"cmd", "hyper"}}}),
         "modifiers: Liste aus cmd, shift, opt, ctrl."},
        {withArgs(withArgs(kPath, session), {{"app", "Fort"}}), "App „Fort“ läuft nicht."},
        // Without the session card the main application cannot carry a drag out.
        {withArgs(kPath, {{"button", "Right "}}),
         "Ziehen geht erst mit einer neueren Tarnd-Version."},
        {withArgs(kPath, {{"_cards", "session"}}),
         "Ziehen geht erst mit einer neueren Tarnd-Version."},
        {withArgs(withArgs(kPath, session), {{"app", "Terminal"}}),
         "Ziehen gibt es nur beim sichtbaren Bedienen von Apps ohne Bedienungshilfen — in "
         "Terminal nicht."},
        // An app that shows content: locate, click and ui_action serve it.
        {withArgs(kPath, session),
         "Ziehen gibt es nur beim sichtbaren Bedienen von Apps ohne Bedienungshilfen (z. B. "
         "Blender). Modell zeigt Tarnd Inhalt — nimm locate und click oder ui_action."},
    };
    const auto pointer = d.pointer();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto r = d.drag(c.args);
        EXPECT_TRUE(r.isError);
        EXPECT_EQ(textOf(r), c.text);
    }
    // Only the last case got as far as asking visible operation.
    EXPECT_EQ(d.confirmedAsked.size(), 1u);
    EXPECT_TRUE(d.posts().empty());
    EXPECT_EQ(d.pointer(), pointer);
}

TEST(BgDrag, GoesToVisibleOperationWithTheWholeGesture) {
    DragDesk d;
    // With confirmed still empty, the answer has to come from noContentResult and be returned
    // unchanged.
    d.noContent = helper::ToolResult::text("Braucht eine Freigabe: Modell sichtbar bedienen");
    auto r = d.drag(withArgs(kPath, {{"_cards", {"session"}},
                                     {"button", "Right "},
                                     {"modifiers", {"shift", "alt"}}}));
    EXPECT_EQ(textOf(r), "Braucht eine Freigabe: Modell sichtbar bedienen");
    ASSERT_EQ(d.noContentAsked.size(), 1u);
    const auto *step = d.noContentAsked[0].as<helper::VisibleAction::Drag>();
    ASSERT_TRUE(step);
    EXPECT_EQ(step->from, (core::Point{150, 150}));
    EXPECT_EQ(step->to, (core::Point{400.5, 300}));
    // "Right " was sent with a capital and a trailing space, and "alt" below has to arrive as opt.
    EXPECT_EQ(step->button, core::DragGesture::Button::right);
    EXPECT_TRUE(step->modifiers.shift && step->modifiers.opt);
    EXPECT_FALSE(step->modifiers.cmd || step->modifiers.ctrl);

    // The confirmed call is carried out by visible operation; its answer is the tool's.
    d.confirmed = helper::ToolResult::text("Gezogen.");
    r = d.drag(withArgs(kPath, {{"_cards", {"session"}}, {"_confirmed", "n1"}}));
    EXPECT_EQ(textOf(r), "Gezogen.");
    // Still one entry from the first call: once the confirmed step has answered, no second
    // approval is asked for.
    EXPECT_EQ(d.noContentAsked.size(), 1u);
}

TEST(BgDrag, AForegroundDragIsRefused) {
    DragDesk d;
    // Uses call directly, since drag() would switch to background mode.
    auto r = d.call("drag", withArgs(kPath, {{"app", "Modell"}}));
    EXPECT_TRUE(r.isError);
    EXPECT_EQ(textOf(r), "Ziehen geht nur mit einem Tarnd, das im Hintergrund bedient.");
    EXPECT_TRUE(d.confirmedAsked.empty());
}

} // namespace bg_drag_test
} // namespace tarn::test
