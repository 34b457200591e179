/*
 * Supplies the shared parts of a foreground step: finding the target window, placing and showing
 * the agent cursor, checking for a pause and posting marked events. In a scroll, the window from
 * windowAtOffMain goes to cursorPoint, both results go to present, and only then are events posted
 * through postAtInput. The window lookups take the desktop services as an argument, so the same
 * code can run on a worker, where the OffMain forms send it through appMessages. The pause state
 * and the time of the last user input live in Control, reached through the Context.
 */
#include "helper/operate/Steps.h"

#include "core/ApprovalRules.h"
#include "core/Log.h"
#include "core/Screens.h"
#include "helper/operate/AppLink.h"
#include "helper/presence/AgentLook.h"
#include "helper/presence/Presence.h"
#include "helper/spine/Context.h"
#include "helper/spine/Control.h"
#include "helper/spine/Events.h"
#include "helper/spine/Texts.h"
#include "helper/spine/WindowList.h"

namespace tarn::helper {

namespace {
// A missing window stays absent instead of turning into an empty rectangle, so the placement rules
// can tell the two apart.
std::optional<core::Rect> coreFrame(const std::optional<TargetWindow> &window) {
    if (!window) return std::nullopt;
    return toCore(window->frame);
}

// The app's open menus are handed to the cursor placement along with the window frame, since a
// menu can reach beyond its window.
std::vector<core::Rect> menusOf(const platform::Platform &desk, const platform::RunningApp &app,
                                const WindowListing *listing) {
    std::vector<core::Rect> menus;
    for (const auto &r : WindowList::openMenus(desk, app.pid, listing))
        menus.push_back(toCore(r));
    return menus;
}

std::optional<platform::Point> toPlatformIfAny(const std::optional<core::Point> &p) {
    if (!p) return std::nullopt;
    return helper::toPlatform(*p);
}

// Both ownMouse and ownScroll pass through here, so a new kind of own event built in this file
// needs the same stamp to be recognised as the helper's.
platform::Event marked(platform::Event e) {
    e.setField(platform::evfield::EventSourceUserData, helperEventMarker);
    return e;
}
} // namespace

std::string localName(const platform::RunningApp &app) {
    return app.localizedName.value_or("");
}

// Accessibility names the window and WindowList::target looks it up in the window list; without
// the accessibility service there is nothing to look up, so the answer is none.
std::optional<TargetWindow> focusedWindow(const platform::Platform &desk,
                                          const platform::RunningApp &app,
                                          const WindowListing *listing) {
    if (!desk.ax) return std::nullopt;
    return WindowList::target(desk, app.pid, AXWith{desk.ax}.appWindow(app.pid), listing);
}

std::optional<TargetWindow> onScreenWindowAt(const platform::Platform &desk,
                                             const platform::RunningApp &app, platform::Point at,
                                             const WindowListing *listing) {
    // The first hit wins, so the frontmost window is found only as long as the list runs from
    // front to back.
    for (const auto &w : WindowList::windows(desk, app.pid, true, listing))
        if (w.frame.contains(at)) return w;
    return std::nullopt;
}

std::optional<TargetWindow> windowAt(const platform::Platform &desk,
                                     const platform::RunningApp &app, platform::Point at,
                                     const WindowListing *listing) {
    // The fallback window need not contain the point. cursorPoint may then find no place for the
    // cursor, which callers have to accept.
    if (auto w = onScreenWindowAt(desk, app, at, listing)) return w;
    return focusedWindow(desk, app, listing);
}

boost::asio::awaitable<std::optional<TargetWindow>>
focusedWindowOffMain(Context &ctx, const platform::RunningApp &app,
                     std::optional<WindowListing> listing) {
    // The job owns copies of the app and the listing because it runs on a worker, possibly after
    // the caller's references are gone. The pointer passed on refers to the job's own listing and
    // is valid for the length of the call.
    return appMessages(ctx, [app, listing = std::move(listing)](const AppLink &link) {
        return focusedWindow(link.services, app, listing ? &*listing : nullptr);
    });
}

boost::asio::awaitable<std::optional<TargetWindow>>
windowAtOffMain(Context &ctx, const platform::RunningApp &app, platform::Point at,
                std::optional<WindowListing> listing) {
    return appMessages(ctx, [app, at, listing = std::move(listing)](const AppLink &link) {
        return windowAt(link.services, app, at, listing ? &*listing : nullptr);
    });
}

std::optional<platform::Point> cursorPoint(const platform::Platform &desk,
                                           const platform::RunningApp &app, platform::Point at,
                                           const std::optional<TargetWindow> &window,
                                           const WindowListing *listing) {
    auto placed = core::CursorPlacement::point(toCore(at), coreFrame(window),
                                               menusOf(desk, app, listing), currentLayout(desk));
    if (!placed)
        core::helperLog("cursor", "Stelle " + core::ApprovalRules::pointField(toCore(at)) +
                                      " liegt nicht im Fenster von " +
                                      app.localizedName.value_or("?") +
                                      " auf einem Bildschirm — Cursor bleibt am Fenster");
    return toPlatformIfAny(placed);
}

// An absent element frame is passed on as absent, leaving the choice to the placement rules.
// Unlike cursorPoint, a missing result is not logged.
std::optional<platform::Point> cursorCenter(const platform::Platform &desk,
                                            const platform::RunningApp &app,
                                            const std::optional<platform::Rect> &of,
                                            const std::optional<TargetWindow> &window,
                                            const WindowListing *listing) {
    std::optional<core::Rect> element;
    if (of) element = toCore(*of);
    return toPlatformIfAny(core::CursorPlacement::center(
        element, coreFrame(window), menusOf(desk, app, listing), currentLayout(desk)));
}

void present(Context &ctx, const platform::RunningApp &app,
             const std::optional<TargetWindow> &window, const CallArgs &call,
             std::optional<platform::Point> at, presence::CursorAction action,
             const WindowListing *listing) {
    presence::Presence::of(ctx).update(app, window, presence::AgentLook::from(call, ctx.avatars()),
                                       at, action, listing);
}

// Sees only a pause in force at this moment; one that was set and lifted during a wait shows up
// only through StopCheck.
std::optional<ToolResult> pausedRefusal(const Control &control) {
    if (auto reason = control.pauseReason()) return ToolResult::error(pausedAbortText(*reason));
    return std::nullopt;
}

// Both references are used across the wait, the check even after it, so the scheduler and the
// StopCheck must outlive the awaited call.
boost::asio::awaitable<std::optional<std::string>>
waitThenCheck(platform::Scheduler &scheduler, const StopCheck &stop, double seconds) {
    co_await scheduler.sleep(seconds);
    co_return stop.reason();
}

platform::Event ownMouse(Context &ctx, platform::EventType type, platform::Point at, int button) {
    return marked(platform::Event::mouse(Events::source(ctx), type, at, button));
}

platform::Event ownScroll(Context &ctx, std::int32_t wheel1, std::int32_t wheel2) {
    return marked(platform::Event::scroll(Events::source(ctx), wheel1, wheel2));
}

// Without an event service the event is dropped silently, and the caller gets no sign of it.
void postAtInput(Context &ctx, const platform::Event &e) {
    if (auto *events = ctx.desktop().events) events->post(platform::EventTapLocation::HID, e);
}

// The limit itself no longer counts as busy: after input at 100.0, the user is busy at 102.9 but
// not at 103.0.
bool userBusy(Context &ctx) {
    return ctx.scheduler().now() - ctx.control().lastUserInput < busySeconds;
}

// Without an event service the position keeps its default value; restoreIfBusy stops on the same
// missing service before using it.
UserPointer UserPointer::remember(Context &ctx) {
    UserPointer p(ctx);
    if (auto *events = ctx.desktop().events) p.at_ = events->pointerLocation();
    return p;
}

void UserPointer::restoreIfBusy() const {
    auto *events = ctx_->desktop().events;
    if (!events || !userBusy(*ctx_)) return;
    events->warpPointer(at_);
    // On macOS a warp can briefly hold back the user's own mouse movement; associating the two
    // again lets the pointer follow the hand at once.
    events->associateMouseAndCursor(true);
}

} // namespace tarn::helper
