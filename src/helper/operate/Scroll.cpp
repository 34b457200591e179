/*
 * Scrolls at a screen point by moving the real pointer there and posting one wheel event. The
 * arguments become a point and two line counts, and the app under the point must pass the gate
 * before the agent takes control. Each wait is followed by a look at the same StopCheck, so a
 * pause ends the step before anything is posted.
 */
#include "helper/operate/Scroll.h"

#include "helper/operate/Gate.h"
#include "helper/operate/Steps.h"
#include "helper/operate/Targets.h"
#include "helper/spine/Context.h"
#include "helper/spine/Control.h"
#include "helper/spine/Texts.h"
#include "helper/spine/Tools.h"

#include <algorithm>
#include <cmath>

namespace tarn::helper {

namespace {
constexpr double kMaxLines = 1000;
} // namespace

std::int32_t scrollLines(const Args &args, const char *key) {
    if (!args.is_object()) return 0;
    auto it = args.find(key);
    if (it == args.end() || !it->is_number()) return 0;
    // Held within range as a double first: a huge amount must not overflow the integer.
    const double lines = std::clamp(it->get<double>(), -kMaxLines, kMaxLines);
    // This stops NaN, whose conversion to an integer is undefined; an infinity has already been
    // clamped to ±1000.
    if (!std::isfinite(lines)) return 0;
    return static_cast<std::int32_t>(std::trunc(lines));
}

boost::asio::awaitable<ToolResult> scroll(Tools &tools, const Args &args) {
    Context &ctx = tools.context();
    Control &control = ctx.control();
    const auto at = point(args);
    if (!at) co_return ToolResult::error("x und y fehlen.");
    const CallArgs call = CallArgs::of(args);
    const std::string &agent = call.agent;
    // A pause from here on ends the step, also one lifted again while it waited on the app.
    const StopCheck stop(control);
    const auto app = (co_await appAtOffMain(ctx, *at)).app;
    if (auto reason = stop.reason()) co_return ToolResult::error(pausedAbortText(*reason));
    // The uses of `*app` below rely on the gate having refused a missing app.
    if (auto refused = co_await gateOffMain(ctx, app, call)) co_return *refused;
    if (auto reason = stop.reason()) co_return ToolResult::error(pausedAbortText(*reason));
    if (auto busy = control.acquire(agent)) co_return ToolResult::error(*busy);
    const auto window = co_await windowAtOffMain(ctx, *app, *at);
    if (auto reason = stop.reason()) co_return ToolResult::error(pausedAbortText(*reason));
    present(ctx, *app, window, call, cursorPoint(ctx.desktop(), *app, *at, window),
            presence::CursorAction::none());
    // No co_await follows, so no other work on the main loop can slip in between this look and the
    // posts.
    if (auto paused = pausedRefusal(control)) co_return *paused;

    // Must come before the move event, or it would remember the scrolled point instead of the
    // user's.
    const UserPointer user = UserPointer::remember(ctx);
    // Back to back: the wheel turns where the pointer just arrived.
    postAtInput(ctx, ownMouse(ctx, platform::EventType::MouseMoved, *at, 0));
    // The vertical amount goes first and both signs flip: dy 2.7 and dx -1 are cut to 2 and -1 and
    // posted as -2 and 1.
    postAtInput(ctx, ownScroll(ctx, -scrollLines(args, "dy"), -scrollLines(args, "dx")));
    control.acted(agent, app);
    user.restoreIfBusy();
    co_return ToolResult::text("Gescrollt.");
}

void registerScrollTool(Tools &tools) {
    tools.table().add({.name = "scroll",
                       .acting = true,
                       .helloPlace = 8,
                       .targetsLastApp = true,
                       .foreground = scroll,
                       .background = {}});
}

} // namespace tarn::helper
