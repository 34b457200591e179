#include "helper/app/RegisterTools.h"

#include "helper/automation/Automation.h"
#include "helper/automation/ShellRoute.h"
#include "helper/background/BgKey.h"
#include "helper/background/BgRoutes.h"
#include "helper/background/BgType.h"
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

void registerAllTools(Tools &tools) {
    // What the background tools hand to the step frame and to visible operation: one set for all.
    const BgHandoffs handoffs = standardHandoffs();
    // One line per tool's file; the hello's order comes from the entries, not from here.
    registerScreenshotTool(tools);
    registerListWindowsTools(tools);
    registerReadUITools(tools);
    registerLocateTools(tools);
    registerClickTool(tools);
    registerTypeTool(tools);
    registerKeyTool(tools);
    registerBackgroundKey(tools, handoffs);
    registerScrollTool(tools);
    registerBackgroundPointerTools(tools, handoffs);
    registerUiActionTool(tools);
    registerBackgroundUiAction(tools);
    registerOpenAppTool(tools);
    registerBackgroundOpenApp(tools);
    registerBackgroundType(tools, handoffs);
    registerClipboardTool(tools);
    registerAutomationTool(tools);
    registerShellTool(tools);
    // locate's hint about an app without content comes from the relaunch family.
    installEmptyContentHint(tools.context());
    // Each call is shown to the running visible session.
    visible::installVisibleSessions(tools.context());
}

} // namespace tarn::helper
