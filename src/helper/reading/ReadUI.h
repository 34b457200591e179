#pragma once

#include "helper/spine/ToolResult.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

namespace tarn::helper {

class Tools;

// The tool "read_ui": an app's accessibility tree as indented lines, windows then menu bar.
boost::asio::awaitable<ToolResult> readUI(Tools &tools, const Args &args);

// The limits after clamping ("max_depth" 1…30, default 12; "max_nodes" 10…2000, default 400).
struct ReadUILimits {
    int maxDepth = 12;
    int maxNodes = 400;
    static ReadUILimits from(const Args &args);
};

void registerReadUITools(Tools &tools);

} // namespace tarn::helper
