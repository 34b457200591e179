#pragma once

// "key" in background mode: one key combination pressed in an app that is not in front,
// without moving the user's pointer or taking the front. System shortcuts, bare typing, delete
// keys outside a clicked text field and developer-tools keys are refused; a combination that
// belongs to a menu item runs that menu command; sending and deleting wait for the user's card,
// whose signature binds the key, the menu command, the window, the field and the selection.

#include "helper/background/Handoffs.h"
#include "helper/spine/Args.h"
#include "helper/spine/ToolResult.h"

#include <boost/asio/awaitable.hpp>

namespace tarn::helper {

class Tools;

// Of the hand-overs, the key tool takes the field restore, the selection summary of a delete,
// a confirmed visible step and the answer for an app without accessibility content.
boost::asio::awaitable<ToolResult> bgKey(Tools &tools, const Args &args,
                                         const BgHandoffs &handoffs);

// Routes background-mode key calls here; the foreground route stays as registered.
void registerBackgroundKey(Tools &tools, const BgHandoffs &handoffs);

} // namespace tarn::helper
