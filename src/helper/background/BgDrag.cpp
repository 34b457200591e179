/*
 * Turns a drag call into a visible step or a German error text; nothing here moves the pointer
 * itself. The arguments are checked first, then the target app and its gate, and only then may the
 * two handoffs answer. An empty answer from one lets the next try, and when both stay empty the
 * closing refusal names the tools to use instead.
 */
#include "helper/background/BgDrag.h"

#include "core/Screens.h"
#include "core/SessionKeys.h"
#include "helper/background/AppMessages.h"
#include "helper/operate/Approvals.h"
#include "helper/operate/Gate.h"
#include "helper/spine/CallArgs.h"
#include "helper/spine/Tools.h"
#include "helper/visible/InputPath.h"

namespace tarn::helper {

namespace {
// Only numbers count: "100" as a string is missing.
std::optional<double> numberArg(const Args &args, const char *key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// Null means the key is absent; a JSON null that was sent still gives a pointer. The pointer
// reaches into `args`, so it must not outlive them.
const nlohmann::json *argument(const Args &args, const char *key) {
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}
} // namespace

boost::asio::awaitable<ToolResult> bgDrag(Tools &tools, const Args &args,
                                          const BgHandoffs &handoffs) {
    const auto from = core::ScreenPoint::make(numberArg(args, "from_x"), numberArg(args, "from_y"));
    const auto to = core::ScreenPoint::make(numberArg(args, "to_x"), numberArg(args, "to_y"));
    // One coordinate that is missing or sent as "100" is enough to end the call here, before an
    // app is looked up.
    if (!from || !to) co_return ToolResult::error("from_x, from_y, to_x und to_y fehlen.");
    const auto button = core::DragGesture::button(argument(args, "button"));
    if (!button) co_return ToolResult::error("button: left, right oder middle.");
    const auto modifiers = core::DragGesture::modifiers(argument(args, "modifiers"));
    if (!modifiers) co_return ToolResult::error("modifiers: Liste aus cmd, shift, opt, ctrl.");
    const CallArgs call = CallArgs::of(args);
    const auto target = handoffs.target(tools, args, call);
    if (!target.app) co_return ToolResult::error(target.error);
    const platform::RunningApp app = *target.app;
    if (auto refused = co_await gateOffMain(tools.context(), app, call))
        co_return *refused;
    const std::string name = app.localizedName.value_or("die App");
    if (!call.shows("session"))
        co_return ToolResult::error("Ziehen geht erst mit einer neueren Tarnd-Version.");
    if (inputPath(tools.context(), app, call, false) == core::InputPath::visible)
        co_return ToolResult::error("Ziehen gibt es nur beim sichtbaren Bedienen von Apps ohne "
                                    "Bedienungshilfen — in " +
                                    name + " nicht.");
    const auto action = VisibleAction::drag(*from, *to, *button, *modifiers);
    // A visible step the user has confirmed comes first; the no-content answer is asked for only
    // when this one has nothing to say.
    if (auto r = co_await askOffer(handoffs.visibleConfirmedStep, tools, app, call, action))
        co_return *r;
    if (auto r = co_await askNoContent(handoffs.noContentResult, tools, app, call, action, true))
        co_return *r;
    co_return ToolResult::error("Ziehen gibt es nur beim sichtbaren Bedienen von Apps ohne "
                                "Bedienungshilfen (z. B. Blender). " +
                                name + " zeigt Tarnd Inhalt — nimm locate und click oder "
                                       "ui_action.");
}

} // namespace tarn::helper
