#pragma once

#include "platform/Platform.h"

namespace tarn::helper {

// The desktop services of this process: set once at start-up, or by a test before it builds
// the helper's objects. Every reader and tool reaches the desktop through it.
platform::Platform &desktop();
void setDesktop(const platform::Platform &p);

} // namespace tarn::helper
