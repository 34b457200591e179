#pragma once

// The user's own clicks, keys and scrolls, by the app they went into. An app that comes forward
// by itself leaves nothing here: after a relaunch only what the user did in the app counts as
// his use of it. Main thread.

#include "core/RelaunchPolicy.h"
#include "platform/Events.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace tarn::helper {

class Context;

class UserInputLog {
public:
    UserInputLog() = default;
    ~UserInputLog();
    UserInputLog(const UserInputLog &) = delete;
    UserInputLog &operator=(const UserInputLog &) = delete;

    // Starts listening to the user's input; once listening, later calls do nothing.
    void listen(Context &ctx);
    // Whether the user's own input went into the process after `since`.
    bool usedSince(std::int32_t pid, double since) const;

private:
    void observe(Context &ctx, const platform::Event &e);

    static constexpr double scrollGap = 0.5;
    core::UsageLog log_{0};
    double lastScroll_ = -1e18;
    platform::EventService *events_ = nullptr;
    std::optional<platform::EventService::MonitorId> monitor_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tarn::helper
