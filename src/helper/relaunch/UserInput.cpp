#include "helper/relaunch/UserInput.h"

#include "helper/spine/Context.h"
#include "helper/spine/Events.h"
#include "helper/spine/WindowList.h"

namespace tarn::helper {

using platform::EventType;

namespace {

constexpr std::uint64_t inputMask = platform::eventMaskBit(EventType::KeyDown) |
                                    platform::eventMaskBit(EventType::LeftMouseDown) |
                                    platform::eventMaskBit(EventType::RightMouseDown) |
                                    platform::eventMaskBit(EventType::OtherMouseDown) |
                                    platform::eventMaskBit(EventType::ScrollWheel);

} // namespace

UserInputLog::~UserInputLog() {
    *alive_ = false;
    if (monitor_ && events_) events_->removeMonitor(*monitor_);
}

void UserInputLog::listen(Context &ctx) {
    if (monitor_ || !ctx.desktop().events) return;
    events_ = ctx.desktop().events;
    monitor_ = events_->addGlobalMonitor(inputMask,
                                         [this, &ctx, alive = alive_](const platform::Event &e) {
                                             if (*alive) observe(ctx, e);
                                         });
}

void UserInputLog::observe(Context &ctx, const platform::Event &e) {
    if (Events::isOwn(e)) return;
    const double now = ctx.scheduler().now();
    // A scroll comes as a stream of events: one a while is enough to know where it went.
    if (e.type == EventType::ScrollWheel) {
        if (now - lastScroll_ < scrollGap) return;
        lastScroll_ = now;
    }
    std::optional<std::int32_t> pid;
    if (e.type == EventType::KeyDown) {
        // Keys go to the front app; a click or a scroll to the window under the pointer.
        if (auto *ws = ctx.desktop().workspace)
            if (auto front = ws->frontmostApplication()) pid = front->pid;
    } else {
        pid = WindowList::owner(ctx, e.location);
    }
    if (pid) log_.record(*pid, now);
}

bool UserInputLog::usedSince(std::int32_t pid, double since) const {
    auto last = log_.lastUse(pid);
    return last && *last > since;
}

} // namespace tarn::helper
