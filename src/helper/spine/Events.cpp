#include "helper/spine/Events.h"

#include "helper/spine/Context.h"

#include <mutex>

namespace tarn::helper {

namespace {
// Made on first use and kept with the context.
struct SourceSlot {
    std::mutex lock;
    bool made = false;
    std::optional<platform::EventSource> source;
};
} // namespace

const platform::EventSource *Events::source(Context &ctx) {
    auto &slot = ctx.store<SourceSlot>();
    std::lock_guard lock(slot.lock);
    if (!slot.made) {
        slot.made = true;
        if (auto *ev = ctx.desktop().events) slot.source = ev->createSource(helperEventMarker);
    }
    return slot.source ? &*slot.source : nullptr;
}

} // namespace tarn::helper
