/*
 * Carries out one press or one value change on an element of another app, located by its title,
 * and answers with a text or an error. uiAction is a coroutine: what it needs from the app is
 * asked through awaited helpers, and a pause check follows each of those waits. The order matters:
 * gate, search, target refusal and approval cards come first, then prepare takes the lease and
 * moves the agent cursor, and the message to the app goes out last. An early refusal thus leaves
 * both the lease and the app's element untouched.
 */
#include "helper/operate/UiAction.h"

#include "core/ApprovalRules.h"
#include "core/InputRules.h"
#include "core/UnicodeText.h"
#include "helper/operate/AppLink.h"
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
    // A string skips dump, which would add quotes and escapes: Bob stays Bob, while true or 12
    // take their JSON spelling.
    if (value.is_string()) return value.get<std::string>();
    // An indent of -1 keeps the value on one line, and ensure_ascii false keeps umlauts readable.
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
    // throw.
    return value.dump(-1, ' ', false, Args::error_handler_t::replace);
}

// The element's frame origin for its signature; empty without a frame or with one that is no
// whole number on either axis.
std::string originField(const AXWith &read, const Element &el) {
    const auto f = read.frame(el);
    if (!f) return {};
    // NaN and infinity fail the first test. The second bound lies just below 2^63 (about
    // 9.223e18), so a coordinate that passes still fits a signed 64-bit number.
    for (double v : {f->x, f->y})
        if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return {};
    return ApprovalRules::pointField({f->x, f->y});
}

// Both attributes are looked at because macOS commonly reports a secure field as an ordinary text
// field whose subrole tells the difference. An element without a subrole is judged by its role
// alone.
bool isPasswordField(const AXWith &read, const Element &el, const std::string &role) {
    return role == kSecureField || read.string(el, axattr::Subrole) == std::string(kSecureField);
}

// Where the agent cursor shows the element: its window and its frame, read on a segment worker.
struct ElementPlace {
    std::optional<TargetWindow> window;
    std::optional<platform::Rect> frame;
};

// App and element are captured by value, so the closure does not depend on the caller's
// references. Either part of the result can be empty independently of the other.
boost::asio::awaitable<ElementPlace>
elementPlaceOffMain(Context &ctx, const platform::RunningApp &app, const Element &el) {
    return appMessages(ctx, [app, el](const AppLink &link) {
        const AXWith read = link.reader();
        ElementPlace out;
        out.window = WindowList::target(link.services, app.pid, read.window(el));
        // An element that leads to no target window of its own is shown with the app's focused
        // window instead.
        if (!out.window) out.window = focusedWindow(link.services, app);
        out.frame = read.frame(el);
        return out;
    });
}

// What every step does after its cards: the lease, the cursor on the element, the pause check.
std::optional<ToolResult> prepare(Context &ctx, const platform::RunningApp &app,
                                  const ElementPlace &place, const CallArgs &call,
                                  presence::CursorAction action) {
    // The lease comes before present, so an agent that finds control busy gets its error without
    // the cursor having moved. An empty result of prepare means the step may go on.
    if (auto busy = ctx.control().acquire(call.agent)) return ToolResult::error(*busy);
    present(ctx, app, place.window, call,
            cursorCenter(ctx.desktop(), app, place.frame, place.window), action);
    return pausedRefusal(ctx.control());
}

// What the element found tells before any card: its role, its label and the target refusal.
struct FoundElement {
    std::string role;
    std::string labelTitle;
    std::optional<std::string> refusal;
};

// The engine is worked out before the hand-over and captured, so the closure needs no ctx. The
// refusal is judged on two texts: the element's own label, or the requested title where the label
// is empty, and the lowercased search text.
boost::asio::awaitable<FoundElement> foundElementOffMain(Context &ctx,
                                                         const platform::RunningApp &app,
                                                         const Element &el, std::string title,
                                                         std::string search) {
    const core::DevTools::Engine engine = devToolsEngine(ctx, app);
    return appMessages(ctx, [app, el, title = std::move(title), search = std::move(search),
                             engine](const AppLink &link) {
        const AXWith read = link.reader();
        FoundElement out;
        // An unreadable role becomes an empty text, which matches none of the role comparisons
        // made later.
        out.role = read.string(el, axattr::Role).value_or("");
        out.labelTitle = label(read, el).title;
        const std::string shown = out.labelTitle.empty() ? title : out.labelTitle;
        out.refusal = targetRefusal(link.services, app, el, std::nullopt, {shown, search}, engine);
        return out;
    });
}

// Chooses the cursor's animation from the call alone: no value means a click, a string means
// typing for as long as it has visible characters. Graphemes are counted, not bytes, so an "é"
// made of two code points counts once.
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
    // Label and requested title are examined together, so a telling word in either one is enough
    // to name an effect.
    if (auto effect = ApprovalRules::effectOf(shown + " " + title)) return std::string(*effect);
    // An unlabelled button in a messaging app gives no word to judge by, so it is taken as one
    // that communicates. The test needs labelTitle itself, since shown has already fallen back to
    // the title and is not empty here.
    if (core::InputRules::isMessaging(app.bundleId) && role == "AXButton" && labelTitle.empty())
        return std::string(core::Effect::communicate);
    return std::nullopt;
}
} // namespace

boost::asio::awaitable<ToolResult> uiAction(Tools &tools, const Args &args) {
    Context &ctx = tools.context();
    // A pause from here on ends the step, also one lifted again while it waited on the app.
    const StopCheck stop(ctx.control());
    // Has to be asked after each wait, because a pause can begin while the coroutine is suspended.
    // An empty result means go on.
    auto stopped = [&]() -> std::optional<ToolResult> {
        if (auto reason = stop.reason()) return ToolResult::error(pausedAbortText(*reason));
        return std::nullopt;
    };
    const auto appArg = argString(args, "app");
    const auto app = appArg ? findApp(ctx, *appArg) : std::nullopt;
    // A call without "app" and one naming an app that is not found end in the same answer.
    if (!app) co_return ToolResult::error(notRunningText(args));
    const CallArgs call = CallArgs::of(args);
    // The gate comes before the title is examined, so a refused app is reported even when the
    // title is missing too.
    if (auto refused = co_await gateOffMain(ctx, app, call)) co_return *refused;
    if (auto paused = stopped()) co_return *paused;
    const auto title = argString(args, "title");
    if (!title || title->empty()) co_return ToolResult::error("title fehlt.");
    const std::string search = core::lowercased(*title);
    std::optional<std::string> role;
    // Roles may be given short: "Button" becomes "AXButton", while "AXButton" stays as it is.
    // Without the argument the role stays empty.
    if (auto r = argString(args, "role")) role = r->starts_with("AX") ? *r : "AX" + *r;
    // The app can be set only when appArg was given, so appArg holds a text here.
    const std::string name = app->localizedName.value_or(*appArg);

    const auto found = co_await findByTitle(ctx, *app, search, role);
    if (auto paused = stopped()) co_return *paused;
    if (!found)
        co_return ToolResult::error("Kein Element „" + *title + "“ in " + name +
                                    " gefunden — read_ui zeigt, was es gibt.");
    const Element el = *found;
    const FoundElement looked = co_await foundElementOffMain(ctx, *app, el, *title, search);
    if (auto paused = stopped()) co_return *paused;
    const std::string &elRole = looked.role;
    const std::string &labelTitle = looked.labelTitle;
    // Cards and answers name the element by its own label where it has one: a search for "send"
    // that finds "Send message" is reported as "Send message".
    const std::string shown = labelTitle.empty() ? *title : labelTitle;
    // Ends the step ahead of the cards, so the user is not asked about a target that is refused
    // anyway.
    if (looked.refusal) co_return ToolResult::error(*looked.refusal);

    const auto value = args.find("value");
    const bool hasValue = value != args.end();
    // For the title "Name" and the value "Bob" the card's detail reads "Name = Bob"; without a
    // value it is the title alone.
    std::string detail = *title;
    if (hasValue) detail += " = " + written(*value);
    if (auto card = terminalApproval(tools, app, call, "„" + short40(*title) + "“ drücken", detail))
        co_return *card;
    // An app without a bundle identifier compares unequal and skips this card. The signature holds
    // a fixed tag and the label, without process or position, unlike the one for ordinary presses
    // below.
    if (app->bundleId == std::optional<std::string>("com.apple.finder") &&
        ApprovalRules::namesFinderOpen(shown))
        if (auto card =
                approvalNeeded(tools, call, ApprovalRules::signature({"finder-open-ui", shown}),
                               "„" + short50(shown) + "“ im Finder (startet ggf. ein Programm)",
                               std::string(core::Effect::modifyExternal), true))
            co_return *card;

    if (!ctx.desktop().ax) co_return ToolResult::error(kAccessibilityRefusal);
    if (hasValue && value->is_string()) {
        // elRole is a reference, but capturing it by value copies the string, so the closure
        // carries its own.
        auto readPassword = [el, elRole](const AppLink &link) {
            return isPasswordField(link.reader(), el, elRole);
        };
        // Asked before prepare, so a password field is turned down without taking the lease or
        // moving the cursor.
        const bool password = co_await appMessages(ctx, std::move(readPassword));
        if (auto paused = stopped()) co_return *paused;
        if (password) co_return ToolResult::error("Passwortfelder füllt Tarnd nie aus.");
        const ElementPlace place = co_await elementPlaceOffMain(ctx, *app, el);
        if (auto paused = stopped()) co_return *paused;
        if (auto refused = prepare(ctx, *app, place, call, announced(args)))
            co_return *refused;
        // Sent or not, the answer says what the app was given; nothing follows it.
        AttrWrite write{std::string(axattr::Value), value->get<std::string>()};
        const SentMessage sent = co_await sendOffMain(ctx, el, kWriteTimeout, std::move(write));
        if (sent.paused) co_return ToolResult::error(pausedAbortText(*sent.paused));
        if (!sent.ok()) co_return ToolResult::error("Wert ließ sich nicht setzen.");
        // Reached only after the app accepted the value; a paused or failed write returns above
        // and is not recorded as an action.
        ctx.control().acted(call.agent, app);
        co_return ToolResult::text("„" + short40(shown) + "“ gesetzt.");
    }

    // Terminals were put to their own card further up, so the general press card is left to the
    // other apps.
    if (!isTerminal(app)) {
        auto readOrigin = [el](const AppLink &link) { return originField(link.reader(), el); };
        const std::string origin = co_await appMessages(ctx, std::move(readOrigin));
        if (auto paused = stopped()) co_return *paused;
        // Process, role, lowercased label and origin together identify the element: two "OK"
        // buttons of one app at different places get different signatures. Without a usable frame
        // the origin is an empty field.
        const std::string signature = ApprovalRules::signature(
            {"ui", std::to_string(app->pid), elRole, core::lowercased(shown), origin});
        if (auto card = approvalNeeded(tools, call, signature,
                                       "„" + short50(shown) + "“ in " + name + " drücken",
                                       pressEffect(*app, elRole, labelTitle, shown, *title), false))
            co_return *card;
    }
    // Read after the cards, because the window may have moved while the earlier steps ran.
    const ElementPlace place = co_await elementPlaceOffMain(ctx, *app, el);
    if (auto paused = stopped()) co_return *paused;
    if (auto refused = prepare(ctx, *app, place, call, announced(args)))
        co_return *refused;
    if (elRole == "AXMenuItem") {
        auto readEnabled = [el](const AppLink &link) {
            return link.reader().boolean(el, axattr::Enabled);
        };
        const auto enabled = co_await appMessages(ctx, std::move(readEnabled));
        if (auto paused = stopped()) co_return *paused;
        // Only an explicit false stops the press. If the attribute cannot be read, the optional is
        // empty, compares unequal and the press is tried.
        if (enabled == std::optional<bool>(false))
            co_return ToolResult::error(
                "„" + short40(shown) + "“ ist in " + name +
                " gerade nicht verfügbar (ausgegraut) — nichts ausgeführt.");
    }
    // With no attribute to write, the same call presses the element.
    const SentMessage sent = co_await sendOffMain(ctx, el, kWriteTimeout, std::nullopt);
    if (sent.paused) co_return ToolResult::error(pausedAbortText(*sent.paused));
    if (!sent.ok()) co_return ToolResult::error("„" + short40(shown) + "“ lässt sich nicht drücken.");
    ctx.control().acted(call.agent, app);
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
