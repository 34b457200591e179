#pragma once

// Whether a process with exactly these arguments still runs, read from /proc.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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

} // namespace tarn::test
