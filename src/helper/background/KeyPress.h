#pragma once

// Carrying out a background key press that the key tool accepted, approved and checked: the
// menu command that carries the shortcut, the key posted to the app's process while it stays
// behind, or the key with the app briefly in front. Decides whether the agent's remembered text
// field stays the target of later typing. Main thread.

#include "core/KeyNames.h"
#include "core/Keys.h"
#include "helper/background/MenuCommand.h"
#include "helper/presence/Foreground.h"
#include "helper/spine/Sessions.h"
#include "helper/spine/ToolResult.h"
#include "platform/Accessibility.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tarn::helper {

class Context;

struct KeyStep {
    std::string keys; // as the agent wrote it
    core::KeyPress key;
    core::KeyCombo combo;
    // The menu item that carries the shortcut, with its title.
    std::optional<std::pair<platform::Element, std::string>> item;
    std::optional<platform::Element> button;
    std::optional<std::string> effect;
    platform::RunningApp app;
    std::shared_ptr<Sessions::Run> run;
    VerifyStep verify;
    presence::Foreground::SpaceAnswer space;
    // The step's own check: the press goes out only while it holds.
    ActCheck check;
};

// The press and its result. The caller gives the user's focus back and runs the step's
// epilogue afterwards, on every way out.
boost::asio::awaitable<ToolResult> keyAction(Context &ctx, KeyStep step);

} // namespace tarn::helper
