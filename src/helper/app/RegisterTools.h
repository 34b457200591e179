#pragma once

namespace tarn::helper {

class Tools;

// Fills the tool table with every tool, in the order the hello announces them.
void registerAllTools(Tools &tools);

} // namespace tarn::helper
