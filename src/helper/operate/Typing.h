#pragma once

// The "type" tool in the ordinary mode: types a text into the focused field of the target app
// as Unicode key events, never into a password field, after the cards for terminal text and
// for text that can send a message.

#include "helper/spine/Args.h"
#include "helper/spine/ToolResult.h"

#include <boost/asio/awaitable.hpp>

namespace tarn::helper {

class Tools;

boost::asio::awaitable<ToolResult> typeText(Tools &tools, const Args &args);

void registerTypeTool(Tools &tools);

} // namespace tarn::helper
