#pragma once

// The background tools' desk: the foreground tools' desk plus a way to run one step of the
// background frame directly, and readers of the user's side of the desktop.

#include "../operate/OperateDesk.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <memory>
#include <optional>
#include <string>

namespace tarn::test {

// Runs one coroutine of the helper to its end in virtual time.
template <class T> T runAwaitable(Spine &s, boost::asio::awaitable<T> work) {
    auto slot = std::make_shared<std::optional<T>>();
    boost::asio::co_spawn(
        s.io,
        [](boost::asio::awaitable<T> w,
           std::shared_ptr<std::optional<T>> out) -> boost::asio::awaitable<void> {
            *out = co_await std::move(w);
        }(std::move(work), slot),
        boost::asio::detached);
    s.sched.runUntil([&] { return slot->has_value(); }, 3600);
    if (!slot->has_value()) {
        ADD_FAILURE() << "coroutine did not finish";
        return T{};
    }
    return std::move(**slot);
}

// The user's side of the desktop: what must not move while the agent works behind it.
struct UserSide {
    std::int32_t front = 0;
    platform::Point pointer;
    nlohmann::json focusedField;
    friend bool operator==(const UserSide &, const UserSide &) = default;
};

inline UserSide userSide(Spine &s, const std::string &fieldId) {
    return {s.sim->frontPid(), s.sim->events().pointerLocation(),
            s.sim->attribute(fieldId, "focused")};
}

} // namespace tarn::test
