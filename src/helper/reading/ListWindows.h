#pragma once

#include "helper/spine/ToolResult.h"
#include "platform/Workspace.h"

#include <optional>
#include <string>

namespace tarn::helper {

class Tools;

// "list_windows": the regular running apps, which is in front or hidden, and their visible
// windows, as JSON with sorted keys. Never an error. Main thread.
ToolResult listWindows(Tools &tools);

// "installed_apps": the app bundles of the application folders with their icons, whether they
// run and whether they are blocked; one answer serves for 300 s. Never an error. Main thread.
ToolResult installedApps(Tools &tools);

// The icon of an app bundle as a 32 × 32 PNG data URL; none when it cannot be rendered.
std::optional<std::string> iconPNG(platform::Workspace *ws, const std::string &bundlePath);

void registerListWindowsTools(Tools &tools);

} // namespace tarn::helper
