#pragma once

// The "key" tool in the ordinary mode: presses one key combination in the target app, after the
// terminal, Finder, system-shortcut and developer-tools rules and, for a key that can send or
// delete, an approval card.

#include "helper/spine/Args.h"
#include "helper/spine/ToolResult.h"

#include <boost/asio/awaitable.hpp>

namespace tarn::helper {

class Tools;

boost::asio::awaitable<ToolResult> key(Tools &tools, const Args &args);

void registerKeyTool(Tools &tools);

} // namespace tarn::helper
