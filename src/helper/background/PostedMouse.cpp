/*
 * Posts mouse input to a single process. postClick sends a pointer move, then a checked press and
 * an unchecked release for each click, and counts the finished clicks in the outcome. postScroll
 * sends one checked wheel event. Moves, presses and scrolls go through postAct, which can hold
 * them back.
 */
#include "helper/background/PostedMouse.h"

#include "helper/operate/Steps.h"
#include "helper/spine/Events.h"

namespace tarn::helper {

namespace {
constexpr double kPressSeconds = 0.015;
constexpr double kBetweenPostedClicks = 0.040;

// Works on its own copy of the event. clickState is 0 for the move and the click's ordinal for a
// press and its release.
platform::Event toWindow(platform::Event e, std::uint32_t window, int clickState) {
    e.setField(platform::evfield::MouseEventClickState, clickState);
    e.setField(platform::evfield::MouseEventWindowUnderMousePointer, window);
    e.setField(platform::evfield::MouseEventWindowUnderMousePointerThatCanHandleThisEvent, window);
    return e;
}
} // namespace

boost::asio::awaitable<PostedClickOutcome> postClick(Context &ctx, PostedClick click,
                                                     StopCheck stop, ActCheck check) {
    using platform::EventType;
    PostedClickOutcome out;
    auto *events = ctx.desktop().events;
    if (!events) co_return out;
    const int button = click.right ? 1 : 0;
    const EventType down = click.right ? EventType::RightMouseDown : EventType::LeftMouseDown;
    const EventType up = click.right ? EventType::RightMouseUp : EventType::LeftMouseUp;
    // A count of 0 or less still gives one click.
    const int count = click.count < 1 ? 1 : click.count;

    const AppLink link = AppLink::of(ctx);
    out.stoppedBy = postAct(
        link, check,
        {toWindow(ownMouse(ctx, EventType::MouseMoved, click.at, button), click.window, 0)});
    // With count 2 the passes carry click states 1 and 2, which marks the second press as part of
    // a double click.
    for (int c = 1; c <= count && !out.stoppedBy.stopped(); ++c) {
        if (auto reason = stop.reason()) {
            out.stoppedBy.paused = *reason;
            co_return out;
        }
        out.stoppedBy = postAct(link, check,
                                {toWindow(ownMouse(ctx, down, click.at, button), click.window, c)});
        if (out.stoppedBy.stopped()) co_return out;
        // The up follows its down whatever happens meanwhile.
        co_await ctx.scheduler().sleep(kPressSeconds);
        // Sent directly, not through postAct: a check that stopped the release would leave the app
        // with a button held down.
        events->postToPid(click.pid,
                          toWindow(ownMouse(ctx, up, click.at, button), click.window, c));
        ++out.done;
        if (c < count) co_await ctx.scheduler().sleep(kBetweenPostedClicks);
    }
    co_return out;
}

SentMessage postScroll(Context &ctx, const ActCheck &check, platform::Point at, std::int32_t dy,
                       std::int32_t dx) {
    platform::Event e = ownScroll(ctx, -dy, -dx);
    e.location = at;
    return postAct(AppLink::of(ctx), check, {e});
}

} // namespace tarn::helper
