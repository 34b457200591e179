/*
 * Turns a number of lines into a new scroll bar value, and falls back to a posted wheel event when
 * the bar did not move and the app's route is events. bgScroll first settles refusals and offers,
 * then acquires control, waits for the user where needed and makes the check that both ways of
 * sending carry. The accessibility part runs on a worker and brings back one of three results:
 * moved, not moved, or stopped. A stop ends the step, so the second way is tried only after a
 * plain false.
 */
#include "helper/background/BgScroll.h"

#include "core/Screens.h"
#include "helper/background/AppMessages.h"
#include "helper/background/Frame.h"
#include "helper/background/PostedMouse.h"
#include "helper/operate/Gate.h"
#include "helper/operate/Scroll.h"
#include "helper/operate/Steps.h"
#include "helper/operate/Targets.h"
#include "helper/presence/Foreground.h"
#include "helper/reading/OffSpace.h"
#include "helper/spine/AX.h"
#include "helper/spine/CallArgs.h"
#include "helper/spine/Control.h"
#include "helper/spine/Sessions.h"
#include "helper/spine/Texts.h"
#include "helper/spine/Tools.h"
#include "helper/spine/WindowList.h"
#include "helper/visible/InputPath.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace tarn::helper {

namespace {
constexpr int kScrollAreaLookups = 12;
constexpr double kPointsPerLine = 40.0;

// Looks at the start element and at most 11 ancestors, so a very deep or circular parent chain
// cannot hold the worker. Empty when none of them is a scroll area.
std::optional<Element> scrollAreaAbove(const AXWith &read, const Element &start) {
    std::optional<Element> el = start;
    for (int i = 0; i < kScrollAreaLookups && el; ++i) {
        if (read.string(*el, platform::axattr::Role) == "AXScrollArea") return el;
        el = read.element(*el, platform::axattr::Parent);
    }
    return std::nullopt;
}

// Empty when the value is missing or not a number; scrollAX then has no position to reckon from.
std::optional<double> barValue(platform::Accessibility &ax, const Element &bar) {
    const auto v = ax.copyAttribute(bar, platform::axattr::Value);
    if (const double *n = v.number()) return *n;
    return std::nullopt;
}
} // namespace

bool scrollAX(Context &ctx, const platform::RunningApp &app, platform::Point at, int dy, int dx) {
    // A stopped write and a scroll that did not happen both become false here; callers that must
    // tell them apart use the other overload.
    return scrollAX(AppLink::of(ctx), app, at, dy, dx, ActCheck::now(ctx, app)).value_or(false);
}

// False means nothing moved and another way may be tried; an empty result means the check stopped
// the write, and nothing more should be sent.
std::optional<bool> scrollAX(const AppLink &link, const platform::RunningApp &app,
                             platform::Point at, int dy, int dx, const ActCheck &check,
                             SentMessage *stopped) {
    auto *ax = link.ax;
    if (!ax) return false;
    const AXWith read = link.reader();
    const auto hit = read.hit(app.pid, at);
    if (!hit) return false;
    const auto area = scrollAreaAbove(read, *hit);
    if (!area) return false;
    const auto areaFrame = read.frame(*area);
    if (!areaFrame) return false;

    // One axis per call, the vertical first: dy 3 with dx 5 moves the vertical bar by 3 lines and
    // leaves dx unused.
    const bool vertical = dy != 0;
    if (!vertical && dx == 0) return false;
    const double amount = vertical ? dy : dx;
    auto bar = read.element(*area, vertical ? "AXVerticalScrollBar" : "AXHorizontalScrollBar");
    if (!bar) return false;
    const auto old = barValue(*ax, *bar);
    if (!old) return false;

    // The first child that is not a scroll bar stands for the content. If its frame cannot be
    // read, later children are not tried.
    std::optional<platform::Rect> contentFrame;
    for (const auto &child : read.children(*area)) {
        if (read.string(child, platform::axattr::Role) == "AXScrollBar") continue;
        contentFrame = read.frame(child);
        break;
    }
    if (!contentFrame) return false;
    const double viewport = vertical ? areaFrame->height : areaFrame->width;
    const double content = vertical ? contentFrame->height : contentFrame->width;
    // Content must exceed the viewport by more than one point, which also keeps the divisor below
    // well away from zero. Written as a negation so that a NaN size is turned down too.
    if (!(content > viewport + 1.0)) return false;

    // The bar runs from 0 to 1 over the hidden length. With content 2000 and viewport 800, 3 lines
    // are 120 of 1200 points, or 0.1: a bar at 0.25 goes to 0.35, and one at 0.95 is held at 1.
    double next = *old + amount * kPointsPerLine / (content - viewport);
    // NaN is caught first because clamp would let it through.
    next = std::isnan(next) ? 0.0 : std::clamp(next, 0.0, 1.0);
    // A bar already at its end does not move: that is no scroll.
    if (next == *old) return false;
    const AttrWrite write{std::string(platform::axattr::Value), platform::AttrValue(next)};
    const SentMessage sent = sendAct(link, check, *bar, kPressTimeout, &write);
    // Tested before the result code, so that a stop is not taken for a failed write and followed
    // by a wheel event.
    if (sent.stopped()) {
        if (stopped) *stopped = sent;
        return std::nullopt;
    }
    if (sent.code != platform::axerr::Success) return false;
    // An app that accepts the write and keeps its position did not scroll either.
    const auto now = barValue(*ax, *bar);
    // If the bar cannot be read again, the accepted write counts as a scroll; a false here could
    // make bgScroll scroll a second time.
    return !now || *now != *old;
}

boost::asio::awaitable<ToolResult> bgScroll(Tools &tools, const Args &args,
                                            const BgHandoffs &handoffs) {
    Context &ctx = tools.context();
    const auto at = point(args);
    if (!at) co_return ToolResult::error("x und y fehlen.");
    const CallArgs call = CallArgs::of(args);
    const auto target = handoffs.target(tools, args, call);
    if (!target.app) co_return ToolResult::error(target.error);
    const platform::RunningApp app = *target.app;
    if (auto refused = co_await gateOffMain(ctx, app, call)) co_return *refused;
    // The visible path hands the unchanged arguments to the foreground scroll, before control is
    // acquired here.
    if (inputPath(ctx, app, call, false) == core::InputPath::visible)
        co_return co_await scroll(tools, args);

    // Held within range as doubles before they become integers.
    const int dy = scrollLines(args, "dy");
    const int dx = scrollLines(args, "dx");
    // dx comes before dy here, the reverse of scrollAX and postScroll.
    const auto action = VisibleAction::scroll(toCore(*at), dx, dy);
    if (auto r = co_await askOffer(handoffs.visibleConfirmedStep, tools, app, call, action))
        co_return *r;
    if (auto r = co_await askOffer(handoffs.contentFirst, tools, app, call, action)) co_return *r;

    const std::string name = app.localizedName.value_or("die App");
    const auto window = onScreenWindowAt(ctx.desktop(), app, *at);
    if (!window) {
        // Tells a window on another desktop from no window at all, so the agent learns which of
        // the two it is.
        if (OffSpace::elsewhere(ctx.desktop(), app.pid, *at))
            co_return ToolResult::error(name + otherSpaceText);
        co_return ToolResult::error("Bei " + core::ScreenPoint::label(toCore(*at)) +
                                    " liegt kein Fenster von " + name +
                                    " auf diesem Schreibtisch.");
    }

    const std::string &agent = call.agent;
    Control &control = ctx.control();
    if (auto busy = control.acquire(agent)) co_return ToolResult::error(*busy);
    if (quietGateApplies(ctx, app.pid))
        if (auto refused = co_await presence::Foreground::waitQuiet(ctx, "Scrollen", std::nullopt))
            co_return ToolResult::error(*refused);
    present(ctx, app, window, call, cursorPoint(ctx.desktop(), app, *at, window),
            presence::CursorAction::none());
    // Asked after the wait, during which the user may have paused.
    if (auto reason = control.pauseReason()) co_return ToolResult::error(pausedAbortText(*reason));
    ctx.sessions().run(call.runKey())->lastApp = app;
    // The step's own check: the scroll goes out only while it holds.
    const ActCheck check = ActCheck::now(ctx, app);

    // Brings the result and the reason for a stop back from the worker together.
    struct Tried {
        std::optional<bool> scrolled;
        SentMessage stopped;
    };
    // Captures copies, since the closure runs on a worker; the link is handed to it there.
    auto tryAX = [app, place = *at, dy, dx, check](const AppLink &link) {
        Tried out;
        out.scrolled = scrollAX(link, app, place, dy, dx, check, &out.stopped);
        return out;
    };
    const Tried tried = co_await appMessages(ctx, std::move(tryAX));
    const std::optional<bool> &scrolled = tried.scrolled;
    auto stopAnswer = [&](const SentMessage &sent) {
        return ToolResult::error(sent.paused ? pausedAbortText(*sent.paused)
                                             : actStopText(sent.stop, check.name));
    };
    if (tried.stopped.stopped()) co_return stopAnswer(tried.stopped);
    // A pause that arrives after the bar has moved does not turn a finished scroll into an error;
    // otherwise it ends the step before a wheel event is posted.
    if (auto reason = control.pauseReason(); reason && !(scrolled && *scrolled))
        co_return ToolResult::error(pausedAbortText(*reason));
    std::optional<ToolResult> answer;
    if (scrolled && *scrolled) {
        answer = ToolResult::text("Gescrollt — im Hintergrund (Bedienungshilfen).");
    } else if (AX::route(ctx, app) == core::InputRoute::events) {
        // Also reached when the bar was already at its end, since that counts as not moved.
        const SentMessage posted = postScroll(ctx, check, *at, dy, dx);
        if (posted.stopped()) co_return stopAnswer(posted);
        answer = ToolResult::text(
            "Gescrollt — Ereignis direkt an die App, deine Maus bleibt, wo sie ist.");
    } else {
        answer = co_await askNoContent(handoffs.noContentResult, tools, app, call, action, true);
        if (!answer)
            answer = ToolResult::error("In " + name +
                                       " scrollt Tarnd im Hintergrund nicht — locate findet "
                                       "Elemente auch außerhalb des sichtbaren Bereichs.");
    }
    control.acted(agent, app);
    co_return *answer;
}

} // namespace tarn::helper
