#pragma once

// What a step is about to operate: its point, the app and element there, the app a keyboard
// step goes to, the focused element, and an element's label. Main thread; no state; every
// failed read is an absent value the caller answers.

#include "helper/operate/AppLink.h"
#include "helper/spine/AX.h"
#include "helper/spine/Args.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace tarn::helper {

class Context;

// The role (or subrole) of a password field.
inline constexpr std::string_view kSecureField = "AXSecureTextField";

// The call's "x" and "y" (numbers; true and false count as 1 and 0), clamped to ±100000.
std::optional<platform::Point> point(const Args &args);

struct AppAt {
    std::optional<platform::RunningApp> app;
    std::optional<Element> element;
};
// The element the system-wide hit test finds at the point, and its app: through a segment
// worker's services (any thread), and on a segment worker (not a coroutine: the job is handed
// over as it is made).
AppAt appAt(const AppLink &link, platform::Point at);
boost::asio::awaitable<AppAt> appAtOffMain(Context &ctx, platform::Point at);

// A named app ("app"; no fallback when it is not running), else the app last acted on while
// it runs, else the front app.
std::optional<platform::RunningApp> targetApp(Context &ctx, const Args &args);

// The app's focused element. Any thread, through the reader given.
std::optional<Element> focused(const AXWith &read, const platform::RunningApp &app);
// Whether the focused element is a password field (by role or by subrole).
bool focusedIsSecure(const AXWith &read, const platform::RunningApp &app);

// How cards, refusals and results name an element.
struct Label {
    std::string role;
    // "AXTitle", "AXDescription" and "AXHelp", those that are not empty, joined by blanks.
    std::string title;
    friend bool operator==(const Label &, const Label &) = default;
};
// The element's label, else its parent's, else its grandparent's; an untitled button keeps
// its own empty title.
Label label(const AXWith &read, const Element &el);

} // namespace tarn::helper
