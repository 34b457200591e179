#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tarn::helper {

// One call per key (agent name) at a time; other callers of the key queue in arrival order.
// Main thread only: `enter` suspends the calling coroutine, never the thread.
class TurnTaker final {
public:
    explicit TurnTaker(boost::asio::io_context &main);
    TurnTaker(const TurnTaker &) = delete;
    TurnTaker &operator=(const TurnTaker &) = delete;

    // Completes once the caller holds the key's turn. No time-out, no cancellation: a waiter
    // stays queued until a holder of its key leaves.
    boost::asio::awaitable<void> enter(std::string key);
    // Gives the turn back: straight to the key's first waiter (the key stays busy, so a caller
    // entering before that waiter resumes queues behind it), or frees the key.
    void leave(const std::string &key);
    bool isBusy(const std::string &key) const { return busy_.contains(key); }

private:
    boost::asio::awaitable<void> waitTurn(const std::string &key);

    boost::asio::io_context &main_;
    std::unordered_set<std::string> busy_;
    // Only non-empty queues are kept; a key in here is always busy.
    std::unordered_map<std::string, std::deque<boost::asio::any_completion_handler<void()>>>
        waiting_;
};

} // namespace tarn::helper
