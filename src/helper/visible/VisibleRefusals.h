#pragma once

// The checks of visible operation before and during a step with the real mouse and keyboard.
// Each answers a German sentence for the agent, or nothing when the step may go on; none of them
// posts an event or changes the desktop. Main thread.

#include "core/Screens.h"
#include "core/VisibleRules.h"
#include "helper/spine/Context.h"
#include "helper/visible/VisibleAction.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarn::helper {

// One reading of the desk for point checks, so that all points of a drag meet the same desk.
struct DeskSnapshot {
    std::vector<core::ScreenArea> screens;
    core::PidSet dock;
    std::optional<std::vector<core::Rect>> dockBars;

    // The screens, the Dock's processes and its bars as they are now.
    static DeskSnapshot read(const platform::Platform &services);
};

// The agent application's processes: the helper's parent and every running app that is it.
core::PidSet tarndPids(Context &ctx);
// The process holding the keyboard focus; absent when it cannot be read.
std::optional<std::int32_t> keyboardFocusPid(Context &ctx);

// Run once before a visible step. `session`: the step runs inside a visible session, where
// keys and drags follow the wider session rules. Suspends for a key's menu lookup and for the
// element a key reaches, which the app is asked for on a segment worker (operate/AppLink.h).
boost::asio::awaitable<std::optional<std::string>>
visibleActionRefusal(Context &ctx, VisibleAction action, platform::RunningApp app, bool session);

// A target inside the app's developer-tools console, at the step's points or focused element;
// the app is asked on a segment worker. Not a coroutine: the job is handed over as it is made.
boost::asio::awaitable<std::optional<std::string>>
visibleConsoleRefusal(Context &ctx, const VisibleAction &action, const platform::RunningApp &app);

// Before the pointer goes to a point or a button goes down there: no screen edge, and the
// app's own window on top. Without a snapshot the desk is read afresh.
std::optional<std::string> visiblePointRefusal(Context &ctx, const platform::RunningApp &app,
                                               core::Point point,
                                               const std::optional<DeskSnapshot> &desk);

// Before every key press and every typed chunk: the app in front and holding the keyboard focus,
// and no overlay of the agent application open.
std::optional<std::string> visibleKeyboardRefusal(Context &ctx, const platform::RunningApp &app);

} // namespace tarn::helper
