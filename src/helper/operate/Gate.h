#pragma once

// The app gate: whether this agent may operate an app at all. Every acting tool asks it right
// after finding its target app.

#include "helper/spine/CallArgs.h"
#include "helper/spine/ToolResult.h"
#include "platform/Workspace.h"

#include <optional>
#include <string>

namespace tarn::helper {

class Context;

// The refusal, or none when the agent may operate the app, with the app's focused window already
// read (whether it shows Tarnd); none reads it here.
std::optional<std::string> allowedAppWith(Context &ctx,
                                          const std::optional<platform::RunningApp> &app,
                                          const CallArgs &call, bool tarnShown);
// The refusal as an error result; one that the agent's app list alone causes carries the
// permission request for the app.
std::optional<ToolResult> gate(Context &ctx, const std::optional<platform::RunningApp> &app,
                               const CallArgs &call);
// The same with the app's focused window already read (whether it shows Tarnd), for a caller
// that read it off the main thread; none reads it here.
std::optional<ToolResult> gateWith(Context &ctx, const std::optional<platform::RunningApp> &app,
                                   const CallArgs &call, std::optional<bool> tarnShown);

} // namespace tarn::helper
