#pragma once

namespace tarn::helper {

class Tools;

// Adds "shell": commands in the generated sandbox profile, with runners that live as long as
// the helper's context.
void registerShellTool(Tools &tools);

} // namespace tarn::helper
