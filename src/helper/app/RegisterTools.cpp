#include "helper/app/RegisterTools.h"

#include "helper/automation/Automation.h"
#include "helper/automation/ShellRoute.h"
#include "helper/operate/KeyTool.h"
#include "helper/operate/Typing.h"
#include "helper/reading/ListWindows.h"
#include "helper/reading/Locate.h"
#include "helper/reading/ReadUI.h"
#include "helper/reading/Screenshot.h"
#include "helper/spine/Tools.h"

namespace tarn::helper {

namespace {
// The acting tools that this build announces but does not serve yet: the pause refuses them, and
// a call that gets past it is answered as an unknown tool.
void registerPendingTools(Tools &tools) {
    auto &t = tools.table();
    t.add({.name = "click", .acting = true, .confirmable = true, .targetsLastApp = true});
    t.add({.name = "type", .acting = true, .confirmable = true, .targetsLastApp = true});
    t.add({.name = "key", .acting = true, .confirmable = true, .targetsLastApp = true});
    t.add({.name = "scroll", .acting = true, .targetsLastApp = true});
    t.add({.name = "drag", .acting = true, .targetsLastApp = true, .backgroundOnly = true});
    t.add({.name = "ui_action", .acting = true, .confirmable = true, .targetsLastApp = true});
    t.add({.name = "open_app", .acting = true});
    t.add({.name = "clipboard", .acting = true});
}
} // namespace

void registerAllTools(Tools &tools) {
    // One line per tool module.
    registerScreenshotTool(tools);
    registerListWindowsTools(tools);
    registerReadUITools(tools);
    registerLocateTools(tools);
    registerPendingTools(tools);
    // A built tool takes its announced entry's place, so the hello keeps the tools' order.
    registerTypeTool(tools);
    registerKeyTool(tools);
    registerAutomationTool(tools);
    registerShellTool(tools);
}

} // namespace tarn::helper
