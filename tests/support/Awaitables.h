#pragma once

// One coroutine of the helper run on a spine's loop in virtual time, for code below the tools.

#include "SpineFixture.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace tarn::test {

// Starts the coroutine; its result lands in the returned slot once the loop ran.
template <class T>
std::shared_ptr<std::optional<T>> spawnAwaitable(Spine &s, boost::asio::awaitable<T> work) {
    auto slot = std::make_shared<std::optional<T>>();
    boost::asio::co_spawn(
        s.io,
        [](boost::asio::awaitable<T> w,
           std::shared_ptr<std::optional<T>> out) -> boost::asio::awaitable<void> {
            *out = co_await std::move(w);
        }(std::move(work), slot),
        boost::asio::detached);
    return slot;
}

// Runs the coroutine for at most `limit` seconds: its result, or none when it did not end.
template <class T>
std::optional<T> awaitResult(Spine &s, boost::asio::awaitable<T> work, double limit = 3600) {
    auto slot = spawnAwaitable(s, std::move(work));
    s.sched.runUntil([&] { return slot->has_value(); }, limit);
    return std::move(*slot);
}

// Runs the coroutine to its end; the test fails when it does not end within `limit` seconds.
template <class T> T runAwaitable(Spine &s, boost::asio::awaitable<T> work, double limit = 3600) {
    auto result = awaitResult(s, std::move(work), limit);
    if (!result) {
        ADD_FAILURE() << "coroutine did not finish";
        return T{};
    }
    return std::move(*result);
}

} // namespace tarn::test
