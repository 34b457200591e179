#pragma once

#include <string>
#include <string_view>

namespace tarn::core {

class Clock;

// One line on standard error: "[helper <seconds since 1970, three decimals>] <tag>: <message>".
// Safe from any thread: each line is a single write.
void helperLog(std::string_view tag, std::string_view message);

// Formats the line helperLog writes (without touching stderr); for tests.
std::string helperLogLine(double wallSeconds, std::string_view tag, std::string_view message);

// The clock whose wall time stamps the lines; the system clock unless set. Not owned.
void setLogClock(const Clock *clock);

} // namespace tarn::core
