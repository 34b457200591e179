/*
 * Adds the tools for clicking, scrolling, interface actions, opening apps and the clipboard to the
 * tool table. Nothing runs here: an entry only pairs a name and its flags with a foreground
 * handler, and the background handler stays empty in all of them.
 */
#include "helper/operate/ForegroundTools.h"

#include "helper/operate/Click.h"
#include "helper/operate/Clipboard.h"
#include "helper/operate/OpenApp.h"
#include "helper/operate/Scroll.h"
#include "helper/operate/UiAction.h"
#include "helper/spine/Tools.h"

namespace tarn::helper {

void registerForegroundTools(Tools &tools) {
    auto &t = tools.table();
    t.add({.name = "click",
           .acting = true,
           .confirmable = true,
           .targetsLastApp = true,
           .foreground = click,
           .background = {}});
    t.add({.name = "scroll",
           .acting = true,
           .targetsLastApp = true,
           .foreground = scroll,
           .background = {}});
    // Like click, this entry is marked confirmable; scroll, open_app and clipboard leave that flag
    // at its default.
    t.add({.name = "ui_action",
           .acting = true,
           .confirmable = true,
           .targetsLastApp = true,
           .foreground = uiAction,
           .background = {}});
    t.add({.name = "open_app", .acting = true, .foreground = openApp, .background = {}});
    t.add({.name = "clipboard",
           .acting = true,
           .foreground = [](Tools &, const Args &args) -> boost::asio::awaitable<ToolResult> {
               co_return clipboard(args);
           },
           .background = {}});
}

} // namespace tarn::helper
