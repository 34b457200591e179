/*
 * Turns one call into real mouse events at a screen point. The step finds the app under the point,
 * passes the gate, reads the target on a worker, asks for the cards the target calls for, then
 * takes control and posts the events. A card ends the call before anything is posted, and the
 * confirmed call runs through every check again from the start. One StopCheck made at the
 * beginning serves the whole step, so a pause at any wait ends it.
 */
#include "helper/operate/Click.h"

#include "core/ApprovalRules.h"
#include "core/InputRules.h"
#include "core/Screens.h"
#include "helper/operate/AppLink.h"
#include "helper/operate/Approvals.h"
#include "helper/operate/Gate.h"
#include "helper/operate/Steps.h"
#include "helper/operate/Targets.h"
#include "helper/spine/Apps.h"
#include "helper/spine/Context.h"
#include "helper/spine/Control.h"
#include "helper/spine/Refusals.h"
#include "helper/spine/Texts.h"
#include "helper/spine/Tools.h"
#include "helper/spine/WindowList.h"

#include <string>

namespace tarn::helper {

using core::ApprovalRules;
using platform::EventType;

namespace {
// The waits of pressAt, each also a place where a pause is noticed. An undisturbed single click
// waits 0.04 + 0.03 + 0.03 = 0.10, a double click 0.04 + 0.03 + 0.06 + 0.03 + 0.03 = 0.19.
constexpr double kMoveSettle = 0.04;
constexpr double kPressHold = 0.03;
constexpr double kBetweenClicks = 0.06;
constexpr double kAfterUp = 0.03;

// Down, up and number must belong to the same button, since pressAt puts the number into the move
// as well as into both press events.
struct ClickButtons {
    EventType down, up;
    int number;
};

// Only the exact text "right" picks the right button; every other value falls back to the left
// one.
ClickButtons clickButtonsOf(const Args &args) {
    if (argString(args, "button") == std::optional<std::string>("right"))
        return {EventType::RightMouseDown, EventType::RightMouseUp, 1};
    return {EventType::LeftMouseDown, EventType::LeftMouseUp, 0};
}

// Counts only a JSON true: the text "true" or the number 1 gives a single click.
bool isDouble(const Args &args) {
    if (!args.is_object()) return false;
    auto it = args.find("double");
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

// How texts name the element: its title, else its role without "AX", else the place.
std::string subjectOf(const Label &label) {
    if (!label.title.empty()) return "„" + core::shownText(label.title, 50) + "“";
    if (label.role.empty()) return "diese Stelle";
    std::string role = label.role;
    // The search starts over after each removal, so "AX" goes wherever it stands: "AXButton"
    // becomes "Button".
    for (auto at = role.find("AX"); at != std::string::npos; at = role.find("AX"))
        role.erase(at, 2);
    return role;
}

// The two Finder cards: an open command in a title, and a double click that opens an item.
std::optional<ToolResult> finderCards(Tools &tools, const Args &args, const CallArgs &call,
                                      const std::string &title, const std::string &at,
                                      const std::string &shownAt) {
    // When both cards apply they come one after the other. The first confirmed call uses up the
    // first nonce, and the second card carries that signature along; the next call then passes
    // this check by the carried signature and the one below by the card's own.
    if (ApprovalRules::namesFinderOpen(title))
        if (auto card = approvalNeeded(
                tools, call, ApprovalRules::signature({"finder-open-menu", title, at}),
                "„" + core::shownText(title, 50) + "“ im Finder (startet ggf. ein Programm)",
                std::string(core::Effect::modifyExternal), true))
            return card;
    if (isDouble(args)) {
        // Without a title the card says „Datei“ and its detail gives the coordinates, so the user
        // can still tell which place is meant.
        const std::string name = title.empty() ? "Datei" : title;
        const std::string place = title.empty() ? "die Stelle " + shownAt : title;
        if (auto card = approvalNeeded(
                tools, call, ApprovalRules::signature({"finder-open", at, title}),
                "„" + core::shownText(name, 50) + "“ im Finder öffnen (startet ggf. ein Programm)",
                std::string(core::Effect::modifyExternal), true,
                "Doppelklick auf " + place + " im Finder"))
            return card;
    }
    return std::nullopt;
}

std::optional<std::string> effectOf(const platform::RunningApp &app, const Label &label) {
    if (auto effect = ApprovalRules::effectOf(label.title)) return std::string(*effect);
    // A messaging app's button without a title has no words to judge by, so it counts as sending
    // something. No effect at all means approvalNeeded issues no card.
    if (core::InputRules::isMessaging(app.bundleId) && label.role == "AXButton" &&
        label.title.empty())
        return std::string(core::Effect::communicate);
    return std::nullopt;
}

struct Pressed {
    int clicks = 0; // made whole: a press that was let up counts
    // May be set although every click was made: a pause during the last hold or the wait after it
    // comes too late to prevent the click.
    std::optional<std::string> stoppedFor;
};

// Move, settle, then each press down and up. A pause seen after any wait ends the sequence,
// a button that is down being let up first.
boost::asio::awaitable<Pressed> pressAt(Context &ctx, const StopCheck &stop, platform::Point at,
                                        ClickButtons buttons, int clicks) {
    platform::Scheduler &sched = ctx.scheduler();
    Pressed done;
    postAtInput(ctx, ownMouse(ctx, EventType::MouseMoved, at, buttons.number));
    done.stoppedFor = co_await waitThenCheck(sched, stop, kMoveSettle);
    if (done.stoppedFor) co_return done;
    // Counts from 1 because i is also the click state: a double click sends 1 with the first pair
    // and 2 with the second, which is how the app tells it from two single clicks.
    for (int i = 1; i <= clicks; ++i) {
        if (i > 1) {
            done.stoppedFor = co_await waitThenCheck(sched, stop, kBetweenClicks);
            if (done.stoppedFor) co_return done;
        }
        auto down = ownMouse(ctx, buttons.down, at, buttons.number);
        auto up = ownMouse(ctx, buttons.up, at, buttons.number);
        down.setField(platform::evfield::MouseEventClickState, i);
        up.setField(platform::evfield::MouseEventClickState, i);
        postAtInput(ctx, down);
        done.stoppedFor = co_await waitThenCheck(sched, stop, kPressHold);
        // Posted before the pause is looked at, or the button would stay down. A pause in the
        // first hold of a double click thus returns clicks = 1.
        postAtInput(ctx, up);
        ++done.clicks;
        if (done.stoppedFor) co_return done;
    }
    done.stoppedFor = co_await waitThenCheck(sched, stop, kAfterUp);
    co_return done;
}

// A stopped click: the pause, then how far the click got.
std::string stoppedText(const std::string &reason, int made, int clicks) {
    // The middle case relies on clicks being 1 or 2: only a double click can stop with one made.
    std::string done;
    if (made == 0)
        done = "Nichts geklickt.";
    else if (made < clicks)
        done = "Der erste von zwei Klicks war schon erfolgt.";
    else
        done = clicks == 1 ? "Der Klick war schon erfolgt." : "Der Doppelklick war schon erfolgt.";
    return pausedAbortText(reason) + " " + done;
}
} // namespace

namespace {
// What the point shows, read on a segment worker once the gate let the app through.
struct ClickTarget {
    Label label;
    std::optional<std::string> refusal;
    // Left empty beside a refusal, as it is then not looked up.
    std::optional<TargetWindow> window;
};

boost::asio::awaitable<ClickTarget>
clickTargetOf(Context &ctx, const AppAt &hit, platform::Point at, const WindowListing &listing) {
    // Worked out here because it needs the context, which the worker must not touch. The listing
    // is copied into the work, so the pointers to it below stay valid there.
    const core::DevTools::Engine engine = devToolsEngine(ctx, hit.app);
    return appMessages(ctx, [hit, at, listing, engine](const AppLink &link) {
        ClickTarget out;
        // With no element the label stays empty, and the refusal is judged by app and point alone.
        if (hit.element) out.label = helper::label(link.reader(), *hit.element);
        out.refusal = targetRefusal(link.services, hit.app, hit.element, at, {out.label.title},
                                    engine, &listing);
        if (!out.refusal) out.window = windowAt(link.services, *hit.app, at, &listing);
        return out;
    });
}
} // namespace

boost::asio::awaitable<ToolResult> click(Tools &tools, const Args &args) {
    Context &ctx = tools.context();
    const auto at = point(args);
    if (!at) co_return ToolResult::error("x und y fehlen.");
    const CallArgs call = CallArgs::of(args);
    const std::string &agent = call.agent;
    auto &control = ctx.control();
    // A pause from here on ends the step, also one lifted again while it waited on the app.
    const StopCheck stop(control);
    const AppAt hit = co_await appAtOffMain(ctx, *at);
    if (auto reason = stop.reason()) co_return ToolResult::error(pausedAbortText(*reason));
    // The gate refuses a missing app, so hit.app holds a value from here on.
    if (auto refused = co_await gateOffMain(ctx, hit.app, call)) co_return *refused;
    const platform::RunningApp &app = *hit.app;
    // One listing of the windows serves every look at them before the click.
    const auto listing = WindowListing::take(ctx.desktop().windows);
    const ClickTarget target = co_await clickTargetOf(ctx, hit, *at, listing);
    if (auto reason = stop.reason()) co_return ToolResult::error(pausedAbortText(*reason));
    const Label &label = target.label;
    const std::string &title = label.title;
    if (target.refusal) co_return ToolResult::error(*target.refusal);

    const std::string field = ApprovalRules::pointField(toCore(*at));  // "X,Y"
    const std::string shownAt = core::ScreenPoint::label(toCore(*at)); // "X, Y"
    std::string detail = "Klick bei " + shownAt;
    if (!title.empty()) detail += " auf „" + title + "“";
    if (auto card = terminalApproval(tools, hit.app, call, "Klick", detail)) co_return *card;
    if (app.bundleId == std::optional<std::string>("com.apple.finder"))
        if (auto card = finderCards(tools, args, call, title, field, shownAt)) co_return *card;

    const std::string subject = subjectOf(label);
    // A terminal step was already settled by its own card above and must not ask twice.
    if (!isTerminal(hit.app)) {
        // Names process, role, title and point: if something else lies there when the confirmed
        // call arrives, the digest differs and the old nonce does not let it through.
        const std::string signature =
            ApprovalRules::signature({"click", std::to_string(app.pid), label.role, title, field});
        if (auto card = approvalNeeded(tools, call, signature,
                                       subject + " in " + localName(app) + " klicken",
                                       effectOf(app, label), false))
            co_return *card;
    }

    // Taken only after the cards, so no control is held while the user decides.
    if (auto busy = control.acquire(agent)) co_return ToolResult::error(*busy);
    present(ctx, app, target.window, call,
            cursorPoint(ctx.desktop(), app, *at, target.window, &listing),
            presence::CursorAction::click(), &listing);
    // The last look at the pause before the first event goes out.
    if (auto reason = stop.reason()) co_return ToolResult::error(pausedAbortText(*reason));

    // Must come before pressAt, which moves the pointer away.
    const UserPointer user = UserPointer::remember(ctx);
    const int clicks = isDouble(args) ? 2 : 1;
    const Pressed pressed = co_await pressAt(ctx, stop, *at, clickButtonsOf(args), clicks);
    // Stopped: the user has the desktop now, the pointer included.
    if (pressed.stoppedFor)
        co_return ToolResult::error(stoppedText(*pressed.stoppedFor, pressed.clicks, clicks));
    control.acted(agent, hit.app);
    ToolResult result = ToolResult::text("Geklickt: " + subject + " in " + localName(app));
    user.restoreIfBusy();
    co_return result;
}

void registerClickTool(Tools &tools) {
    tools.table().add({.name = "click",
                       .acting = true,
                       .helloPlace = 5,
                       .confirmable = true,
                       .targetsLastApp = true,
                       .foreground = click,
                       .background = {}});
}

} // namespace tarn::helper
