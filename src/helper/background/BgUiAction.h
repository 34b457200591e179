#pragma once

// "ui_action" in background mode, and the element behind a locate id: which element a call
// means (a locate id, the field to select text in, or an exact title), handed to the element
// engine, or the whole step handed to the ordinary tools when the app is operated visibly.

#include "helper/spine/Args.h"
#include "helper/spine/ToolResult.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace tarn::helper {

class Tools;

boost::asio::awaitable<ToolResult> bgUiAction(Tools &tools, const Args &args);

// The element behind a locate id; also the background click's road for a call with an "id".
boost::asio::awaitable<ToolResult> bgElement(Tools &tools, std::string id, Args args,
                                             std::optional<std::string> value);

// Routes background-mode ui_action calls here; the foreground route stays as registered.
void registerBackgroundUiAction(Tools &tools);

} // namespace tarn::helper
