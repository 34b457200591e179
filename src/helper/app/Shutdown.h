#pragma once

// The helper's end gives the user back what it holds of his desktop: on SIGTERM, SIGINT and
// SIGHUP (logout, a process manager, a terminal closing) and on the helper's own exits, the
// agents' steps stop, a lent clipboard comes back at once, a front a step holds goes back and a
// visible session ends with its restoration; only then does the process end. Main thread.

#include "helper/link/Connection.h"
#include "platform/Runtime.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace tarn::helper {

class Context;
class Tools;

// Stops the agents' steps (and what they started) and gives back the clipboard, a held front
// and a visible session.
boost::asio::awaitable<void> giveEverythingBack(Context &ctx);

// Ends what the running helper owns, once its loop has stopped, in the reverse of its use: the
// connection; the work on the pools (its answers then wait in the loop); what still waits in the
// loop or on a timer (a step that never came back: its frame ends here, while the tools it uses
// live); the tools; the pools. The desktop and the loop may go after this.
void endInOrder(platform::MainLoop &loop, std::shared_ptr<NodeConnection> &connection,
                std::unique_ptr<Tools> &tools);

class ProcessEnd {
public:
    // The pause that stops every step at its next look at the latch.
    static constexpr const char *pauseReason = "Helfer wird beendet";
    // The end never waits longer than this for the give-back and the calls under way.
    static constexpr double limit = 8.0;
    // How long the answers of the last calls may take to be written.
    static constexpr double answerLimit = 0.5;

    // `done` ends the process with its status, once, after the give-back or at the limit.
    ProcessEnd(Context &ctx, std::function<void(int status)> done);
    ProcessEnd(const ProcessEnd &) = delete;
    ProcessEnd &operator=(const ProcessEnd &) = delete;
    ~ProcessEnd();

    // From now on SIGTERM, SIGINT and SIGHUP begin the end with status 0; a later signal is
    // caught and changes nothing.
    void catchSignals();
    // The connection whose calls the end waits for: it stops its heartbeat when the end begins,
    // and once everything is given back and its calls have answered (or at the limit) it answers
    // those still running with the end's pause text; the process ends when that is written.
    void serve(std::weak_ptr<NodeConnection> connection) { connection_ = std::move(connection); }
    // Begins the end; only the first call counts.
    void begin(int status);

    bool begun() const { return begun_; }

private:
    void awaitSignal();
    void givenBack();
    void finish();

    Context &ctx_;
    // Kept apart from the context, which may end before this object does.
    platform::Scheduler &scheduler_;
    std::function<void(int)> done_;
    std::weak_ptr<NodeConnection> connection_;
    boost::asio::signal_set signals_;
    bool begun_ = false;
    bool givenBack_ = false;
    bool finished_ = false;
    int status_ = 0;
    std::uint64_t limitTimer_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tarn::helper
