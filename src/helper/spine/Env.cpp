/*
 * Keeps the process's desktop services in one function-local static, which setDesktop() overwrites
 * in place.
 */
#include "helper/spine/Env.h"

namespace tarn::helper {

namespace {
platform::Platform &slot() {
    static platform::Platform p;
    return p;
}
} // namespace

platform::Platform &desktop() {
    return slot();
}
void setDesktop(const platform::Platform &p) {
    slot() = p;
}

} // namespace tarn::helper
