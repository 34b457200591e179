#include "helper/visible/InputPath.h"

#include "core/Keys.h"
#include "helper/spine/Apps.h"

namespace tarn::helper {

core::InputPath inputPath(Context &ctx, const platform::RunningApp &app, const Args &args,
                          bool visibleGranted) {
    // The Finder is explicit-only too, but its own rules keep it on the background route.
    const bool finder = app.bundleId == core::FinderRules::bundleId;
    return core::InputRules::path(argString(args, "_mode"), isExplicitOnly(ctx, app), finder,
                                  visibleGranted);
}

} // namespace tarn::helper
