#pragma once

#include "helper/spine/Args.h"
#include "helper/spine/ToolResult.h"

#include <boost/asio/awaitable.hpp>

namespace tarn::helper {

class Tools;

// "ui_action" in the ordinary way: an element of a running app, found by its title (and role),
// is pressed, or given the call's "value", through accessibility. The pointer stays where it
// is and the app stays where it is in the stacking order.
boost::asio::awaitable<ToolResult> uiAction(Tools &tools, const Args &args);

void registerUiActionTool(Tools &tools);

} // namespace tarn::helper
