#include "helper/background/BgClick.h"

#include "core/ApprovalRules.h"
#include "core/InputRules.h"
#include "core/Keys.h"
#include "core/Screens.h"
#include "core/Stores.h"
#include "core/UnicodeText.h"
#include "helper/background/AppMessages.h"
#include "helper/background/FocusUndo.h"
#include "helper/background/PostedMouse.h"
#include "helper/background/Selection.h"
#include "helper/operate/Approvals.h"
#include "helper/operate/Click.h"
#include "helper/operate/Gate.h"
#include "helper/operate/Steps.h"
#include "helper/operate/Targets.h"
#include "helper/presence/Foreground.h"
#include "helper/reading/Locate.h"
#include "helper/reading/Lookups.h"
#include "helper/reading/OffSpace.h"
#include "helper/spine/AX.h"
#include "helper/spine/CallArgs.h"
#include "helper/spine/Control.h"
#include "helper/spine/Presence.h"
#include "helper/spine/Refusals.h"
#include "helper/spine/Sessions.h"
#include "helper/spine/Texts.h"
#include "helper/spine/Tools.h"
#include "helper/spine/WindowList.h"
#include "helper/visible/InputPath.h"

#include <cmath>
#include <memory>
#include <string>

namespace tarn::helper {

namespace asio = boost::asio;

namespace {
constexpr double kFocusTimeout = 0.25;

std::string truncatedText(double v) {
    return std::to_string(static_cast<long long>(std::trunc(v)));
}

// How the answers name the target: its title, else its role without "AX", else the place.
std::string shownTarget(const Label &l) {
    if (!l.title.empty()) return "„" + core::shownText(l.title, 50) + "“";
    const std::string role = roleWithoutAX(l.role);
    return role.empty() ? "diese Stelle" : role;
}

std::uint32_t windowNumber(const AppLink &link, const std::optional<Element> &el) {
    if (!el) return 0;
    const auto window = link.reader().window(*el);
    if (!window) return 0;
    return OffSpace::windowID(link.windows, *window).value_or(0);
}

core::TargetFingerprint fingerprintOf(const AppLink &link, const std::optional<Element> &el,
                                      const Label &l) {
    if (!el) return core::TargetFingerprint("", "", std::nullopt, 0, "");
    std::optional<core::Rect> r;
    if (auto f = link.reader().frame(*el)) r = toCore(*f);
    return core::TargetFingerprint(l.role, l.title, r, windowNumber(link, el), "");
}

std::optional<Element> elementHit(const HitTarget &t) {
    using K = HitTarget::Kind;
    if (t.kind == K::field || t.kind == K::press || t.kind == K::select) return t.el;
    return std::nullopt;
}

// What the app shows at the point, read on a segment worker.
struct Looked {
    HitTarget hit = HitTarget::nothing();
    std::optional<Element> el;
    Label label;
    bool secure = false;
    core::TargetFingerprint print{"", "", std::nullopt, 0, ""};
    // Tarnd's own window or the developer tools there.
    std::optional<std::string> refusal;
};

// `bare`: the step goes on without an element too (the Finder's double and right clicks).
// `listing`: the step's one listing of the windows (immutable, shared with the worker).
Looked lookAt(const AppLink &link, const platform::RunningApp &app, platform::Point at, bool bare,
              const WindowListing &listing, core::DevTools::Engine engine) {
    Looked out;
    const AXWith read = link.reader();
    out.hit = hitTarget(read, app, at);
    out.el = elementHit(out.hit);
    if (!out.el) out.el = read.hit(app.pid, at);
    if (!out.el && !bare) return out;
    if (out.el) out.label = label(read, *out.el);
    out.refusal =
        targetRefusal(link.services, app, out.el, at, {out.label.title}, engine, &listing);
    if (!out.el || out.refusal) return out;
    out.secure =
        out.hit.kind == HitTarget::Kind::field && link.ax && isSecureField(*link.ax, *out.el);
    out.print = fingerprintOf(link, out.el, out.label);
    return out;
}

asio::awaitable<std::optional<core::TargetFingerprint>>
fingerprintAt(Context &ctx, platform::RunningApp app, platform::Point place) {
    auto look = [app, place](const AppLink &link) -> std::optional<core::TargetFingerprint> {
        const AXWith read = link.reader();
        std::optional<Element> now = elementHit(hitTarget(read, app, place));
        if (!now) now = read.hit(app.pid, place);
        if (!now) return std::nullopt;
        return fingerprintOf(link, now, label(read, *now));
    };
    co_return co_await appMessages(ctx, std::move(look));
}

// A focus given to a field, and what the field shows then.
struct Focused {
    std::optional<std::string> paused;
    bool taken = false;
    std::optional<core::FieldMark> mark;
    std::optional<std::string> role;
    std::optional<Element> appFocus;
};

// Mouse events for the app's process alone. The watch comes first, so that an app that comes
// forward on the press is already sent back.
asio::awaitable<PostedClickOutcome> postEvents(Context &ctx, const platform::RunningApp &app,
                                               const std::optional<platform::RunningApp> &front,
                                               double started, const ActCheck &check,
                                               PostedClick click) {
    if (!front || front->pid != app.pid) ctx.foregroundWatch().watch(app, front, started, 1.5);
    co_return co_await postClick(ctx, click, StopCheck(ctx.control()), check);
}

std::string nothingRecognised(platform::Point at, const std::string &name) {
    return "An dieser Stelle (" + truncatedText(at.x) + ", " + truncatedText(at.y) +
           ") erkennt Tarnd in " + name +
           " kein Element — im Hintergrund klickt Tarnd nur auf etwas Erkanntes. Nimm locate "
           "(Text des Knopfs oder Felds) und click mit der id.";
}

// One click as its steps work it out, in their order.
struct ClickCall : BgCall {
    ClickCall(Tools &tools, const Args &args, const BgHandoffs &handoffs, platform::Point at,
              bool right, bool dbl)
        : BgCall(tools, args, handoffs), at(at), right(right), dbl(dbl),
          action(VisibleAction::click(toCore(at), right, dbl)) {}

    platform::Point at;
    bool right = false;
    bool dbl = false;
    VisibleAction action;
    // The target and its window under the point.
    platform::RunningApp app;
    std::string name;
    bool finder = false;
    WindowListing listing;
    std::optional<TargetWindow> window;
    // What the app shows at the point.
    Looked looked;
    std::optional<std::string> effect;
    std::string shown;
    // Taken as the step begins to act.
    std::optional<platform::RunningApp> front;
    double started = 0;
    // The step's own check right before acting: every act goes out only while it holds.
    ActCheck check;
    std::shared_ptr<Sessions::Run> run;
    core::InputRoute route = core::InputRoute::events;

    // Where the agent's work stands: its pause as the answer, none to go on.
    std::optional<ToolResult> paused() const {
        if (auto reason = ctx.control().pauseReason())
            return ToolResult::error(pausedAbortText(*reason));
        return std::nullopt;
    }
    // The answer to an act the step's check stopped; none when it went out.
    std::optional<ToolResult> stopped(const SentMessage &sent) const {
        if (sent.paused) return ToolResult::error(pausedAbortText(*sent.paused));
        if (sent.stop != ActStop::none)
            return ToolResult::error(actStopText(sent.stop, check.name));
        return std::nullopt;
    }
    PostedClick leftClick() const { return {app.pid, at, window->id, false, 1}; }
    void forgetField() const {
        run->fields.erase(app.pid);
        run->marks.erase(app.pid);
    }
};

using Answer = std::optional<ToolResult>;

// 3.–7. Target, app gate, input path, a confirmed visible step and the early offer.
asio::awaitable<Answer> takeTarget(ClickCall &c) {
    const auto target = c.handoffs.target(c.tools, c.args, c.call);
    if (!target.app) co_return ToolResult::error(target.error);
    c.app = *target.app;
    c.name = c.app.localizedName.value_or("die App");
    c.finder = c.app.bundleId == std::string(core::FinderRules::bundleId);
    if (auto refused = co_await gateOffMain(c.ctx, c.app, c.call)) co_return *refused;
    if (inputPath(c.ctx, c.app, c.call, false) == core::InputPath::visible)
        co_return co_await click(c.tools, c.args);
    if (auto r =
            co_await askOffer(c.handoffs.visibleConfirmedStep, c.tools, c.app, c.call, c.action))
        co_return *r;
    co_return co_await askOffer(c.handoffs.contentFirst, c.tools, c.app, c.call, c.action);
}

// 8. The app's window under the point.
Answer windowUnderPoint(ClickCall &c) {
    // One listing of the windows serves every look at them until the step waits or acts.
    c.listing = WindowListing::take(c.ctx.desktop().windows);
    c.window = onScreenWindowAt(c.ctx.desktop(), c.app, c.at, &c.listing);
    if (c.window) return std::nullopt;
    if (OffSpace::elsewhere(c.ctx.desktop(), c.app.pid, c.at))
        return ToolResult::error(c.name + otherSpaceText);
    return ToolResult::error("Bei " + core::ScreenPoint::label(toCore(c.at)) +
                             " liegt kein Fenster von " + c.name +
                             " auf diesem Schreibtisch — list_windows oder locate zeigt, wo es "
                             "ist.");
}

// 9.–13. What the app shows at the point, and the refusals it leads to.
asio::awaitable<Answer> lookAtPoint(ClickCall &c) {
    co_await enableTreeOffMain(c.ctx, c.app);
    const bool bare = c.finder && (c.dbl || c.right);
    auto look = [app = c.app, place = c.at, bare, listing = c.listing,
                 engine = devToolsEngine(c.ctx, c.app)](const AppLink &link) {
        return lookAt(link, app, place, bare, listing, engine);
    };
    c.looked = co_await appMessages(c.ctx, std::move(look));
    if (auto stop = c.paused()) co_return stop;
    const Looked &looked = c.looked;
    const Label &l = looked.label;
    if (!looked.el && !bare) {
        if (auto r = co_await askNoContent(c.handoffs.noContentResult, c.tools, c.app, c.call,
                                           c.action, true))
            co_return r;
        co_return ToolResult::error(nothingRecognised(c.at, c.name));
    }
    if (looked.refusal) co_return ToolResult::error(*looked.refusal);
    if (bare || (c.finder && core::FinderRules::isModifyingTitle(l.title) &&
                 !core::FinderRules::isViewTitle(l.title)))
        co_return co_await click(c.tools, c.args);
    if (looked.hit.kind == HitTarget::Kind::menuBar)
        co_return ToolResult::error(
            "Die Menüleiste gehört der App, die bei deinem Menschen vorn ist. Menübefehle: locate "
            "{app, text, role: \"MenuItem\"} und ui_action mit der id, oder key mit dem Kürzel.");
    if (looked.hit.kind == HitTarget::Kind::disabled)
        co_return ToolResult::error((l.title.empty() ? std::string("Das Element")
                                                     : "„" + core::shownText(l.title, 40) + "“") +
                                    " ist gerade nicht aktiv.");
    // A password field is not focused, and its value never becomes a caret mark.
    if (looked.secure)
        co_return ToolResult::error("Das ist ein Passwortfeld in " + c.name +
                                    " — das bedient Tarnd im Hintergrund nicht; Passwörter gibt "
                                    "dein Mensch selbst ein.");
    co_return std::nullopt;
}

// 14.–16. The effect, the fingerprint's signature and the card.
Answer approval(ClickCall &c) {
    const Label &l = c.looked.label;
    if (auto found = core::ApprovalRules::effectOf(l.title))
        c.effect = std::string(*found);
    else if (core::InputRules::isMessaging(c.app.bundleId) && l.role == "AXButton" &&
             l.title.empty())
        c.effect = "communicate";
    c.shown = shownTarget(l);
    const std::string signature = "click|" + std::to_string(c.app.pid) + "|" +
                                  c.looked.print.signature() + "|" +
                                  core::ApprovalRules::pointField(toCore(c.at));
    return approvalNeeded(c.tools, c.call, signature, c.shown + " in " + c.name + " klicken",
                          c.effect, false);
}

// 17.–21. Lease, the agent cursor, the user's pause when the app is in front, the pause latch.
asio::awaitable<Answer> leaseAndCursor(ClickCall &c) {
    if (auto busy = c.ctx.control().acquire(c.call.agent)) co_return ToolResult::error(*busy);
    const auto shownAt = cursorPoint(c.ctx.desktop(), c.app, c.at, c.window, &c.listing);
    present(c.ctx, c.app, c.window, c.call, shownAt, presence::CursorAction::none(), &c.listing);
    if (quietGateApplies(c.ctx, c.app.pid)) {
        if (auto refused = co_await presence::Foreground::waitQuiet(c.ctx, "Klick", std::nullopt))
            co_return ToolResult::error(*refused);
        // The wait may have been long: the windows are listed again.
        c.listing = WindowListing::take(c.ctx.desktop().windows);
        present(c.ctx, c.app, c.window, c.call,
                cursorPoint(c.ctx.desktop(), c.app, c.at, c.window, &c.listing),
                presence::CursorAction::click(), &c.listing);
    } else {
        present(c.ctx, c.app, c.window, c.call, shownAt, presence::CursorAction::click(),
                &c.listing);
    }
    co_return c.paused();
}

// 22. The re-check: the target at the point fingerprinted afresh.
asio::awaitable<Answer> recheck(ClickCall &c) {
    // A named function, not a temporary inside the co_await: gcc frees such a temporary twice.
    const FingerprintNow readAgain = [&ctx = c.ctx, app = c.app, place = c.at] {
        return fingerprintAt(ctx, app, place);
    };
    const auto stop =
        co_await c.handoffs.stillSame(c.ctx, c.app, c.effect, c.looked.print, readAgain);
    if (stop) co_return ToolResult::error(*stop);
    co_return c.paused();
}

// A. 1. A field takes the focus (through a posted click where the app refuses it) and is
// remembered with its caret.
asio::awaitable<ToolResult> focusField(ClickCall &c) {
    const Element field = *c.looked.el;
    auto focus = [field, pid = c.app.pid, check = c.check](const AppLink &link) {
        return moveFocusWith(link, check, pid, field, kFocusTimeout);
    };
    const FocusMove asked = co_await appMessages(c.ctx, std::move(focus));
    if (auto stop = c.stopped(asked.sent)) co_return *stop;
    if (!asked.landed) {
        if (c.route != core::InputRoute::events)
            co_return ToolResult::error("Das Feld in " + c.name +
                                        " nimmt den Fokus im Hintergrund nicht an.");
        const auto posted =
            co_await postEvents(c.ctx, c.app, c.front, c.started, c.check, c.leftClick());
        if (posted.done == 0) co_return *c.stopped(posted.stoppedBy);
    }
    c.run->fields[c.app.pid] = field;
    auto readBack = [field, pid = c.app.pid](const AppLink &link) {
        Focused out;
        out.mark = fieldMarkWith(link, field);
        const AXWith read = link.reader();
        out.role = read.string(field, platform::axattr::Role);
        out.appFocus = read.element(link.ax->application(pid), platform::axattr::FocusedUIElement);
        return out;
    };
    const Focused shown = co_await appMessages(c.ctx, std::move(readBack));
    if (shown.mark)
        c.run->marks[c.app.pid] = *shown.mark;
    else
        c.run->marks.erase(c.app.pid);
    const std::string kind = roleWithoutAX(shown.role.value_or(""));
    // Said only when the app's focus really lies on the field now.
    if (shown.appFocus && *shown.appFocus == field)
        co_return ToolResult::text("Ein Eingabefeld (" + kind + ") in " + c.name +
                                   " hat jetzt den Fokus — type schreibt dorthin. Im "
                                   "Hintergrund, ohne deine Maus.");
    co_return ToolResult::text("Ein Eingabefeld (" + kind + ") in " + c.name +
                               " ist angeklickt, den Fokus meldet die App aber nicht — type "
                               "schreibt vermutlich dorthin; mit screenshot prüfen.");
}

// A. 3. A control is pressed; an error the app answers goes on to the row.
asio::awaitable<Answer> pressControl(ClickCall &c) {
    auto press = [pressed = *c.looked.el, check = c.check](const AppLink &link) {
        return sendAct(link, check, pressed, kFocusTimeout, nullptr);
    };
    const SentMessage sent = co_await appMessages(c.ctx, std::move(press));
    if (auto stop = c.stopped(sent)) co_return std::move(*stop);
    const int *err = &sent.code;
    if (*err == platform::axerr::Success)
        co_return ToolResult::text("Geklickt: " + c.shown + " in " + c.name +
                                   " — im Hintergrund (Bedienungshilfen).");
    if (*err == platform::axerr::CannotComplete)
        co_return ToolResult::text("Geklickt: " + c.shown + " in " + c.name +
                                   " — vermutlich erledigt, die App antwortet nur langsam. Mit "
                                   "locate oder screenshot prüfen, nicht wiederholen.");
    co_return c.paused();
}

// A. 4. The row holding the element (or the one under the point) is selected.
asio::awaitable<Answer> selectRow(ClickCall &c) {
    std::optional<Element> from = c.looked.el;
    if (!from) {
        auto again = [pid = c.app.pid, place = c.at](const AppLink &link) {
            return link.reader().hit(pid, place);
        };
        from = co_await appMessages(c.ctx, std::move(again));
        if (auto stop = c.paused()) co_return stop;
    }
    if (!from) co_return ToolResult::error(nothingRecognised(c.at, c.name));
    if (!c.handoffs.selectRow) co_return std::nullopt;
    auto pick = [select = c.handoffs.selectRow, text = c.handoffs.rowText,
                 from = *from](const AppLink &link) -> std::optional<std::string> {
        auto row = select(link, from);
        if (!row) return std::nullopt;
        return text ? text(link, *row) : std::string();
    };
    const auto rowName = co_await appMessages(c.ctx, std::move(pick));
    if (rowName)
        co_return ToolResult::text("Ausgewählt: „" + core::shownText(*rowName, 50) + "“ in " +
                                   c.name + " — im Hintergrund (Bedienungshilfen).");
    co_return c.paused();
}

// A. A single click: a field, a control, a row, else mouse events to the app alone.
asio::awaitable<ToolResult> singleClick(ClickCall &c) {
    const HitTarget::Kind kind = c.looked.hit.kind;
    const bool ax = c.ctx.desktop().ax != nullptr;
    if (kind == HitTarget::Kind::field && ax) co_return co_await focusField(c);
    c.forgetField();
    if (kind == HitTarget::Kind::press && ax)
        if (auto answer = co_await pressControl(c)) co_return std::move(*answer);
    if (auto answer = co_await selectRow(c)) co_return std::move(*answer);
    if (c.route == core::InputRoute::events) {
        const auto posted =
            co_await postEvents(c.ctx, c.app, c.front, c.started, c.check, c.leftClick());
        if (posted.done == 0) co_return *c.stopped(posted.stoppedBy);
        co_return ToolResult::text("Geklickt: " + c.shown + " in " + c.name +
                                   " — Ereignis direkt an die App, deine Maus bleibt, wo sie "
                                   "ist.");
    }
    if (auto r = co_await askNoContent(c.handoffs.noContentResult, c.tools, c.app, c.call, c.action,
                                       true))
        co_return std::move(*r);
    co_return ToolResult::error("An dieser Stelle ist in " + c.name +
                                " nichts, das sich im Hintergrund drücken lässt — nimm locate "
                                "(Text des Knopfs) und click mit der id.");
}

// B. A double or right click: mouse events to the app alone, where it takes them.
asio::awaitable<ToolResult> doubleOrRightClick(ClickCall &c) {
    c.forgetField();
    if (c.route == core::InputRoute::events) {
        const auto posted =
            co_await postEvents(c.ctx, c.app, c.front, c.started, c.check,
                                {c.app.pid, c.at, c.window->id, c.right, c.dbl ? 2 : 1});
        if (posted.done == 0) co_return *c.stopped(posted.stoppedBy);
        if (c.dbl && posted.done < 2)
            co_return ToolResult::error("Nur ein einfacher Klick auf " + c.shown + " in " + c.name +
                                        " — der zweite fiel aus: " +
                                        (posted.stoppedBy.paused
                                             ? "pausiert (" + *posted.stoppedBy.paused + ")."
                                             : actStopText(posted.stoppedBy.stop, c.check.name)));
        co_return ToolResult::text(std::string(c.dbl ? "Doppelklick" : "Rechtsklick") + ": " +
                                   c.shown + " in " + c.name +
                                   " — direkt an die App, deine Maus bleibt, wo sie ist.");
    }
    if (auto r = co_await askNoContent(c.handoffs.noContentResult, c.tools, c.app, c.call, c.action,
                                       true))
        co_return std::move(*r);
    co_return ToolResult::error("Rechts- und Doppelklick gehen in " + c.name +
                                " im Hintergrund nicht — nimm locate und ui_action.");
}

// 23. and the action: from here every way out runs the step's epilogue.
asio::awaitable<ToolResult> act(ClickCall &c) {
    c.front = c.ctx.desktop().workspace ? c.ctx.desktop().workspace->frontmostApplication()
                                        : std::nullopt;
    c.started = c.ctx.scheduler().now();
    c.check = ActCheck::now(c.ctx, c.app);
    c.run = c.ctx.sessions().run(c.call.runKey());
    c.run->lastApp = c.app;
    const auto epilogue =
        c.handoffs.epilogue ? c.handoffs.epilogue(c.ctx, c.app, c.call.agent) : nullptr;
    c.route = AX::route(c.ctx, c.app);
    if (!c.dbl && !c.right) co_return co_await singleClick(c);
    co_return co_await doubleOrRightClick(c);
}

} // namespace

asio::awaitable<ToolResult> bgClick(Tools &tools, const Args &args, const BgHandoffs &handoffs) {
    if (auto id = argString(args, "id"); id && !id->empty() && handoffs.element)
        co_return co_await handoffs.element(tools, args, *id);
    const auto at = point(args);
    if (!at) co_return ToolResult::error("x und y fehlen (oder id aus locate).");
    const auto button = args.find("button");
    const bool right = button != args.end() && button->is_string() && *button == "right";
    const auto twice = args.find("double");
    const bool dbl = twice != args.end() && twice->is_boolean() && twice->get<bool>();
    ClickCall c(tools, args, handoffs, *at, right, dbl);

    if (auto answer = co_await takeTarget(c)) co_return std::move(*answer);
    if (auto answer = windowUnderPoint(c)) co_return std::move(*answer);
    if (auto answer = co_await lookAtPoint(c)) co_return std::move(*answer);
    if (auto answer = approval(c)) co_return std::move(*answer);
    if (auto answer = co_await leaseAndCursor(c)) co_return std::move(*answer);
    if (auto answer = co_await recheck(c)) co_return std::move(*answer);
    co_return co_await act(c);
}

} // namespace tarn::helper
