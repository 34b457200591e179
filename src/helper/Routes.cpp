#include "helper/Routes.h"

#include "helper/Locate.h"
#include "helper/ReadUI.h"
#include "helper/Screenshot.h"
#include "helper/Tools.h"

namespace tarn::helper {

void registerAllTools(Tools& tools) {
    (void)tools;
    // One line per tool module, e.g. registerLocateTools(tools);
    registerLocateTools(tools);
    registerReadUITools(tools);
    registerScreenTools(tools);
}

} // namespace tarn::helper
