/*
 * Passes the caller's Tools object by reference through the registration functions of four modules
 * in turn and returns nothing.
 */
#include "helper/Routes.h"

#include "helper/Locate.h"
#include "helper/Operate/ShellRoute.h"
#include "helper/ReadUI.h"
#include "helper/Screenshot.h"
#include "helper/Tools.h"

namespace tarn::helper {

void registerAllTools(Tools &tools) {
    // One line per tool module.
    registerLocateTools(tools);
    registerReadUITools(tools);
    registerScreenTools(tools);
    registerShellTools(tools);
}

} // namespace tarn::helper
