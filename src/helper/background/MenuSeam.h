#pragma once

// Where the element engine reaches the menu-command press and the window-button search. A
// plain stand-in answers until the menu-command module installs the real ones.

#include "core/Execution.h"
#include "helper/presence/Foreground.h"
#include "helper/spine/Context.h"
#include "helper/spine/ToolResult.h"
#include "platform/Accessibility.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tarn::helper {

// The caller's last re-check right before each press: a text refuses the press.
using VerifyStep = std::function<boost::asio::awaitable<std::optional<std::string>>()>;

struct FoundButton {
    platform::Element el;
    core::TargetFingerprint fingerprint;
};

struct MenuSeam {
    std::function<boost::asio::awaitable<std::optional<FoundButton>>(
        Context &, std::int32_t, std::string, std::optional<std::string>)>
        windowButton;
    std::function<boost::asio::awaitable<ToolResult>(
        Context &, platform::Element, std::string, platform::RunningApp,
        std::optional<std::string>, std::optional<platform::Element>, VerifyStep,
        presence::Foreground::SpaceAnswer)>
        pressMenuCommand;
    MenuSeam();
};

// The context's seam. Main thread.
MenuSeam &menuSeam(Context &ctx);

} // namespace tarn::helper
