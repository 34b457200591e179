/*
 * Registers the tools of four modules by giving each registration function the same Tools
 * reference, one after the other, without returning anything.
 */
#include "helper/app/Routes.h"

#include "helper/reading/Locate.h"
#include "helper/automation/ShellRoute.h"
#include "helper/reading/ReadUI.h"
#include "helper/reading/Screenshot.h"
#include "helper/spine/Tools.h"

namespace tarn::helper {

void registerAllTools(Tools &tools) {
    // One line per tool module.
    registerLocateTools(tools);
    registerReadUITools(tools);
    registerScreenTools(tools);
    registerShellTools(tools);
}

} // namespace tarn::helper
