#pragma once

#include "helper/spine/Args.h"
#include "helper/spine/ToolResult.h"

#include <boost/asio/awaitable.hpp>

namespace tarn::helper {

class Tools;

// "click" in the ordinary way: the real pointer moves to the point and clicks once or twice,
// like the user would; whatever lies there gets the click. The app is not brought forward.
boost::asio::awaitable<ToolResult> click(Tools &tools, const Args &args);

void registerClickTool(Tools &tools);

} // namespace tarn::helper
