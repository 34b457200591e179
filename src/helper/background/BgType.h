#pragma once

// "type" in background mode: the text goes into the field the agent's run clicked last in that
// app, without taking the user's front app, pointer or focus. The field must still be there,
// be no password field, still show what it showed when the caret was marked, and the agent's
// caret must be restorable without moving the user's own. Main thread.

#include "helper/background/Handoffs.h"
#include "helper/spine/Args.h"
#include "helper/spine/ToolResult.h"

#include <boost/asio/awaitable.hpp>

namespace tarn::helper {

class Tools;

// Of the hand-overs, typing takes the field restore, and asks visible operation for a confirmed
// visible step and for the answer for an app without accessibility content.
boost::asio::awaitable<ToolResult> bgType(Tools &tools, const Args &args,
                                          const BgHandoffs &handoffs);

// Routes background-mode type calls here; the foreground route stays as registered.
void registerBackgroundType(Tools &tools, const BgHandoffs &handoffs);

} // namespace tarn::helper
