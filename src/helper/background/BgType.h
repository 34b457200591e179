#pragma once

// "type" in background mode: the text goes into the field the agent's run clicked last in that
// app, without taking the user's front app, pointer or focus. The field must still be there,
// be no password field, still show what it showed when the caret was marked, and the agent's
// caret must be restorable without moving the user's own. Main thread.

#include "helper/spine/Args.h"
#include "helper/spine/ToolResult.h"
#include "helper/visible/VisibleAction.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>

namespace tarn::helper {

class Tools;

// What visible operation answers for a background type step: the step confirmed through a
// "visible" card, and the answer for an app without accessibility content. An empty function
// has no answer.
struct TypeVisibleAnswers {
    using Answer = std::function<boost::asio::awaitable<std::optional<ToolResult>>(
        Tools &, platform::RunningApp, Args, VisibleAction)>;
    Answer confirmed;
    Answer noContent;
};

boost::asio::awaitable<ToolResult> bgType(Tools &tools, const Args &args,
                                          const TypeVisibleAnswers &visible);

// Routes background-mode type calls here; the foreground route stays as registered.
void registerBackgroundType(Tools &tools);

} // namespace tarn::helper
