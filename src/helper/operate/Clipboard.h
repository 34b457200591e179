#pragma once

#include "helper/spine/Args.h"
#include "helper/spine/ToolResult.h"

namespace tarn::helper {

class Context;

class Tools;

// "clipboard": "action" "write" puts "text" on the general pasteboard as plain text; anything
// else reads its plain text, never an item the copying app marked as concealed (a password).
ToolResult clipboard(Context &ctx, const Args &args);

void registerClipboardTool(Tools &tools);

} // namespace tarn::helper
