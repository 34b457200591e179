#pragma once

// The way into visible operation for the background tools: what to answer for an app that shows
// accessibility no content (nothing, a refusal or hint, the Space card, or the card of kind
// "visible"), and the repeated call after the user agreed, which carries out exactly the step
// the card showed. Main thread.

#include "helper/spine/CallArgs.h"
#include "helper/spine/ToolResult.h"
#include "helper/visible/VisibleAction.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>

namespace tarn::helper {

class Tools;

// "visible|" + bundle id + "|" + pid + "|" + the step's signature: one card, one app instance,
// one step.
std::string visibleSignature(const platform::RunningApp &app, const VisibleAction &action);

// Issues the card of kind "visible" for the app's first visible step.
ToolResult visibleApproval(Tools &tools, const platform::RunningApp &app, const CallArgs &call,
                           const VisibleAction &action);

// The two frames a confirmed step runs in: a visible session, or the app briefly in front.
struct VisibleStepFrames {
    // `spaceConfirmed`: the call came through the Space card of the visible path.
    std::function<boost::asio::awaitable<ToolResult>(platform::RunningApp, CallArgs,
                                                     VisibleAction, bool spaceConfirmed)>
        session;
    std::function<boost::asio::awaitable<ToolResult>(platform::RunningApp, CallArgs,
                                                     VisibleAction)>
        brief;
};

// Absent unless the call carries a confirmed "visible" card (or the Space card a session step
// asked) for this very step of this app; then the step's result, in a session where the main
// application runs them ("session" in "_cards"), else briefly in front.
boost::asio::awaitable<std::optional<ToolResult>>
visibleConfirmedStep(Tools &tools, platform::RunningApp app, CallArgs call, VisibleAction action,
                     VisibleStepFrames frames);

// What a background tool answers for an app whose content check found it empty; absent when
// the missing content gives no answer of its own. `offerRelaunch`: the tool may point the agent
// to a relaunch or tell it that visible operation is not offered here.
boost::asio::awaitable<std::optional<ToolResult>> noContentResult(Tools &tools,
                                                                  platform::RunningApp app,
                                                                  CallArgs call,
                                                                  VisibleAction action,
                                                                  bool offerRelaunch);

} // namespace tarn::helper
