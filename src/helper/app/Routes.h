#pragma once

namespace tarn::helper {

class Tools;

// Fills the routing table with every tool this build serves. Each tool module adds its own
// registration function here.
void registerAllTools(Tools &tools);

} // namespace tarn::helper
