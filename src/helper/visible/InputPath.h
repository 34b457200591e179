#pragma once

#include "core/InputRules.h"
#include "helper/spine/CallArgs.h"
#include "platform/Workspace.h"

namespace tarn::helper {

class Context;

// How a background-mode step reaches the app: `legacy` for a call that is not a background call,
// `visible` for an explicit-only app other than the Finder or with a visible grant, else
// `background`. Main thread; no side effects.
core::InputPath inputPath(Context &ctx, const platform::RunningApp &app, const CallArgs &call,
                          bool visibleGranted);

} // namespace tarn::helper
