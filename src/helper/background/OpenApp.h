#pragma once

// "open_app" in background mode: the app becomes available to the agent without taking the
// front from the user. A running app stays where it is, or, when it shows no content to
// accessibility, is relaunched with accessibility switched on; an app that is not running is
// started without being activated.

#include "helper/spine/Args.h"
#include "helper/spine/ToolResult.h"

#include <boost/asio/awaitable.hpp>

namespace tarn::helper {

class Tools;

boost::asio::awaitable<ToolResult> bgOpenApp(Tools &tools, const Args &args);

// Routes background-mode open_app calls here; the foreground route stays as registered.
void registerBackgroundOpenApp(Tools &tools);

} // namespace tarn::helper
