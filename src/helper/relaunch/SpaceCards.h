#pragma once

// An app whose windows lie only on another Space: the card that asks the user to fetch it, and
// the wait until it has arrived. The helper never switches the user's Space. Main thread.

#include "helper/spine/CallArgs.h"
#include "helper/spine/Context.h"
#include "helper/spine/ToolResult.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace tarn::helper {

class Tools;

struct SpaceWait {
    static constexpr double limit = 120;
    static constexpr double poll = 0.5;
    // After arrival, how long open_app waits for content.
    static constexpr double contentWait = 10;
};

// Absent: the step goes on (its card was confirmed, or no card can or may be shown);
// otherwise the Space card for the step.
std::optional<ToolResult> spaceAsk(Tools &tools, const platform::RunningApp &app,
                                   const CallArgs &call, const std::string &step);
ToolResult spaceCard(Tools &tools, const platform::RunningApp &app, const CallArgs &call,
                     const std::string &step);
// Absent when the step may go on; else the refusal (paused, the app quit, 120 s passed).
boost::asio::awaitable<std::optional<std::string>> waitOnThisSpace(Context &ctx,
                                                                   platform::RunningApp app);
// open_app after a confirmed Space card: the wait, then up to 10 s for content.
boost::asio::awaitable<ToolResult> openAfterSpace(Context &ctx, platform::RunningApp app,
                                                  CallArgs call);

} // namespace tarn::helper
