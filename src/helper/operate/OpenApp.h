#pragma once

#include "core/Expected.h"
#include "helper/spine/Args.h"
#include "helper/spine/ToolResult.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tarn::helper {

class Tools;

// "open_app" in the ordinary way: a running app within the agent's app list comes to the
// front, an installed one is started.
boost::asio::awaitable<ToolResult> openApp(Tools &tools, const Args &args);

// The bundle path of an installed app that the agent may start, found by its whole file or display
// name in the application folders; else the refusal. `allowed` is the lower-cased app list.
core::Expected<std::string, ToolResult> installedApp(const std::string &name,
                                                     const std::vector<std::string> &allowed);

void registerOpenAppTool(Tools &tools);

} // namespace tarn::helper
