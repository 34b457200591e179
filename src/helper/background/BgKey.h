#pragma once

// "key" in background mode: one key combination pressed in an app that is not in front,
// without moving the user's pointer or taking the front. System shortcuts, bare typing, delete
// keys outside a clicked text field and developer-tools keys are refused; a combination that
// belongs to a menu item runs that menu command; sending and deleting wait for the user's card,
// whose signature binds the key, the menu command, the window, the field and the selection.

#include "helper/spine/Args.h"
#include "helper/spine/Sessions.h"
#include "helper/spine/ToolResult.h"
#include "helper/visible/VisibleCard.h"
#include "platform/Accessibility.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tarn::helper {

class Context;
class Tools;

// What the key tool takes from neighbouring pieces: the field restore of background typing and
// the selection summary of delete cards (both the real ones unless a test replaces them), and
// the frames of a confirmed visible step, installed at start-up (until then no visible step).
struct KeySeams {
    KeySeams();
    struct Restored {
        std::optional<std::string> error;
        // Gives the user's focus in the app back after the step; empty when nothing to give.
        std::function<boost::asio::awaitable<void>()> undo;
    };
    std::function<boost::asio::awaitable<Restored>(Context &, Sessions::Run &, std::int32_t,
                                                   const platform::Element &,
                                                   const platform::RunningApp &)>
        restoreField;
    std::function<boost::asio::awaitable<std::optional<std::string>>(Context &, std::int32_t,
                                                                     std::string)>
        selectionSummary;
    VisibleStepFrames visibleFrames;
};

KeySeams &keySeams(Context &ctx);

boost::asio::awaitable<ToolResult> bgKey(Tools &tools, const Args &args);

// Routes background-mode key calls here; the foreground route stays as registered.
void registerBackgroundKey(Tools &tools);

} // namespace tarn::helper
