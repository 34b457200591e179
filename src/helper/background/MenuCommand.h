#pragma once

// Menu commands carried out while the app stays behind: the menu item is pressed through
// accessibility without opening the menu. A window button of the same title is pressed instead
// when one was found; an item the app greys out or refuses in the background is pressed with
// the app briefly in front (after the user's pause, the front given back), where its keyboard
// shortcut stands in for a press that still fails. A press that times out has most likely run in
// a busy app: it ends the chain, so no command ever runs twice. Main thread.

#include "core/KeyNames.h"
#include "helper/presence/Foreground.h"
#include "helper/spine/ToolResult.h"
#include "platform/Accessibility.h"
#include "platform/Workspace.h"

#include "helper/operate/AppLink.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tarn::helper {

class Context;
class Tools;

// The caller's last re-check right before each press: a text refuses the press.
using VerifyStep = std::function<boost::asio::awaitable<std::optional<std::string>>()>;

// `combo` is the key combination as the agent wrote it when the press stands for a key;
// `button` a window button that does the same as the item; `space` the answer for an app that
// lies only on another Space; `check` the step's own check, on whose road the presses in the
// background go.
boost::asio::awaitable<ToolResult>
pressMenuCommand(Context &ctx, ActCheck check, platform::Element item, std::string title,
                 platform::RunningApp app, std::optional<std::string> combo,
                 std::optional<platform::Element> button, VerifyStep verify,
                 presence::Foreground::SpaceAnswer space = {});

// The press with the app in front: the item again, else its keyboard shortcut.
boost::asio::awaitable<ToolResult> pressMenuInFront(Context &ctx, platform::Element item,
                                                    std::string label, platform::RunningApp app);

// One key press posted to the process alone: down, 15 ms, up, both with the combination's flags
// and the helper's own-event marker (no separate modifier events).
boost::asio::awaitable<void> postKey(Context &ctx, core::KeyPress key, std::int32_t pid);
// The same on the step's road: the down goes out only while the step's check holds (and the up
// always follows its down).
boost::asio::awaitable<SentMessage> postKey(Context &ctx, core::KeyPress key, ActCheck check);

// The modifier flags of a menu item's "AXMenuItemCmdModifiers" (absent: ⌘ alone).
std::uint64_t menuShortcutFlags(std::optional<int> modifiers);

} // namespace tarn::helper
