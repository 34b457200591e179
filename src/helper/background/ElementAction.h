#pragma once

// The element action engine of background mode: one accessibility element of an app that is
// not in front is pressed, given a value, has text selected in it, is focused, has its table
// row selected, or has its menu command run, without moving the user's pointer, focus or front
// app. First the decision (refusals, cards, lease, cursor, the user's pause), then the action
// with its last re-check, inside the step frame. Main thread.

#include "core/Execution.h"
#include "helper/presence/Foreground.h"
#include "helper/spine/AX.h"
#include "helper/spine/Args.h"
#include "helper/spine/CallArgs.h"
#include "helper/spine/ToolResult.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>

namespace tarn::helper {

class Context;
class Tools;

// `given` is the title the caller found the element by ("" when not found by a title).
boost::asio::awaitable<ToolResult> performElement(Tools &tools, Element el,
                                                  platform::RunningApp app, Args args,
                                                  CallArgs call, std::optional<std::string> value,
                                                  std::string given);

// "select" as the text to select: only a non-empty string counts.
std::optional<std::string> selectText(const Args &args);

// cut(text, n): line feeds as blanks; over n + 1 characters, its first n and "…".
std::string cutText(std::string_view text, std::size_t n);

} // namespace tarn::helper
