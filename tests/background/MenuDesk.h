#pragma once

// What the menu-command and key tests share: awaiting one operation on the spine's loop in virtual time,
// and reading the simulated desktop's log back.

#include "SpineFixture.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace tarn::test {

template <class T> T awaitOn(Spine &s, boost::asio::awaitable<T> op, double limit = 600) {
    auto slot = std::make_shared<std::optional<T>>();
    boost::asio::co_spawn(
        s.io,
        [](boost::asio::awaitable<T> op,
           std::shared_ptr<std::optional<T>> slot) -> boost::asio::awaitable<void> {
            *slot = co_await std::move(op);
        }(std::move(op), slot),
        boost::asio::detached);
    s.sched.runUntil([&] { return slot->has_value(); }, limit);
    EXPECT_TRUE(slot->has_value());
    if (!slot->has_value()) throw std::runtime_error("operation did not finish");
    return std::move(**slot);
}

// The events of the desktop's log since the last read, of one kind ("" for all).
inline std::vector<nlohmann::json> eventsOf(Spine &s, const std::string &kind) {
    auto state = s.sim->state();
    std::vector<nlohmann::json> out;
    for (auto &e : state["events"])
        if (kind.empty() || e.value("kind", "") == kind) out.push_back(e);
    return out;
}

inline std::string textOf(const helper::ToolResult &r) {
    std::string out;
    for (auto &item : r.content) {
        if (!item.contains("text")) continue;
        if (!out.empty()) out += "\n";
        out += item["text"].get<std::string>();
    }
    return out;
}

} // namespace tarn::test
