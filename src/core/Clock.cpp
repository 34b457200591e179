/*
 * Reads the steady clock for intervals and the system clock for wall time, both as fractional
 * seconds, and offers one shared, stateless instance.
 */
#include "core/Clock.h"

#include <chrono>

namespace tarn::core {

double SystemClock::now() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double SystemClock::wallNow() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

const SystemClock &SystemClock::instance() {
    static const SystemClock clock;
    return clock;
}

} // namespace tarn::core
