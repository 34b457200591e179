#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarn::core {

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

// Calls in flight and approval cards shown for one agent run. Times are seconds on one clock.
class CardHoldTracker {
public:
    CardHoldTracker() = default;
    friend bool operator==(const CardHoldTracker &, const CardHoldTracker &) = default;

    std::int64_t busy() const { return busy_; }
    void startCall() { ++busy_; }
    void endCall() { busy_ = busy_ > 0 ? busy_ - 1 : 0; }
    // One deadline per card shown.
    void holdForCard(double now, double timeout);
    // Drops expired deadlines, then releases the earliest live one (cards carry no identity).
    void releaseCard(double now);
    // Calls in flight plus cards whose deadline lies strictly after `now`.
    std::int64_t held(double now) const;

private:
    std::int64_t busy_ = 0;
    std::vector<double> cardDeadlines_;
};

// When a run counts as finished, and the answer to an approval that outlived its run.
struct SessionPolicy {
    static constexpr std::string_view lateConfirmText =
        "Deine Sitzung ist abgelaufen (die Freigabe-Karte lag zu lange offen) — klick das Feld "
        "bzw. den Eintrag neu an und setz den Schritt neu an.";

    static bool isExpired(double lastActive, std::int64_t busy, double now, double idle);
    static bool isExpired(double lastActive, const CardHoldTracker &holds, double now, double idle);
    static bool lateConfirmAbort(bool sessionExists, bool isConfirmed) {
        return isConfirmed && !sessionExists;
    }
};

} // namespace tarn::core
