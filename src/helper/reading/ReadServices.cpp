/*
 * Bundles the context's services for a reading job and asks the bundled control about a pause;
 * without one, nothing is paused.
 */
#include "helper/reading/ReadServices.h"

#include "helper/spine/Context.h"
#include "helper/spine/Control.h"

namespace tarn::helper {

ReadServices ReadServices::of(Context &ctx) {
    return {ctx.desktop().ax, &ctx.scheduler(), &ctx.control(), OffSpace::searcher(ctx)};
}

std::optional<std::string> ReadServices::pauseReason() const {
    return control ? control->pauseReason() : std::nullopt;
}

} // namespace tarn::helper
