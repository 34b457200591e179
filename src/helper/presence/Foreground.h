#pragma once

// Taking the front from the user and giving it back: the quiet gate before a step the user
// would feel, one step with its app briefly in front, and handing the front back afterwards.
// Main thread; every wait suspends the calling task on the scheduler's clock.

#include "helper/spine/ToolResult.h"
#include "platform/Platform.h"
#include "platform/Runtime.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>

namespace tarn::helper {
class Context;
}

namespace tarn::helper::presence {

struct Foreground {
    using App = platform::RunningApp;
    // The caller's answer for an app that lies only on another Space (usually a card).
    using SpaceAnswer = std::function<std::optional<ToolResult>()>;
    using Body = std::function<boost::asio::awaitable<ToolResult>()>;

    // Waits until the user paused 2 s (no key, no click), at most 120 s, and never while `app`
    // lies only on another Space. None: go on; a text: the refusal for the agent.
    static boost::asio::awaitable<std::optional<std::string>>
    waitQuiet(Context &ctx, std::string what, std::optional<App> app);

    // Makes `previous` the active app again while `app` still holds the front; true when
    // `previous` is active at the end. The caller asks for `previous` only when it is the app
    // the user chose last; before a request after the first `userChose` is asked again: once he
    // switched himself meanwhile, his switch stands and nothing more is asked for. `asked` is
    // told right before each request.
    static boost::asio::awaitable<bool> giveBack(Context &ctx, App previous, App app,
                                                 std::function<bool()> userChose = {},
                                                 std::function<void()> asked = {});

    // Raises the user's window once when a window of `app` lies over it while the user's app is
    // still active and no stop or pause latched. The user's app is asked on the app-message
    // workers, so it never holds the main loop.
    static boost::asio::awaitable<void> keepOnTop(Context &ctx, App previous, App app);

    // Runs `body` with `app` in front and gives the front back afterwards, with a note for the
    // agent when the app had to be brought forward.
    static boost::asio::awaitable<ToolResult> brief(Context &ctx, App app, std::string what,
                                                    SpaceAnswer space, Body body);

    // Activates `app` and waits until it is in front, giving up when `stop` says so.
    static boost::asio::awaitable<bool> bringForward(platform::Scheduler &scheduler,
                                                     platform::Workspace *workspace, App app,
                                                     std::function<bool()> stop);
};

} // namespace tarn::helper::presence
