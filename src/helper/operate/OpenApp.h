#pragma once

#include "core/AppGate.h"
#include "core/Expected.h"
#include "helper/spine/Args.h"
#include "helper/spine/ToolResult.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn::helper {

class Context;
class Tools;

// What a start of an app came to: the running app, or the desktop's error.
struct AppLaunch {
    std::optional<platform::RunningApp> app;
    std::optional<std::string> error;
};

// Starts the app at `path` and resumes, as its own step on the main loop, when the desktop
// answers; the answer lands in `box`. Call it as a statement of its own: an initiation lambda
// inside a co_await expression is destroyed twice by gcc 12 once its captures outgrow the frame.
boost::asio::awaitable<void> openApplication(Context &ctx, const std::string &path,
                                             const platform::OpenConfiguration &config,
                                             std::shared_ptr<AppLaunch> box);

// "open_app" in the ordinary way: a running app within the agent's app list comes to the
// front, an installed one is started.
boost::asio::awaitable<ToolResult> openApp(Tools &tools, const Args &args);

// The bundle path of an installed app that the agent may start, found by its whole file or display
// name in the application folders; else the refusal. `allowed` is the agent's app list.
core::Expected<std::string, ToolResult> installedApp(Context &ctx, const std::string &name,
                                                     const core::AppList &allowed);

void registerOpenAppTool(Tools &tools);

} // namespace tarn::helper
