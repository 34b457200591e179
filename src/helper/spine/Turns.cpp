#include "helper/spine/Turns.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarn::helper {

namespace asio = boost::asio;

TurnTaker::TurnTaker(asio::io_context &main) : main_(main) {}

bool TurnTaker::tryEnter(const std::string &key) {
    if (!spare_) {
        if (!held_.try_emplace(key, lastTurn_ + 1).second) return false;
        ++lastTurn_;
        return true;
    }
    if (held_.contains(key)) return false;
    if (spare_.key() != key) spare_.key() = key; // keeps its storage when it fits
    spare_.mapped() = ++lastTurn_;
    held_.insert(std::move(spare_));
    return true;
}

asio::awaitable<void> TurnTaker::enter(std::string key) {
    if (tryEnter(key)) co_return;
    co_await waitTurn(key);
    // Resumed by leave(): the key stayed busy and the turn is ours.
}

// Kept out of the coroutine body: the initiation lambda must not sit inside a co_await.
asio::awaitable<void> TurnTaker::waitTurn(const std::string &key) {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this, key](auto handler) { waiting_[key].emplace_back(std::move(handler)); },
        asio::use_awaitable);
}

void TurnTaker::leave(const std::string &key) {
    auto it = waiting_.find(key);
    if (it != waiting_.end() && !it->second.empty()) {
        auto handler = std::move(it->second.front());
        it->second.pop_front();
        if (it->second.empty()) waiting_.erase(it);
        held_[key] = ++lastTurn_;
        // Resume the waiter as its own step on the loop, not inside the caller of leave().
        asio::post(main_, [h = std::move(handler)]() mutable { std::move(h)(); });
        return;
    }
    if (auto it = held_.find(key); it != held_.end()) spare_ = held_.extract(it);
}

} // namespace tarn::helper
