#include "helper/Routes.h"

#include "helper/Tools.h"

namespace tarn::helper {

void registerAllTools(Tools& tools) {
    (void)tools;
    // One line per tool module, e.g. registerLocateTools(tools);
}

} // namespace tarn::helper
