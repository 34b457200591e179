#pragma once

// The two frames a confirmed visible step runs in: inside the agent's visible session (which it
// begins when none stands), or with the app briefly in front for this one step. Both refuse
// before the lease, take the lease, and renew it after a step that ran. Main thread; they
// suspend in the foreground switch, the session start and every wait of the event sequence.

#include "helper/spine/Args.h"
#include "helper/spine/ToolResult.h"
#include "helper/visible/VisibleAction.h"
#include "helper/visible/VisibleCard.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace tarn::helper {

class Tools;

// What the foreground switch and the session start call the step: "Klick (sichtbar)", ….
std::string visibleVerb(const VisibleAction &action);

// The step inside the agent's session for this run and app. `spaceConfirmed`: the call came
// through the Space card of the visible path, so the other-Space check is skipped. The step
// that begins the session carries the session note as a text item and as its foreground note.
boost::asio::awaitable<ToolResult> visibleSessionStep(Tools &tools, platform::RunningApp app,
                                                      CallArgs call, VisibleAction action,
                                                      bool spaceConfirmed);

// The step with the app briefly in front; the pointer goes back only when the step moved it and
// the user did not step in.
boost::asio::awaitable<ToolResult> visibleBriefStep(Tools &tools, platform::RunningApp app,
                                                    CallArgs call, VisibleAction action);

// Both frames, for the confirmed step of the "visible" card.
VisibleStepFrames visibleStepFrames(Tools &tools);

} // namespace tarn::helper
