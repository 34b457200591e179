#pragma once

// Apps that pull themselves forward after a background step (or while a script runs) are sent
// back, and the user's app comes to the front again, unless the user switched himself.

#include "helper/spine/Presence.h"
#include "platform/Runtime.h"
#include "platform/Workspace.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace tarn::helper {
class Context;
}

namespace tarn::helper::presence {

class ForegroundWatch final : public helper::ForegroundWatch {
public:
    static constexpr double poll = 0.05;
    // How long an app that stays behind is left before the user's window is kept on top.
    static constexpr double raiseAfter = 0.2;
    static constexpr double anyTail = 1.5;

    explicit ForegroundWatch(Context &context);
    ~ForegroundWatch() override;

    void watch(const platform::RunningApp &app, const std::optional<platform::RunningApp> &previous,
               double started, double duration) override;
    void unwatch(std::int32_t pid) override;
    void watchAny() override;
    void endAny() override;
    void clear() override;

    // Whether the poll timer runs (only while something is watched).
    bool polling() const { return timer_.has_value(); }
    bool watching(std::int32_t pid) const { return watches_.count(pid) > 0; }
    bool watchingAny() const { return anyWatch_.has_value(); }

private:
    struct Watch {
        platform::RunningApp app;
        platform::RunningApp previous;
        double started = 0;
        double until = 0;
        bool raised = false;
    };
    struct AnyWatch {
        platform::RunningApp previous;
        double started = 0;
        double until = 0;
        std::set<std::int32_t> handled;
    };

    void ensureRunning();
    void arm();
    void tick();
    void check();
    void checkAny(const std::optional<platform::RunningApp> &front, double now);
    bool idle() const { return watches_.empty() && !anyWatch_; }

    Context &ctx_;
    platform::Scheduler &scheduler_;
    platform::Workspace *workspace_;
    std::map<std::int32_t, Watch> watches_;
    std::optional<AnyWatch> anyWatch_;
    std::optional<platform::Scheduler::TimerId> timer_;
    std::optional<platform::Workspace::ObserverId> observer_;
    // Held by the timer and the observer, so neither touches a watch that is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Whether a raise of the user's window is in flight; held by it, so it may end after the watch.
    std::shared_ptr<bool> raising_ = std::make_shared<bool>(false);
};

} // namespace tarn::helper::presence
