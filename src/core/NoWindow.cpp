/*
 * Sorts an app without a visible window into one reason by testing its state in a fixed order,
 * where the first match wins. The per-window minimized flags reduce to one bool of the kind
 * classify takes.
 */
#include "core/NoWindow.h"

#include <algorithm>

namespace tarn::core {

std::string_view name(NoWindowKind kind) {
    switch (kind) {
    case NoWindowKind::starting:
        return "starting";
    case NoWindowKind::hidden:
        return "hidden";
    case NoWindowKind::minimized:
        return "minimized";
    case NoWindowKind::windowless:
        return "windowless";
    case NoWindowKind::otherSpace:
        return "otherSpace";
    case NoWindowKind::unlisted:
        return "unlisted";
    }
    return "starting";
}

NoWindowKind NoWindowProbe::classify(bool hidden, bool minimized, bool finishedLaunching,
                                     std::optional<double> launchAge,
                                     std::optional<bool> onlyElsewhere) {
    if (!finishedLaunching) return NoWindowKind::starting;
    // An unknown age skips the grace period; 29.9 s still counts as starting, 30 s no longer does.
    if (launchAge && *launchAge < startGrace) return NoWindowKind::starting;
    if (hidden) return NoWindowKind::hidden;
    if (minimized) return NoWindowKind::minimized;
    if (!onlyElsewhere) return NoWindowKind::windowless;
    return *onlyElsewhere ? NoWindowKind::otherSpace : NoWindowKind::unlisted;
}

bool MinimizedRule::isMinimized(const std::vector<bool> &flags) {
    return !flags.empty() && std::all_of(flags.begin(), flags.end(), [](bool f) { return f; });
}

} // namespace tarn::core
