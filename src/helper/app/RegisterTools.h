#pragma once

namespace tarn::helper {

class Tools;

// Fills the tool table with every tool; each entry carries its own place in the hello.
void registerAllTools(Tools &tools);

} // namespace tarn::helper
