#pragma once

// The helper's end gives the user back what it holds of his desktop: on SIGTERM, SIGINT and
// SIGHUP (logout, a process manager, a terminal closing) and on the helper's own exits, the
// agents' steps stop, a lent clipboard comes back at once, a front a step holds goes back and a
// visible session ends with its restoration; only then does the process end. Main thread.

#include "platform/Runtime.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace tarn::helper {

class Context;

// Stops the agents' steps and gives back the clipboard, a held front and a visible session.
boost::asio::awaitable<void> giveEverythingBack(Context &ctx);

class ProcessEnd {
public:
    // The pause that stops every step at its next look at the latch.
    static constexpr const char *pauseReason = "Helfer wird beendet";
    // The end never waits longer than this for the give-back.
    static constexpr double limit = 8.0;

    // `done` ends the process with its status, once, after the give-back or at the limit.
    ProcessEnd(Context &ctx, std::function<void(int status)> done);
    ProcessEnd(const ProcessEnd &) = delete;
    ProcessEnd &operator=(const ProcessEnd &) = delete;
    ~ProcessEnd();

    // From now on SIGTERM, SIGINT and SIGHUP begin the end with status 0; a later signal is
    // caught and changes nothing.
    void catchSignals();
    // Begins the end; only the first call counts. `beforeEnd` runs first (the connection stops
    // its heartbeat).
    void begin(int status);
    std::function<void()> beforeEnd;

    bool begun() const { return begun_; }

private:
    void awaitSignal();
    void finish();

    Context &ctx_;
    // Kept apart from the context, which may end before this object does.
    platform::Scheduler &scheduler_;
    std::function<void(int)> done_;
    boost::asio::signal_set signals_;
    bool begun_ = false;
    bool finished_ = false;
    int status_ = 0;
    std::uint64_t limitTimer_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tarn::helper
