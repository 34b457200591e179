#pragma once

// Whether a process with exactly these arguments still runs, read from /proc.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace tarn::test {

// `cmdline` is the arguments each followed by a NUL, as /proc has them. A zombie runs no more.
inline bool anyProcessWithArgs(const std::string &cmdline) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc", ec)) {
        // A process may end between the listing and the read; the read then fails, and a
        // process that is gone is not running.
        try {
            std::ifstream in(e.path() / "cmdline");
            std::string s((std::istreambuf_iterator<char>(in)), {});
            if (s != cmdline) continue;
            std::ifstream stat(e.path() / "stat");
            std::string pid, comm, state;
            stat >> pid >> comm >> state;
            if (state != "Z" && state != "X" && !state.empty()) return true;
        } catch (const std::ios_base::failure &) {
        }
    }
    return false;
}

// A marker sleep's length with this test process's id in its last digits ("317.5" becomes
// "317.5" followed by the pid): other runs of the same tests may go side by side (as root and as
// an ordinary user, another build's, another checkout's), and each looks for its own only.
inline std::string ownSleepSeconds(const std::string &base) {
    return base + std::to_string(::getpid());
}

// Whether a `sleep <secs>` still runs.
inline bool sleepRuns(const std::string &secs) {
    return anyProcessWithArgs("sleep" + std::string(1, '\0') + secs + std::string(1, '\0'));
}

} // namespace tarn::test
