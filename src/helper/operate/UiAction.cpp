#include "helper/operate/UiAction.h"

#include "core/ApprovalRules.h"
#include "core/InputRules.h"
#include "core/UnicodeText.h"
#include "helper/operate/Approvals.h"
#include "helper/operate/Gate.h"
#include "helper/operate/Steps.h"
#include "helper/operate/Targets.h"
#include "helper/reading/Lookups.h"
#include "helper/spine/Apps.h"
#include "helper/spine/Context.h"
#include "helper/spine/Control.h"
#include "helper/spine/Refusals.h"
#include "helper/spine/Texts.h"
#include "helper/spine/Tools.h"
#include "helper/spine/WindowList.h"

#include <cmath>

namespace tarn::helper {

using core::ApprovalRules;
namespace axattr = platform::axattr;

namespace {
constexpr double kWriteTimeout = 0.25;

std::string short40(std::string_view text) {
    return core::shownText(text, 40);
}
std::string short50(std::string_view text) {
    return core::shownText(text, 50);
}

// A value as the terminal card shows it: a text as it is, anything else in its JSON form.
std::string written(const Args &value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump(-1, ' ', false, Args::error_handler_t::replace);
}

// The element's frame origin for its signature; empty without a frame or with one that is no
// whole number on either axis.
std::string originField(const AXWith &read, const Element &el) {
    const auto f = read.frame(el);
    if (!f) return {};
    for (double v : {f->x, f->y})
        if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return {};
    return ApprovalRules::pointField({f->x, f->y});
}

bool isPasswordField(const AXWith &read, const Element &el, const std::string &role) {
    return role == kSecureField || read.string(el, axattr::Subrole) == std::string(kSecureField);
}

// What every step does after its cards: the lease, the cursor on the element, the pause check.
std::optional<ToolResult> prepare(Context &ctx, const platform::RunningApp &app, const Element &el,
                                  const Args &args, presence::CursorAction action) {
    if (auto busy = ctx.control().acquire(agentName(args))) return ToolResult::error(*busy);
    const AXWith read = AXWith::of(ctx);
    auto window = WindowList::target(app.pid, read.window(el));
    if (!window) window = focusedWindow(ctx.desktop(), app);
    present(ctx, app, window, args, cursorCenter(app, read.frame(el), window), action);
    return pausedRefusal(ctx.control());
}

presence::CursorAction announced(const Args &args) {
    auto it = args.find("value");
    if (it == args.end()) return presence::CursorAction::click();
    if (!it->is_string()) return presence::CursorAction::type(1);
    return presence::CursorAction::type(
        static_cast<int>(core::graphemeCount(it->get_ref<const std::string &>())));
}

std::optional<std::string> pressEffect(const platform::RunningApp &app, const std::string &role,
                                       const std::string &labelTitle, const std::string &shown,
                                       const std::string &title) {
    if (auto effect = ApprovalRules::effectOf(shown + " " + title)) return std::string(*effect);
    if (core::InputRules::isMessaging(app.bundleId) && role == "AXButton" && labelTitle.empty())
        return std::string(core::Effect::communicate);
    return std::nullopt;
}
} // namespace

boost::asio::awaitable<ToolResult> uiAction(Tools &tools, const Args &args) {
    Context &ctx = tools.context();
    const auto appArg = argString(args, "app");
    const auto app = appArg ? findApp(*appArg) : std::nullopt;
    if (!app) co_return ToolResult::error(notRunningText(args));
    if (auto refused = gate(ctx, app, args)) co_return *refused;
    const auto title = argString(args, "title");
    if (!title || title->empty()) co_return ToolResult::error("title fehlt.");
    const std::string search = core::lowercased(*title);
    std::optional<std::string> role;
    if (auto r = argString(args, "role")) role = r->starts_with("AX") ? *r : "AX" + *r;
    const std::string name = app->localizedName.value_or(*appArg);

    const auto found = co_await findByTitle(ctx, *app, search, role);
    if (!found)
        co_return ToolResult::error("Kein Element „" + *title + "“ in " + name +
                                    " gefunden — read_ui zeigt, was es gibt.");
    Element el = *found;
    const AXWith read = AXWith::of(ctx);
    const std::string elRole = read.string(el, axattr::Role).value_or("");
    const std::string labelTitle = label(read, el).title;
    const std::string shown = labelTitle.empty() ? *title : labelTitle;
    if (auto text = targetRefusal(ctx.desktop(), app, el, std::nullopt, {shown, search},
                                  devToolsEngine(ctx, app)))
        co_return ToolResult::error(*text);

    const auto value = args.find("value");
    const bool hasValue = value != args.end();
    std::string detail = *title;
    if (hasValue) detail += " = " + written(*value);
    if (auto card = terminalApproval(tools, app, args, "„" + short40(*title) + "“ drücken", detail))
        co_return *card;
    if (app->bundleId == std::optional<std::string>("com.apple.finder") &&
        ApprovalRules::namesFinderOpen(shown))
        if (auto card =
                approvalNeeded(tools, args, ApprovalRules::signature({"finder-open-ui", shown}),
                               "„" + short50(shown) + "“ im Finder (startet ggf. ein Programm)",
                               std::string(core::Effect::modifyExternal), true))
            co_return *card;

    if (!ctx.desktop().ax) co_return ToolResult::error(kAccessibilityRefusal);
    auto &ax = *ctx.desktop().ax;
    if (hasValue && value->is_string()) {
        if (isPasswordField(read, el, elRole))
            co_return ToolResult::error("Passwortfelder füllt Tarnd nie aus.");
        if (auto refused = prepare(ctx, *app, el, args, announced(args))) co_return *refused;
        ax.setMessagingTimeout(el, kWriteTimeout);
        if (ax.setAttribute(el, axattr::Value, value->get<std::string>()) !=
            platform::axerr::Success)
            co_return ToolResult::error("Wert ließ sich nicht setzen.");
        ctx.control().acted(agentName(args), app);
        co_return ToolResult::text("„" + short40(shown) + "“ gesetzt.");
    }

    if (!isTerminal(app)) {
        const std::string signature =
            ApprovalRules::signature({"ui", std::to_string(app->pid), elRole,
                                      core::lowercased(shown), originField(read, el)});
        if (auto card = approvalNeeded(tools, args, signature,
                                       "„" + short50(shown) + "“ in " + name + " drücken",
                                       pressEffect(*app, elRole, labelTitle, shown, *title), false))
            co_return *card;
    }
    if (auto refused = prepare(ctx, *app, el, args, announced(args))) co_return *refused;
    if (elRole == "AXMenuItem" && read.boolean(el, axattr::Enabled) == std::optional<bool>(false))
        co_return ToolResult::error("„" + short40(shown) + "“ ist in " + name +
                                    " gerade nicht verfügbar (ausgegraut) — nichts ausgeführt.");
    ax.setMessagingTimeout(el, kWriteTimeout);
    if (ax.performAction(el, platform::axaction::Press) != platform::axerr::Success)
        co_return ToolResult::error("„" + short40(shown) + "“ lässt sich nicht drücken.");
    ctx.control().acted(agentName(args), app);
    co_return ToolResult::text("„" + short40(shown) + "“ gedrückt.");
}

void registerUiActionTool(Tools &tools) {
    tools.table().add({.name = "ui_action",
                       .acting = true,
                       .helloPlace = 10,
                       .confirmable = true,
                       .targetsLastApp = true,
                       .foreground = uiAction,
                       .background = {}});
}

} // namespace tarn::helper
