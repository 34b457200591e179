#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace tarn::core {

// Why an app shows no window.
enum class NoWindowKind { starting, hidden, minimized, windowless, otherSpace, unlisted };

// The case name, for the relaunch log line.
std::string_view name(NoWindowKind kind);

struct NoWindowProbe {
    // An app younger than this is still starting, whatever else it shows.
    static constexpr double startGrace = 30;

    // launchAge in seconds (absent when unknown); onlyElsewhere: the app's windows exist only on
    // another Space (true), nowhere in the list (false), or that could not be told (absent).
    static NoWindowKind classify(bool hidden, bool minimized, bool finishedLaunching,
                                 std::optional<double> launchAge,
                                 std::optional<bool> onlyElsewhere);
};

struct MinimizedRule {
    // One flag per window; true when there is a window and every one is minimized.
    static bool isMinimized(const std::vector<bool> &flags);
};

} // namespace tarn::core
