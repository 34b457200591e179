#pragma once

// "scroll" in background mode: the area under a point of an app that is not in front scrolls
// through its scroll bar, or through a wheel event posted to the app alone. The user's pointer
// and front app stay as they are.

#include "helper/background/AppMessages.h"
#include "helper/background/Handoffs.h"
#include "helper/spine/Args.h"
#include "helper/spine/Context.h"
#include "helper/spine/ToolResult.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

namespace tarn::helper {

class Tools;

// Moves the scroll bar of the scroll area under the point by about 40 points per line: the
// vertical bar when dy is not 0, else the horizontal one. True only when the bar's value changed
// (a bar already at its end, or an app that drops the write, did not scroll). Main thread.
bool scrollAX(Context &ctx, const platform::RunningApp &app, platform::Point at, int dy, int dx);
// The same on a segment worker (AppMessages.h), the write on the road of the step's check;
// none when that stopped the write (`stopped` then says why).
std::optional<bool> scrollAX(const AppLink &link, const platform::RunningApp &app,
                             platform::Point at, int dy, int dx, const ActCheck &check,
                             SentMessage *stopped = nullptr);

boost::asio::awaitable<ToolResult> bgScroll(Tools &tools, const Args &args,
                                            const BgHandoffs &handoffs);

} // namespace tarn::helper
