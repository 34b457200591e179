#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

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
