#pragma once

namespace tarn::helper {

class Tools;

// Fills the tool table with click, scroll, clipboard, ui_action and open_app in their ordinary
// (foreground) form.
void registerForegroundTools(Tools &tools);

} // namespace tarn::helper
