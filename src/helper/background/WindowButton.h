#pragma once

// A button in the app's own front window that does what a menu item does, pressed instead of
// the item because many apps take a button press in the background where they refuse the menu
// item. The search is narrow on purpose: only for steps without an effect, only enabled buttons
// titled like the item, only in an ordinary window of the app, never inside a sheet or web area.

#include "core/Execution.h"
#include "platform/Accessibility.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tarn::helper {

class Context;

struct WindowButton {
    platform::Element el;
    core::TargetFingerprint fingerprint;
};

// The search's limits: elements looked at and seconds from its start.
inline constexpr int kWindowButtonNodes = 1500;
inline constexpr double kWindowButtonSeconds = 0.4;

// Main thread; the tree walk and the reads of the button found run on a segment worker
// (AppMessages.h), with the services they read handed to them. None whenever no safe replacement button is found.
boost::asio::awaitable<std::optional<WindowButton>>
windowButton(Context &ctx, std::int32_t pid, std::string titled, std::optional<std::string> effect);

} // namespace tarn::helper
