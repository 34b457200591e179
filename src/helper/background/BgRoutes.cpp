/*
 * Binds the function objects of BgHandoffs to the functions that do the work, and enters the
 * pointer tools in the tool table. Tools take these bindings as a parameter, so a background tool
 * can reach field restore, row selection or visible steps through the struct. The bindings hold no
 * state of their own: context, app and link arrive with the call. Registration must follow that of
 * the foreground click and scroll, because their handlers are read back from the table here.
 */
#include "helper/background/BgRoutes.h"

#include "helper/background/BgClick.h"
#include "helper/background/BgDrag.h"
#include "helper/background/BgScroll.h"
#include "helper/background/BgUiAction.h"
#include "helper/background/FocusUndo.h"
#include "helper/background/Frame.h"
#include "helper/background/Selection.h"
#include "helper/spine/Tools.h"
#include "helper/visible/VisibleCard.h"
#include "helper/visible/VisibleSteps.h"

#include <memory>

namespace tarn::helper {

BgHandoffs standardHandoffs() {
    BgHandoffs handoffs;
    handoffs.target = [](Tools &tools, const Args &args, const CallArgs &call) {
        auto t = backgroundTarget(tools.context(), args, call);
        // The result is reduced to app and error; a caller takes an empty app as the refusal and
        // shows the error text.
        return BgHandoffs::Target{std::move(t.app), std::move(t.error)};
    };
    handoffs.stillSame =
        [](Context &ctx, const platform::RunningApp &app, std::optional<std::string> effect,
           std::optional<core::TargetFingerprint> signedPrint, FingerprintNow now) {
            return stillSame(ctx, app, std::move(effect), std::move(signedPrint), std::move(now));
        };
    handoffs.epilogue = [](Context &ctx, const platform::RunningApp &app,
                           const std::string &agent) {
        // The shared_ptr<void> hides the type but still runs the StepEpilogue destructor when the
        // last copy goes. The caller must therefore hold it until the step has ended.
        return std::shared_ptr<void>(std::make_shared<StepEpilogue>(ctx, app, agent));
    };
    handoffs.selectRow = [](const AppLink &link, const Element &el) -> std::optional<Element> {
        if (!link.ax) return std::nullopt;
        // The pause is asked for through a callback, so a pause that begins during the selection
        // can still be seen.
        return Selection::selectRow(*link.ax, el, [&link] { return link.pauseReason().has_value(); });
    };
    handoffs.rowText = [](const AppLink &link, const Element &row) {
        return link.ax ? Selection::rowText(*link.ax, row) : std::string();
    };
    handoffs.element = [](Tools &tools, const Args &args, const std::string &id) {
        return bgElement(tools, id, args, std::nullopt);
    };
    handoffs.restoreField = [](Context &ctx, Sessions::Run &run, const platform::RunningApp &app,
                               const Element &field) {
        return restoreField(ctx, run, app.pid, field, app);
    };
    handoffs.selectionSummary = [](Context &ctx, const platform::RunningApp &app,
                                   const std::string &label) {
        return selectionSummary(ctx, app, label);
    };
    handoffs.noContentResult = [](Tools &tools, const platform::RunningApp &app,
                                  const CallArgs &call, const VisibleAction &action,
                                  bool offerRelaunch) {
        return noContentResult(tools, app, call, action, offerRelaunch);
    };
    handoffs.visibleConfirmedStep = [](Tools &tools, const platform::RunningApp &app,
                                       const CallArgs &call, const VisibleAction &action) {
        return visibleConfirmedStep(tools, app, call, action, visibleStepFrames(tools));
    };
    handoffs.contentFirst = [](Tools &tools, const platform::RunningApp &app,
                               const CallArgs &call, const VisibleAction &action) {
        return contentFirst(tools, app, call, action);
    };
    return handoffs;
}

void registerBackgroundPointerTools(Tools &tools, const BgHandoffs &handoffs) {
    auto route = [&](const char *tool, ToolEntry::Handler background) {
        const auto *entry = tools.table().find(tool);
        // setRoute takes both handlers together, so the existing foreground one is passed along
        // again; without a table entry an empty handler goes in.
        tools.setRoute(tool, {entry ? entry->foreground : ToolEntry::Handler{},
                              std::move(background)});
    };
    // The handlers outlive this call, so they copy handoffs and do not keep the reference.
    route("click", [handoffs](Tools &t, const Args &a) { return bgClick(t, a, handoffs); });
    route("scroll", [handoffs](Tools &t, const Args &a) { return bgScroll(t, a, handoffs); });
    // A new entry, not a route: drag has no foreground handler, and foregroundRefusal holds the
    // text for that mode.
    tools.table().add(
        {.name = "drag",
         .acting = true,
         .helloPlace = 9,
         .targetsLastApp = true,
         .foregroundRefusal = "Ziehen geht nur mit einem Tarnd, das im Hintergrund bedient.",
         .background = [handoffs](Tools &t, const Args &a) { return bgDrag(t, a, handoffs); }});
}

} // namespace tarn::helper
