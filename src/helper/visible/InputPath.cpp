#include "helper/visible/InputPath.h"

#include "core/Keys.h"
#include "helper/spine/Apps.h"

namespace tarn::helper {

core::InputPath inputPath(Context &ctx, const platform::RunningApp &app, const CallArgs &call,
                          bool visibleGranted) {
    // The Finder is explicit-only too, but its own rules keep it on the background route.
    const bool finder = app.bundleId == core::FinderRules::bundleId;
    const std::optional<std::string> mode =
        call.background ? std::optional<std::string>("background") : std::nullopt;
    return core::InputRules::path(mode, isExplicitOnly(ctx, app), finder, visibleGranted);
}

} // namespace tarn::helper
