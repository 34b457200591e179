#pragma once

#include "helper/spine/ToolResult.h"
#include "platform/Geometry.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarn::helper {

class Context;
class Tools;

void registerScreenshotTool(Tools &tools);

// The "screenshot" tool: the main display or one app's window, scaled, with every password field
// blacked out, as a JPEG image item and the geometry text.
boost::asio::awaitable<ToolResult> screenshot(Tools &tools, const Args &args);

// The picture with every password field blacked out; none when a search did not finish in time
// (or the boxes could not be drawn): then no picture may leave the helper.
boost::asio::awaitable<std::optional<platform::Image>>
maskSecureFields(Context &ctx, platform::Image image, platform::Point origin, double scale,
                 std::optional<platform::RunningApp> only, std::optional<std::uint32_t> window);

// The bound on the picture's longer side: 1280 by default, kept within 320…2560.
int screenshotMaxWidth(const Args &args);

// Picture pixels per point for a captured area, at most 1.
double screenshotScale(const platform::Rect &area, int maxWidth);

// Fills, in opaque black, the box of each rectangle (screen points) in the picture, 2 pixels
// beyond every edge. False when the pixels do not form the picture they claim to.
bool blackOut(platform::Image &image, const std::vector<platform::Rect> &rects,
              platform::Point origin, double scale);

// Resamples to width × height, averaging the source pixels each target pixel covers.
std::optional<platform::Image> scaleImage(const platform::Image &image, int width, int height);
// The same; a picture already at the size is handed on without a copy.
std::optional<platform::Image> scaleImage(platform::Image &&image, int width, int height);

// Baseline JPEG of the picture at the given quality (1…100); none when encoding fails.
std::optional<std::vector<std::uint8_t>> encodeJPEG(const platform::Image &image, int quality);

// Standard Base64 with padding, no line breaks.
std::string base64(std::span<const std::uint8_t> bytes);

// The geometry text: {"height","origin":{"x","y"},"scale","width"}, compact with sorted keys.
std::string screenshotGeometry(int width, int height, platform::Point origin, double scale);

} // namespace tarn::helper
