/*
 * Posts key events to one app and shows the agent cursor beside the place they go to. The route of
 * an event depends on whether the app is in front at that moment, and the same test ends the wait
 * for an app being activated. For the cursor, the app is first asked for its window and focus on a
 * worker; the answer then becomes a resting point that is passed to the presence display.
 */
#include "helper/operate/KeyPosting.h"

#include "core/Screens.h"
#include "helper/operate/AppLink.h"
#include "helper/operate/Targets.h"
#include "helper/presence/AgentLook.h"
#include "helper/presence/Presence.h"
#include "helper/spine/Apps.h"
#include "helper/spine/Context.h"
#include "helper/spine/Control.h"
#include "helper/spine/Events.h"
#include "helper/spine/Presence.h"
#include "helper/spine/Tools.h"
#include "helper/spine/WindowList.h"

namespace tarn::helper {

// With the last input at 10.0, the user is still busy at 12.9 and idle from 13.0 on, since the
// limit itself counts as idle.
bool userIdle(Context &ctx) {
    return ctx.scheduler().now() - ctx.control().lastUserInput >= kBusySeconds;
}

bool isActiveApp(Context &ctx, std::int32_t pid) {
    return isFrontApp(ctx.desktop().workspace, pid);
}

// Returns nothing about success: the app may still be behind after the last poll, so a caller that
// needs it in front must ask isActiveApp again.
boost::asio::awaitable<void> bringToFront(Tools &tools, std::int32_t pid, const StopCheck &stop) {
    if (auto *ws = tools.context().desktop().workspace) ws->activate(pid);
    for (int poll = 0; poll < 20 && !stop.reason(); ++poll)
        if (!isActiveApp(tools.context(), pid)) co_await tools.scheduler().sleep(0.025);
}

void postToTarget(Context &ctx, std::int32_t pid, platform::Event e) {
    auto *events = ctx.desktop().events;
    if (!events) return;
    // Set before the route is chosen, so that events on both routes carry the marker.
    e.setField(platform::evfield::EventSourceUserData, helperEventMarker);
    // Looked up anew for each event, so the route follows a change of front app between a key's
    // down and its up.
    if (isActiveApp(ctx, pid))
        events->post(platform::EventTapLocation::HID, e);
    else
        events->postToPid(pid, e);
}

boost::asio::awaitable<RestingPlace> restingPlaceOffMain(Context &ctx,
                                                         const platform::RunningApp &app,
                                                         std::optional<WindowListing> listing) {
    // The job holds its own app and listing, as it runs on a worker and must not lean on the
    // caller's references.
    return appMessages(ctx, [app, listing = std::move(listing)](const AppLink &link) {
        RestingPlace out;
        out.window = focusedWindow(link.services, app, listing ? &*listing : nullptr);
        const AXWith read = link.reader();
        if (auto el = focused(read, app)) out.focus = read.frame(*el);
        return out;
    });
}

boost::asio::awaitable<void> showTyping(Context &ctx, const platform::RunningApp &app,
                                        const CallArgs &call, int chars, const StopCheck &stop,
                                        std::optional<WindowListing> listing) {
    // The listing is copied here, not moved, because showResting needs it again below.
    const RestingPlace place = co_await restingPlaceOffMain(ctx, app, listing);
    if (stop.reason()) co_return;
    showResting(ctx, app, place.window, place.focus, presence::AgentLook::from(call, ctx.avatars()),
                presence::CursorAction::type(chars), listing ? &*listing : nullptr);
}

void showResting(Context &ctx, const platform::RunningApp &app,
                 const std::optional<TargetWindow> &window, std::optional<platform::Rect> focus,
                 const presence::AgentLook &look, presence::CursorAction action,
                 const WindowListing *listing) {
    std::optional<core::Rect> focusRect, windowRect;
    if (focus) focusRect = toCore(*focus);
    if (window) windowRect = toCore(window->frame);
    std::optional<core::Point> current;
    if (auto p = ctx.cursor().position()) current = toCore(*p);
    std::optional<platform::Point> point;
    // Without a resting place the point stays empty, and the presence is still updated with the
    // app, look and action.
    if (auto p = core::CursorPlacement::resting(focusRect, current, windowRect,
                                                currentLayout(ctx.desktop())))
        point = toPlatform(*p);
    presence::Presence::of(ctx).update(app, window, look, point, action, listing);
}

} // namespace tarn::helper
