#pragma once

// "click" in background mode: a click into an app that is not in front, without moving the
// user's pointer or taking the front or the user's focus. A text field at the point takes the
// focus (and is remembered for typing), a control is pressed, a row is selected, and where none
// of that works in an app that takes synthetic events, mouse events go to its process alone.

#include "helper/background/Handoffs.h"
#include "helper/spine/Args.h"
#include "helper/spine/ToolResult.h"

#include <boost/asio/awaitable.hpp>

namespace tarn::helper {

class Tools;

boost::asio::awaitable<ToolResult> bgClick(Tools &tools, const Args &args,
                                           const BgHandoffs &handoffs);

} // namespace tarn::helper
