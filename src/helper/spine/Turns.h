#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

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
    // Takes the key's turn at once when nobody holds it; false when the caller must enter().
    bool tryEnter(const std::string &key);
    // Gives the turn back: straight to the key's first waiter (the key stays busy, so a caller
    // entering before that waiter resumes queues behind it), or frees the key.
    void leave(const std::string &key);
    bool isBusy(const std::string &key) const { return held_.contains(key); }
    // The number of the turn the key's holder has now, 0 when nobody holds it. Every turn handed
    // out gets a number of its own, so it names one call of the key.
    std::uint64_t turnOf(const std::string &key) const {
        auto it = held_.find(key);
        return it == held_.end() ? 0 : it->second;
    }

private:
    boost::asio::awaitable<void> waitTurn(const std::string &key);

    boost::asio::io_context &main_;
    // The busy keys with the numbers of their current turns.
    std::unordered_map<std::string, std::uint64_t> held_;
    // The entry of the key freed last, kept for the next key to take: most calls free their
    // agent's key and take it again, so no entry is made and unmade per call. One at most.
    std::unordered_map<std::string, std::uint64_t>::node_type spare_;
    std::uint64_t lastTurn_ = 0;
    // Only non-empty queues are kept; a key in here is always busy.
    std::unordered_map<std::string, std::deque<boost::asio::any_completion_handler<void()>>>
        waiting_;
};

} // namespace tarn::helper
