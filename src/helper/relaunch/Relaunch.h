#pragma once

// Quitting an app politely and starting it again in the background with accessibility switched
// on, and open_app's road for apps without content. Never a forced quit: an app that does not
// go is left running as it was. Main thread.

#include "core/RelaunchPolicy.h"
#include "helper/relaunch/Decision.h"
#include "helper/spine/CallArgs.h"
#include "helper/spine/Context.h"
#include "helper/spine/ToolResult.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tarn::helper {

class Tools;

// The code of a bundle on disk as it was before its app was quit, by "pid-launchdate". Kept
// 900 s at most. Main thread.
struct QuitSnapshots {
    static constexpr double life = 900;
    struct Entry {
        std::string path;
        std::optional<core::CodeIdentity> identity;
        double at = 0;
    };
    std::map<std::string, Entry> entries;
    void purge(double now);
};

// After the quit: whether the bundle may start again, its code now (`after`) against its code
// before the quit. A comparison that cannot be made passes only after the user's card.
bool startsAfterQuit(const std::optional<core::CodeIdentity> &before,
                     const std::optional<core::CodeIdentity> &after, bool confirmed);

// Starts the bundle in the background with the accessibility switch and waits up to 10 s for
// its content; restores a hidden or minimized state. `oldPid` -1: nothing was quit.
boost::asio::awaitable<ToolResult> launchAccessible(Tools &tools, std::string bundlePath,
                                                    std::string name, CallArgs call, bool hidden,
                                                    bool minimized, std::int32_t oldPid,
                                                    std::string note);

// The relaunch of a running app without content, silent (`confirmed` false) or after a card.
// `agreed`: the bundle as the confirmed relaunch card showed it; one that changed since is not
// quit.
boost::asio::awaitable<ToolResult>
relaunch(Tools &tools, platform::RunningApp app, CallArgs call, bool confirmed, bool afterWaiting,
         std::optional<RelaunchCardBundles::Entry> agreed = std::nullopt);

// open_app in background mode for a running app: absent only when nothing is to be done.
boost::asio::awaitable<std::optional<ToolResult>>
accessibleRelaunch(Tools &tools, platform::RunningApp app, CallArgs call);
// open_app in background mode for an app that is not running: absent when an ordinary launch
// is right.
boost::asio::awaitable<std::optional<ToolResult>>
launchWithSwitchIfNeeded(Tools &tools, std::string bundlePath, std::string name, CallArgs call);

} // namespace tarn::helper
