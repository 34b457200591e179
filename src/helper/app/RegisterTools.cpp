#include "helper/app/RegisterTools.h"

#include "helper/automation/Automation.h"
#include "helper/automation/ShellRoute.h"
#include "helper/background/BgUiAction.h"
#include "helper/background/OpenApp.h"
#include "helper/operate/Click.h"
#include "helper/operate/Clipboard.h"
#include "helper/operate/KeyTool.h"
#include "helper/operate/OpenApp.h"
#include "helper/operate/Scroll.h"
#include "helper/operate/Typing.h"
#include "helper/operate/UiAction.h"
#include "helper/reading/ListWindows.h"
#include "helper/reading/Locate.h"
#include "helper/reading/ReadUI.h"
#include "helper/reading/Screenshot.h"
#include "helper/relaunch/Decision.h"
#include "helper/spine/Tools.h"
#include "helper/visible/VisibleSessions.h"

namespace tarn::helper {

namespace {
// The acting tools that this build announces but does not serve yet: the pause refuses them, and
// a call that gets past it is answered as an unknown tool.
void registerPendingTools(Tools &tools) {
    auto &t = tools.table();
    t.add({.name = "drag",
           .acting = true,
           .helloPlace = 9,
           .targetsLastApp = true,
           .foregroundRefusal = "Ziehen geht nur mit einem Tarnd, das im Hintergrund bedient."});
}
} // namespace

void registerAllTools(Tools &tools) {
    // One line per tool's file; the hello's order comes from the entries, not from here.
    registerScreenshotTool(tools);
    registerListWindowsTools(tools);
    registerReadUITools(tools);
    registerLocateTools(tools);
    registerPendingTools(tools);
    registerClickTool(tools);
    registerTypeTool(tools);
    registerKeyTool(tools);
    registerScrollTool(tools);
    registerUiActionTool(tools);
    registerBackgroundUiAction(tools);
    registerOpenAppTool(tools);
    registerBackgroundOpenApp(tools);
    registerClipboardTool(tools);
    registerAutomationTool(tools);
    registerShellTool(tools);
    // locate's hint about an app without content comes from the relaunch family.
    installEmptyContentHint(tools.context());
    // Each call is shown to the running visible session.
    visible::installVisibleSessions(tools.context());
}

} // namespace tarn::helper
