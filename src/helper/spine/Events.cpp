#include "helper/spine/Events.h"

#include "helper/spine/Env.h"

#include <mutex>

namespace tarn::helper {

namespace {
std::mutex sourceLock;
bool made = false;
std::optional<platform::EventSource> src;
} // namespace

const platform::EventSource *Events::source() {
    std::lock_guard lock(sourceLock);
    if (!made) {
        made = true;
        if (auto *ev = desktop().events) src = ev->createSource(helperEventMarker);
    }
    return src ? &*src : nullptr;
}

void Events::reset() {
    std::lock_guard lock(sourceLock);
    made = false;
    src.reset();
}

} // namespace tarn::helper
