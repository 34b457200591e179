#include "helper/operate/KeyPosting.h"

#include "core/Screens.h"
#include "helper/operate/Targets.h"
#include "helper/presence/AgentLook.h"
#include "helper/presence/Presence.h"
#include "helper/spine/Context.h"
#include "helper/spine/Control.h"
#include "helper/spine/Events.h"
#include "helper/spine/Tools.h"
#include "helper/spine/WindowList.h"

namespace tarn::helper {

bool userIdle() {
    return helperNow() - Control::shared().lastUserInput >= kBusySeconds;
}

bool isActiveApp(std::int32_t pid) {
    auto *ws = desktop().workspace;
    if (!ws) return false;
    auto app = ws->application(pid);
    return app && app->active && !app->terminated;
}

boost::asio::awaitable<void> bringToFront(Tools &tools, std::int32_t pid, const StopCheck &stop) {
    if (auto *ws = desktop().workspace) ws->activate(pid);
    for (int poll = 0; poll < 20 && !stop.reason(); ++poll)
        if (!isActiveApp(pid)) co_await tools.scheduler().sleep(0.025);
}

void postToTarget(std::int32_t pid, platform::Event e) {
    auto *events = desktop().events;
    if (!events) return;
    e.setField(platform::evfield::EventSourceUserData, helperEventMarker);
    if (isActiveApp(pid))
        events->post(platform::EventTapLocation::HID, e);
    else
        events->postToPid(pid, e);
}

void showTyping(const platform::RunningApp &app, const Args &args, int chars) {
    const auto look = presence::AgentLook::from(args);
    std::optional<TargetWindow> window;
    if (auto *ax = desktop().ax) {
        const Element appEl = ax->application(app.pid);
        auto axWindow = AX::element(appEl, platform::axattr::FocusedWindow);
        if (!axWindow) axWindow = AX::element(appEl, platform::axattr::MainWindow);
        window = WindowList::target(app.pid, axWindow);
    }
    std::optional<core::Rect> focusedFrame;
    if (auto el = focused(app))
        if (auto f = frame(*el)) focusedFrame = toCore(*f);
    std::optional<core::Point> current;
    if (auto p = presence::AgentCursor::shared().position()) current = toCore(*p);
    std::optional<core::Rect> windowFrame;
    if (window) windowFrame = toCore(window->frame);
    std::optional<platform::Point> point;
    if (auto p =
            core::CursorPlacement::resting(focusedFrame, current, windowFrame, currentLayout()))
        point = toPlatform(*p);
    presence::Presence::shared().update(app, window, look, point,
                                        presence::CursorAction::type(chars));
}

} // namespace tarn::helper
