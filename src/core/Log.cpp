#include "core/Log.h"

#include "core/Clock.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace tarn::core {

namespace {
std::atomic<const Clock *> logClock{nullptr};
}

void setLogClock(const Clock *clock) {
    logClock.store(clock);
}

std::string helperLogLine(double wallSeconds, std::string_view tag, std::string_view message) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%.3f", wallSeconds);
    std::string line;
    line.reserve(16 + std::char_traits<char>::length(stamp) + tag.size() + message.size());
    line += "[helper ";
    line += stamp;
    line += "] ";
    line += tag;
    line += ": ";
    line += message;
    line += '\n';
    return line;
}

void helperLog(std::string_view tag, std::string_view message) {
    const Clock *clock = logClock.load();
    double wall = clock ? clock->wallNow() : SystemClock::instance().wallNow();
    std::string line = helperLogLine(wall, tag, message);
    // One write per line so lines of different threads never interleave; a failed or short
    // write is dropped: there is nowhere else to report it.
    const char *p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        break;
    }
}

} // namespace tarn::core
