/*
 * Keeps one record per run id and drops those that have been idle too long. run() creates or
 * refreshes a record and arms the purge timer, which rearms itself while runs remain; find()
 * leaves everything as it is. Callers share ownership, so a Run they still hold outlives its
 * removal from the registry.
 */
#include "helper/spine/Sessions.h"

#include "core/Log.h"
#include "helper/spine/Context.h"
#include "helper/spine/Presence.h"
#include "helper/spine/VisibleSession.h"

#include <vector>

namespace tarn::helper {

Sessions::~Sessions() {
    // The timer's callback captures `this` and must not fire after destruction.
    if (timer_) scheduler_.cancel(*timer_);
}

void Sessions::armPurge() {
    timer_ = scheduler_.after(purgePeriod, [this] {
        // The timer has fired, so its id is dropped before anything could cancel it or take it for
        // armed.
        timer_.reset();
        purge();
        // With no run left there is nothing to purge: an idle helper wakes only for its
        // heartbeat, and the next run starts the timer again.
        if (!runs_.empty()) armPurge();
    });
}

void Sessions::stopPurgeWhenEmpty() {
    if (!runs_.empty() || !timer_) return;
    scheduler_.cancel(*timer_);
    timer_.reset();
}

std::shared_ptr<Sessions::Run> Sessions::run(const std::string &id) {
    // Purging first keeps an expired run from being revived: its id gets a fresh Run without the
    // old fields and marks.
    purge();
    auto &slotRun = runs_[id];
    if (!slotRun) slotRun = std::make_shared<Run>();
    slotRun->lastActive = scheduler_.now();
    if (!timer_) armPurge();
    return slotRun;
}

std::shared_ptr<Sessions::Run> Sessions::find(const std::string &id) const {
    auto it = runs_.find(id);
    return it == runs_.end() ? nullptr : it->second;
}

void Sessions::end(const std::string &id) {
    auto &visible = ctx_.visibleSessions();
    // Comes before the lookup, so a visible session ends even when its run has no record.
    if (auto active = visible.active(); active && active->run == id)
        visible.end(core::SessionEnd::runEnded());
    auto it = runs_.find(id);
    if (it == runs_.end()) return;
    runs_.erase(it);
    core::helperLog("lauf", "Ende " + id);
    stopPurgeWhenEmpty();
    if (runs_.empty()) ctx_.presence().hideAll();
}

void Sessions::holdForCard(const std::string &id) {
    if (id.empty()) return;
    auto r = run(id);
    r->holds.holdForCard(scheduler_.now(), cardHold);
}

void Sessions::releaseCard(const std::string &id) {
    auto r = find(id);
    if (!r) return;
    double now = scheduler_.now();
    r->holds.releaseCard(now);
    r->lastActive = now;
}

void Sessions::callEnded(const std::string &id) {
    auto r = find(id);
    if (!r) return;
    r->holds.endCall();
    r->lastActive = scheduler_.now();
}

void Sessions::purge() {
    double now = scheduler_.now();
    // Ids are collected first because erasing inside the loop would invalidate its iterator.
    std::vector<std::string> expired;
    for (const auto &[id, r] : runs_)
        if (core::SessionPolicy::isExpired(r->lastActive, r->holds, now, idleLimit))
            expired.push_back(id);
    for (const auto &id : expired) {
        runs_.erase(id);
        core::helperLog("lauf", "Leerlauf " + id + " — beendet");
    }
}

} // namespace tarn::helper
