#include "helper/background/BgType.h"

#include "core/InputRules.h"
#include "core/Log.h"
#include "core/Screens.h"
#include "core/UnicodeText.h"
#include "helper/background/AppMessages.h"
#include "helper/background/FocusUndo.h"
#include "helper/background/Frame.h"
#include "helper/background/TextRoutes.h"
#include "helper/operate/Gate.h"
#include "helper/operate/KeyPosting.h"
#include "helper/operate/Targets.h"
#include "helper/operate/Typing.h"
#include "helper/presence/AgentLook.h"
#include "helper/presence/Foreground.h"
#include "helper/presence/Presence.h"
#include "helper/relaunch/SpaceCards.h"
#include "helper/spine/CallArgs.h"
#include "helper/spine/Control.h"
#include "helper/spine/Presence.h"
#include "helper/spine/Refusals.h"
#include "helper/spine/Sessions.h"
#include "helper/spine/Texts.h"
#include "helper/spine/Tools.h"
#include "helper/spine/WindowList.h"
#include "helper/visible/InputPath.h"

namespace tarn::helper {

namespace asio = boost::asio;
namespace axattr = platform::axattr;

namespace {

// The field checks made before and again after the wait for the user's pause, read off the main
// thread. A field that is gone is forgotten with its mark.
asio::awaitable<std::optional<std::string>> fieldProblem(Context &ctx, Sessions::Run &run,
                                                         const platform::RunningApp &app,
                                                         const Element &field) {
    auto read = [pid = app.pid, field](const AppLink &link) {
        return std::pair(link.reader().fieldState(field), link.reader().focusState(pid));
    };
    const auto [state, focus] = co_await appMessages(ctx, std::move(read));
    if (!state) {
        run.fields.erase(app.pid);
        run.marks.erase(app.pid);
        co_return "Das angeklickte Feld gibt es nicht mehr — noch einmal hineinklicken.";
    }
    switch (core::InputRules::strictest(focus, *state)) {
    case core::FieldState::secure:
        co_return "Das Feld ist ein Passwortfeld — Tarnd tippt dort nie.";
    case core::FieldState::unreadable:
        co_return app.localizedName.value_or("Die App") + " antwortet nicht — nichts getippt.";
    default:
        co_return std::nullopt;
    }
}

// The agent cursor at the field, or where the app's focus is; the place is read off the main
// thread, the windows from the step's listing.
asio::awaitable<void> showAtField(Context &ctx, const platform::RunningApp &app,
                                  const Element &field, const CallArgs &call,
                                  presence::CursorAction action, const WindowListing &listing) {
    auto read = [app, field, listing](const AppLink &link) {
        const std::int32_t pid = app.pid;
        const AXWith read = link.reader();
        std::optional<Element> window = read.window(field);
        if (!window) window = read.appWindow(pid);
        std::optional<platform::Rect> place = read.frame(field);
        if (!place)
            if (auto el = focused(read, app)) place = read.frame(*el);
        return std::pair(WindowList::target(link.services, pid, window, &listing), place);
    };
    const auto [window, place] = co_await appMessages(ctx, std::move(read));
    showResting(ctx, app, window, place, presence::AgentLook::from(call, ctx.avatars()), action,
                &listing);
}

std::optional<core::Point> pointOf(const Args &args) {
    if (auto p = point(args)) return toCore(*p);
    return std::nullopt;
}

} // namespace

asio::awaitable<ToolResult> bgType(Tools &tools, const Args &args, const BgHandoffs &handoffs) {
    Context &ctx = tools.context();
    const auto text = argString(args, "text");
    if (!text || text->empty()) co_return ToolResult::error("text fehlt.");
    if (auto tooLong = core::InputRules::textTooLong(*text)) co_return ToolResult::error(*tooLong);

    // Is this a background step at all?
    const CallArgs call = CallArgs::of(args);
    const auto target = backgroundTarget(ctx, args, call);
    if (!target.app) co_return ToolResult::error(target.error);
    const platform::RunningApp app = *target.app;
    if (auto refused = co_await gateOffMain(ctx, app, call)) co_return *refused;
    if (inputPath(ctx, app, call, false) == core::InputPath::visible)
        co_return co_await typeText(tools, args);
    if (auto problem = core::InputRules::backgroundTextProblem(*text))
        co_return ToolResult::error(*problem);
    const auto action = VisibleAction::type(*text, pointOf(args));
    if (auto answer = co_await askOffer(handoffs.visibleConfirmedStep, tools, app, call, action))
        co_return *answer;

    // Only into the field the agent clicked last in this app.
    auto run = ctx.sessions().run(call.runKey());
    const auto remembered = run->fields.find(app.pid);
    if (remembered == run->fields.end()) {
        if (auto answer =
                co_await askNoContent(handoffs.noContentResult, tools, app, call, action, true))
            co_return *answer;
        co_return ToolResult::error(
            "Im Hintergrund tippt Tarnd nur in ein Feld, das vorher angeklickt wurde — locate "
            "(z. B. role \"TextArea\" oder der Name des Felds) und click mit der id, oder click "
            "{x, y, app} ins Feld.");
    }
    const Element field = remembered->second;
    if (auto problem = co_await fieldProblem(ctx, *run, app, field))
        co_return ToolResult::error(*problem);
    // One listing of the windows serves every look at them until the step waits.
    auto listing = WindowListing::take(ctx.desktop().windows);
    auto console = [app, field, listing, engine = devToolsEngine(ctx, app)](const AppLink &link) {
        return consoleRefusal(link.services, app, field, std::nullopt, std::nullopt, engine,
                              &listing);
    };
    if (auto refused = co_await appMessages(ctx, std::move(console)))
        co_return ToolResult::error(*refused);

    const std::string &agent = call.agent;
    if (auto busy = ctx.control().acquire(agent)) co_return ToolResult::error(*busy);
    co_await showAtField(ctx, app, field, call, presence::CursorAction::none(), listing);
    // Only the user's own front app is waited for.
    if (quietGateApplies(ctx, app.pid)) {
        if (auto refusal = co_await presence::Foreground::waitQuiet(ctx, "Tippen", std::nullopt))
            co_return ToolResult::error(*refusal);
        listing = WindowListing::take(ctx.desktop().windows);
    }

    // Anything may have changed while the step waited or other calls ran.
    if (auto problem = co_await fieldProblem(ctx, *run, app, field))
        co_return ToolResult::error(*problem);
    // Counted on a worker: a long text would hold the main loop. Named before the await: gcc
    // mishandles closures made inside a co_await expression.
    auto count = [copy = *text] { return core::graphemeCount(copy); };
    const auto characters = co_await platform::offMain(ctx.jobs(), std::move(count));
    co_await showAtField(ctx, app, field, call,
                         presence::CursorAction::type(static_cast<int>(characters)), listing);
    if (auto reason = ctx.control().pauseReason())
        co_return ToolResult::error(pausedAbortText(*reason));
    auto restored = co_await handoffs.restoreField(ctx, *run, app, field);
    if (restored.error) co_return ToolResult::error(*restored.error);

    ToolResult result;
    {
        // Watches the target afterwards and renews the lease, on every way out from here.
        const StepEpilogue epilogue(ctx, app, agent);
        run->lastApp = app;
        if (AX::route(ctx, app) == core::InputRoute::accessibility) {
            auto space = [&tools, app, call, step = "type|" + *text] {
                return spaceAsk(tools, app, call, step);
            };
            result = co_await TextRoutes::typeAX(ctx, *text, field, app, space, restored.check);
        } else {
            result = co_await TextRoutes::typeNative(ctx, *text, field, app, restored.check);
        }
        if (!result.isError) {
            // The caret mark is made on the worker too: the value may be long.
            if (auto mark = co_await fieldMarkOffMain(ctx, field))
                run->marks[app.pid] = std::move(*mark);
        }
        // Nothing typed: no input of the step's for the app to take first.
        if (restored.undo && result.isError)
            co_await restored.undo->giveBack(ctx);
        else if (restored.undo)
            co_await restored.undo->finish(ctx);
    }
    co_return result;
}

void registerBackgroundType(Tools &tools, const BgHandoffs &handoffs) {
    const auto *entry = tools.table().find("type");
    auto background = [handoffs](Tools &t, const Args &args) { return bgType(t, args, handoffs); };
    tools.setRoute("type", {entry ? entry->foreground : ToolEntry::Handler{}, background});
}

} // namespace tarn::helper
