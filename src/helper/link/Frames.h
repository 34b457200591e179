#pragma once

#include "core/Expected.h"
#include "helper/spine/Args.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::helper {

// Frames from the node nest at most this deep: the frame object is level 1, its "args" level 2.
inline constexpr std::size_t maxFrameDepth = maxArgsDepth + 1;

// What the top level of a frame tells even when the frame as a whole cannot be read: its kind,
// id and tool, each when it is a readable string there.
struct FrameHead {
    std::optional<std::string> kind;
    std::optional<std::string> id;
    std::optional<std::string> tool;
};

struct UnreadableFrame {
    FrameHead head;
    // Why, as a German clause ("er ist kein gültiges JSON").
    std::string why;
};

// Reads one text frame: nested at most maxFrameDepth levels, no lone UTF-16 surrogate escape,
// every number finite, valid JSON. Linear in the frame's size and without recursion.
core::Expected<nlohmann::json, UnreadableFrame> readFrame(std::string_view text);

// The German error text for a call whose frame could not be read.
std::string unreadableCallText(const UnreadableFrame &frame);

} // namespace tarn::helper
