#include "helper/background/BgClick.h"

#include "core/ApprovalRules.h"
#include "core/InputRules.h"
#include "core/Keys.h"
#include "core/Screens.h"
#include "core/Stores.h"
#include "core/UnicodeText.h"
#include "helper/background/AppMessages.h"
#include "helper/background/PostedMouse.h"
#include "helper/background/Selection.h"
#include "helper/operate/Approvals.h"
#include "helper/operate/Click.h"
#include "helper/operate/Gate.h"
#include "helper/operate/Steps.h"
#include "helper/operate/Targets.h"
#include "helper/presence/Foreground.h"
#include "helper/reading/Lookups.h"
#include "helper/reading/OffSpace.h"
#include "helper/spine/AX.h"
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
    std::string role = l.role;
    for (auto at = role.find("AX"); at != std::string::npos; at = role.find("AX"))
        role.erase(at, 2);
    return role.empty() ? "diese Stelle" : role;
}

std::string withoutAX(std::string role) {
    for (auto at = role.find("AX"); at != std::string::npos; at = role.find("AX"))
        role.erase(at, 2);
    return role;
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
    std::optional<std::string> value, role;
    std::optional<platform::Range> range;
    std::optional<Element> appFocus;
};

asio::awaitable<std::optional<ToolResult>> noContent(const BgHandoffs &handoffs, Tools &tools,
                                                     const platform::RunningApp &app,
                                                     const Args &args,
                                                     const VisibleAction &action) {
    if (!handoffs.noContentResult) co_return std::nullopt;
    co_return co_await handoffs.noContentResult(tools, app, args, action, true);
}

// Mouse events for the app's process alone. The watch comes first, so that an app that comes
// forward on the press is already sent back.
asio::awaitable<PostedClickOutcome> postEvents(Context &ctx, const platform::RunningApp &app,
                                               const std::optional<platform::RunningApp> &front,
                                               double started, PostedClick click) {
    if (!front || front->pid != app.pid)
        ctx.foregroundWatch().watch(app, front, started, 1.5);
    co_return co_await postClick(ctx, click, StopCheck(ctx.control()));
}

std::string nothingRecognised(platform::Point at, const std::string &name) {
    return "An dieser Stelle (" + truncatedText(at.x) + ", " + truncatedText(at.y) +
           ") erkennt Tarnd in " + name +
           " kein Element — im Hintergrund klickt Tarnd nur auf etwas Erkanntes. Nimm locate "
           "(Text des Knopfs oder Felds) und click mit der id.";
}
} // namespace

asio::awaitable<ToolResult> bgClick(Tools &tools, const Args &args, const BgHandoffs &handoffs) {
    Context &ctx = tools.context();
    if (auto id = argString(args, "id"); id && !id->empty() && handoffs.element)
        co_return co_await handoffs.element(tools, args, *id);
    const auto at = point(args);
    if (!at) co_return ToolResult::error("x und y fehlen (oder id aus locate).");
    const auto target = handoffs.target(tools, args);
    if (!target.app) co_return ToolResult::error(target.error);
    const platform::RunningApp app = *target.app;
    if (auto refused = co_await gateOffMain(ctx, app, args)) co_return *refused;
    if (inputPath(ctx, app, args, false) == core::InputPath::visible)
        co_return co_await click(tools, args);

    const auto button = args.find("button");
    const bool right = button != args.end() && button->is_string() && *button == "right";
    const auto twice = args.find("double");
    const bool dbl = twice != args.end() && twice->is_boolean() && twice->get<bool>();
    const auto action = VisibleAction::click(toCore(*at), right, dbl);
    if (auto r = co_await askOffer(handoffs.visibleConfirmedStep, tools, app, args, action))
        co_return *r;
    if (auto r = co_await askOffer(handoffs.contentFirst, tools, app, args, action)) co_return *r;

    const std::string name = app.localizedName.value_or("die App");
    // One listing of the windows serves every look at them until the step waits or acts.
    auto listing = WindowListing::take(ctx.desktop().windows);
    const auto window = onScreenWindowAt(app, *at, &listing);
    if (!window) {
        if (OffSpace::elsewhere(app.pid, *at)) co_return ToolResult::error(name + otherSpaceText);
        co_return ToolResult::error("Bei " + core::ScreenPoint::label(toCore(*at)) +
                                    " liegt kein Fenster von " + name +
                                    " auf diesem Schreibtisch — list_windows oder locate zeigt, "
                                    "wo es ist.");
    }

    co_await enableTreeOffMain(ctx, app);
    const bool finder = app.bundleId == std::string(core::FinderRules::bundleId);
    auto look = [app, place = *at, bare = finder && (dbl || right), listing,
                 engine = devToolsEngine(ctx, app)](const AppLink &link) {
        return lookAt(link, app, place, bare, listing, engine);
    };
    const Looked looked = co_await appMessages(ctx, std::move(look));
    Control &control = ctx.control();
    if (auto reason = control.pauseReason()) co_return ToolResult::error(pausedAbortText(*reason));
    const HitTarget &hit = looked.hit;
    const std::optional<Element> &el = looked.el;
    if (!el && !(finder && (dbl || right))) {
        if (auto r = co_await noContent(handoffs, tools, app, args, action)) co_return *r;
        co_return ToolResult::error(nothingRecognised(*at, name));
    }
    const Label &l = looked.label;
    if (looked.refusal) co_return ToolResult::error(*looked.refusal);
    if (finder && (dbl || right ||
                   (core::FinderRules::isModifyingTitle(l.title) &&
                    !core::FinderRules::isViewTitle(l.title))))
        co_return co_await click(tools, args);
    if (hit.kind == HitTarget::Kind::menuBar)
        co_return ToolResult::error(
            "Die Menüleiste gehört der App, die bei deinem Menschen vorn ist. Menübefehle: locate "
            "{app, text, role: \"MenuItem\"} und ui_action mit der id, oder key mit dem Kürzel.");
    if (hit.kind == HitTarget::Kind::disabled)
        co_return ToolResult::error(
            (l.title.empty() ? std::string("Das Element")
                             : "„" + core::shownText(l.title, 40) + "“") +
            " ist gerade nicht aktiv.");

    // A password field is not focused, and its value never becomes a caret mark.
    if (looked.secure)
        co_return ToolResult::error("Das ist ein Passwortfeld in " + name +
                                    " — das bedient Tarnd im Hintergrund nicht; Passwörter gibt "
                                    "dein Mensch selbst ein.");

    std::optional<std::string> effect;
    if (auto found = core::ApprovalRules::effectOf(l.title))
        effect = std::string(*found);
    else if (core::InputRules::isMessaging(app.bundleId) && l.role == "AXButton" &&
             l.title.empty())
        effect = "communicate";
    const std::string shown = shownTarget(l);
    const core::TargetFingerprint &signedPrint = looked.print;
    const std::string signature = "click|" + std::to_string(app.pid) + "|" +
                                  signedPrint.signature() + "|" +
                                  core::ApprovalRules::pointField(toCore(*at));
    if (auto card = approvalNeeded(tools, args, signature, shown + " in " + name + " klicken",
                                   effect, false))
        co_return *card;

    const std::string agent = agentName(args);
    if (auto busy = control.acquire(agent)) co_return ToolResult::error(*busy);
    const auto shownAt = cursorPoint(app, *at, window, &listing);
    present(ctx, app, window, args, shownAt, presence::CursorAction::none(), &listing);
    if (frontPid(ctx) == app.pid) {
        if (auto refused = co_await presence::Foreground::waitQuiet(ctx, "Klick", std::nullopt))
            co_return ToolResult::error(*refused);
        // The wait may have been long: the windows are listed again.
        listing = WindowListing::take(ctx.desktop().windows);
        present(ctx, app, window, args, cursorPoint(app, *at, window, &listing),
                presence::CursorAction::click(), &listing);
    } else {
        present(ctx, app, window, args, shownAt, presence::CursorAction::click(), &listing);
    }
    if (auto reason = control.pauseReason()) co_return ToolResult::error(pausedAbortText(*reason));
    // A named function, not a temporary inside the co_await: gcc frees such a temporary twice.
    const FingerprintNow readAgain = [&ctx, app, place = *at] {
        return fingerprintAt(ctx, app, place);
    };
    const auto stop = co_await handoffs.stillSame(ctx, app, effect, signedPrint, readAgain);
    if (stop) co_return ToolResult::error(*stop);
    if (auto reason = control.pauseReason()) co_return ToolResult::error(pausedAbortText(*reason));

    // From here every way out runs the step's epilogue.
    const auto front = ctx.desktop().workspace ? ctx.desktop().workspace->frontmostApplication()
                                               : std::nullopt;
    const double started = ctx.scheduler().now();
    auto run = ctx.sessions().run(runId(args));
    run->lastApp = app;
    const auto epilogue = handoffs.epilogue ? handoffs.epilogue(ctx, app, agent) : nullptr;
    const core::InputRoute route = AX::route(ctx, app);
    auto *ax = ctx.desktop().ax;

    auto forget = [&] {
        run->fields.erase(app.pid);
        run->marks.erase(app.pid);
    };

    if (!dbl && !right) {
        if (hit.kind == HitTarget::Kind::field && ax) {
            const Element field = *el;
            const bool readRange = bool(handoffs.selectedRange);
            auto focus = [field](const AppLink &link) {
                Focused out;
                out.paused = link.pauseReason();
                if (out.paused) return out;
                Element sent = field;
                link.ax->setMessagingTimeout(sent, kFocusTimeout);
                out.taken =
                    link.ax->setAttribute(sent, platform::axattr::Focused,
                                          platform::AttrValue(true)) == platform::axerr::Success;
                return out;
            };
            const Focused asked = co_await appMessages(ctx, std::move(focus));
            if (asked.paused) co_return ToolResult::error(pausedAbortText(*asked.paused));
            if (!asked.taken) {
                if (route != core::InputRoute::events)
                    co_return ToolResult::error("Das Feld in " + name +
                                                " nimmt den Fokus im Hintergrund nicht an.");
                if (auto reason = control.pauseReason())
                    co_return ToolResult::error(pausedAbortText(*reason));
                const auto posted = co_await postEvents(ctx, app, front, started, {app.pid, *at, window->id, false, 1});
                if (posted.done == 0) co_return ToolResult::error(pausedAbortText(*posted.stoppedBy));
            }
            run->fields[app.pid] = field;
            auto readBack = [field, pid = app.pid, readRange](const AppLink &link) {
                Focused out;
                const AXWith read = link.reader();
                out.value = read.string(field, platform::axattr::Value);
                if (readRange) {
                    const auto range =
                        link.ax->copyAttribute(field, platform::axattr::SelectedTextRange);
                    if (auto *r = range.range()) out.range = *r;
                }
                out.role = read.string(field, platform::axattr::Role);
                out.appFocus =
                    read.element(link.ax->application(pid), platform::axattr::FocusedUIElement);
                return out;
            };
            const Focused shown = co_await appMessages(ctx, std::move(readBack));
            if (shown.value && shown.range)
                run->marks[app.pid] =
                    core::FieldMark(*shown.value, shown.range->location, shown.range->length);
            else
                run->marks.erase(app.pid);
            const std::string kind = withoutAX(shown.role.value_or(""));
            // Said only when the app's focus really lies on the field now.
            if (shown.appFocus && *shown.appFocus == field)
                co_return ToolResult::text("Ein Eingabefeld (" + kind + ") in " + name +
                                           " hat jetzt den Fokus — type schreibt dorthin. Im "
                                           "Hintergrund, ohne deine Maus.");
            co_return ToolResult::text("Ein Eingabefeld (" + kind + ") in " + name +
                                       " ist angeklickt, den Fokus meldet die App aber nicht — "
                                       "type schreibt vermutlich dorthin; mit screenshot prüfen.");
        }
        forget();
        if (hit.kind == HitTarget::Kind::press && ax) {
            auto press = [pressed = *el](const AppLink &link) -> core::Expected<int, std::string> {
                if (auto reason = link.pauseReason()) return core::unexpected(*reason);
                Element sent = pressed;
                link.ax->setMessagingTimeout(sent, kFocusTimeout);
                return link.ax->performAction(sent, platform::axaction::Press);
            };
            const auto err = co_await appMessages(ctx, std::move(press));
            if (!err) co_return ToolResult::error(pausedAbortText(err.error()));
            if (*err == platform::axerr::Success)
                co_return ToolResult::text("Geklickt: " + shown + " in " + name +
                                           " — im Hintergrund (Bedienungshilfen).");
            if (*err == platform::axerr::CannotComplete)
                co_return ToolResult::text("Geklickt: " + shown + " in " + name +
                                           " — vermutlich erledigt, die App antwortet nur "
                                           "langsam. Mit locate oder screenshot prüfen, nicht "
                                           "wiederholen.");
            if (auto reason = control.pauseReason())
                co_return ToolResult::error(pausedAbortText(*reason));
        }
        std::optional<Element> from = el;
        if (!from) {
            auto again = [pid = app.pid, place = *at](const AppLink &link) {
                return link.reader().hit(pid, place);
            };
            from = co_await appMessages(ctx, std::move(again));
            if (auto reason = control.pauseReason())
                co_return ToolResult::error(pausedAbortText(*reason));
        }
        if (!from) co_return ToolResult::error(nothingRecognised(*at, name));
        if (handoffs.selectRow) {
            auto pick = [select = handoffs.selectRow, text = handoffs.rowText,
                         from = *from](const AppLink &link) -> std::optional<std::string> {
                auto row = select(link, from);
                if (!row) return std::nullopt;
                return text ? text(link, *row) : std::string();
            };
            const auto rowName = co_await appMessages(ctx, std::move(pick));
            if (rowName)
                co_return ToolResult::text("Ausgewählt: „" + core::shownText(*rowName, 50) +
                                           "“ in " + name +
                                           " — im Hintergrund (Bedienungshilfen).");
            if (auto reason = control.pauseReason())
                co_return ToolResult::error(pausedAbortText(*reason));
        }
        if (route == core::InputRoute::events) {
            const auto posted = co_await postEvents(ctx, app, front, started, {app.pid, *at, window->id, false, 1});
            if (posted.done == 0) co_return ToolResult::error(pausedAbortText(*posted.stoppedBy));
            co_return ToolResult::text("Geklickt: " + shown + " in " + name +
                                       " — Ereignis direkt an die App, deine Maus bleibt, wo sie "
                                       "ist.");
        }
        if (auto r = co_await noContent(handoffs, tools, app, args, action)) co_return *r;
        co_return ToolResult::error("An dieser Stelle ist in " + name +
                                    " nichts, das sich im Hintergrund drücken lässt — nimm "
                                    "locate (Text des Knopfs) und click mit der id.");
    }

    forget();
    if (route == core::InputRoute::events) {
        const auto posted = co_await postEvents(ctx, app, front, started,
                                         {app.pid, *at, window->id, right, dbl ? 2 : 1});
        if (posted.done == 0) co_return ToolResult::error(pausedAbortText(*posted.stoppedBy));
        if (dbl && posted.done < 2)
            co_return ToolResult::error("Nur ein einfacher Klick auf " + shown + " in " + name +
                                        " — der zweite fiel aus: pausiert (" +
                                        *posted.stoppedBy + ").");
        co_return ToolResult::text(std::string(dbl ? "Doppelklick" : "Rechtsklick") + ": " +
                                   shown + " in " + name +
                                   " — direkt an die App, deine Maus bleibt, wo sie ist.");
    }
    if (auto r = co_await noContent(handoffs, tools, app, args, action)) co_return *r;
    co_return ToolResult::error("Rechts- und Doppelklick gehen in " + name +
                                " im Hintergrund nicht — nimm locate und ui_action.");
}

} // namespace tarn::helper
