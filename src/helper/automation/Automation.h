#pragma once

#include "core/script/AppleScriptGuard.h"
#include "core/script/AppleScriptTargets.h"
#include "helper/automation/Runners.h"
#include "helper/spine/ToolResult.h"
#include "platform/Items.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tarn::helper {

class Tools;

// What the automation tool needs of the helper around it.
struct AutomationContext {
    ProcessRunners &runners;
    platform::Workspace &workspace;
    platform::Items &items;
    std::string home;          // the home folder as the system reports it, unresolved
    std::string temporary;     // the user's temporary folder
    std::string startupVolume; // the name of the volume at "/"; empty when it cannot be read
    std::string tokenFiles;    // TARN_HELPER_TOKEN_FILE as the helper got it
    std::string nodeDir;       // TARN_NODE_DIR as the helper got it
    double timeout = 120;
};

// A shortcut by name, or a script after the guard and the run-time checks; the front-app
// watch of "_keepFront" is the caller's.
boost::asio::awaitable<ToolResult> runAutomation(const Args &args, AutomationContext &ctx);

// The checks of where the addressed apps lie and which paths the script writes, reads and
// opens; a refusal, or nothing when the script may run.
std::optional<ToolResult> automationRuntimeProblem(const core::ASFindings &findings,
                                                   const std::vector<std::string> &allowedApps,
                                                   const std::vector<std::string> &allowedDirs,
                                                   AutomationContext &ctx);

// The facts of what a path names once links (and aliases, where the system has them) are
// followed to the end.
core::OpenedItem openedItem(const std::string &path, platform::Items &items,
                            platform::Workspace &workspace);

// Adds "automation", with runners that live as long as the helper's context.
void registerAutomationTool(Tools &tools);

} // namespace tarn::helper
