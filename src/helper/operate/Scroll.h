#pragma once

#include "helper/spine/Args.h"
#include "helper/spine/ToolResult.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>

namespace tarn::helper {

class Tools;

// "scroll" in the ordinary way: the real pointer moves to the point and the wheel turns there
// once, by "dy" and "dx" lines.
boost::asio::awaitable<ToolResult> scroll(Tools &tools, const Args &args);

// A scroll amount in lines: a number cut toward zero and held within ±1000; 0 otherwise.
std::int32_t scrollLines(const Args &args, const char *key);

void registerScrollTool(Tools &tools);

} // namespace tarn::helper
