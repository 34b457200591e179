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
#include "helper/visible/VisibleSteps.h"

namespace tarn::helper {

void registerAllTools(Tools &tools) {
    // One line per tool's file; the hello's order comes from the entries, not from here.
    registerScreenshotTool(tools);
    registerListWindowsTools(tools);
    registerReadUITools(tools);
    registerLocateTools(tools);
    registerClickTool(tools);
    registerTypeTool(tools);
    registerKeyTool(tools);
    registerBackgroundKey(tools);
    registerScrollTool(tools);
    registerBackgroundPointerTools(tools);
    registerUiActionTool(tools);
    registerBackgroundUiAction(tools);
    registerOpenAppTool(tools);
    registerBackgroundOpenApp(tools);
    registerBackgroundType(tools);
    registerClipboardTool(tools);
    registerAutomationTool(tools);
    registerShellTool(tools);
    // locate's hint about an app without content comes from the relaunch family.
    installEmptyContentHint(tools.context());
    // Each call is shown to the running visible session.
    visible::installVisibleSessions(tools.context());
    // A confirmed visible key step runs in a visible session or briefly in front.
    keySeams(tools.context()).visibleFrames = visibleStepFrames(tools);
}

} // namespace tarn::helper
