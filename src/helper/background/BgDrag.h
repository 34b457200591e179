#pragma once

// "drag" in background mode: a drag needs the real pointer, so it is done only visibly, inside
// a visible session the user approved, in an app that shows no content to accessibility. Every
// other case is refused with what to use instead.

#include "helper/background/Handoffs.h"
#include "helper/spine/Args.h"
#include "helper/spine/ToolResult.h"

#include <boost/asio/awaitable.hpp>

namespace tarn::helper {

class Tools;

boost::asio::awaitable<ToolResult> bgDrag(Tools &tools, const Args &args,
                                          const BgHandoffs &handoffs);

} // namespace tarn::helper
