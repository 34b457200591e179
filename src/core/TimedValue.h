#pragma once

#include <optional>
#include <utility>

namespace tarn::core {

// A value cached for a short time. Times are monotonic seconds; a reading time in the future
// counts as stale, so a clock that jumps back cannot pin an old value.
template <class T> class TimedValue {
public:
    explicit TimedValue(double ttl) : ttl(ttl) {}

    double ttl;

    // The stored value while it is fresh, else a new reading (stored with `now`).
    template <class Read> const T &get(double now, Read &&read) {
        if (stored_) {
            double age = now - stored_->second;
            if (age >= 0 && age < ttl) return stored_->first;
        }
        stored_.emplace(std::forward<Read>(read)(), now);
        return stored_->first;
    }

private:
    std::optional<std::pair<T, double>> stored_;
};

} // namespace tarn::core
