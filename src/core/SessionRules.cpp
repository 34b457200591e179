/*
 * Counts the calls and unexpired cards that keep a run alive, and calls a run expired once nothing
 * holds it and it has been idle for longer than the limit.
 */
#include "core/SessionRules.h"

#include <algorithm>

namespace tarn::core {

void CardHoldTracker::holdForCard(double now, double timeout) {
    cardDeadlines_.push_back(now + timeout);
}

void CardHoldTracker::releaseCard(double now) {
    // A deadline equal to now is already expired, as in held. With 10, 20 and 30 at time 10, the
    // 10 is dropped, 20 is released and 30 stays.
    std::erase_if(cardDeadlines_, [now](double d) { return !(d > now); });
    if (!cardDeadlines_.empty()) cardDeadlines_.erase(cardDeadlines_.begin());
}

std::int64_t CardHoldTracker::held(double now) const {
    auto live = std::count_if(cardDeadlines_.begin(), cardDeadlines_.end(),
                              [now](double d) { return d > now; });
    return busy_ + static_cast<std::int64_t>(live);
}

bool SessionPolicy::isExpired(double lastActive, std::int64_t busy, double now, double idle) {
    if (busy > 0) return false;
    return now - lastActive > idle;
}

bool SessionPolicy::isExpired(double lastActive, const CardHoldTracker &holds, double now,
                              double idle) {
    if (holds.held(now) > 0) return false;
    return now - lastActive > idle;
}

} // namespace tarn::core
