#pragma once

#include "core/AppGate.h"
#include "helper/spine/Args.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::helper {

// The arguments the main application sets on a call, read once where the call enters its tool;
// the steps below take this instead of reading the map again. Every key is read leniently: a
// missing key or a value of another type counts as absent.
struct CallArgs {
    // "_agent", or `defaultAgent`.
    std::string agent = defaultAgent;
    // "_run" as a string, an empty one included.
    std::optional<std::string> run;
    // "_mode" is exactly "background".
    bool background = false;
    // "_confirmed" is present, whatever its value; `nonce` is it as a string.
    bool confirmed = false;
    std::optional<std::string> nonce;
    // A confirmed call's digest without "_confirmed": the same call repeated gives the same one.
    // Only a confirmed call needs it, so no other call pays for it.
    std::string confirmedCall;
    // "_autonomy".
    std::optional<std::string> autonomy;
    // "_cards": the kinds of card the main application shows; none unless a list of strings.
    std::vector<std::string> cards;
    // "_allowedApps" as given, and its string entries lower-cased.
    StringListArg appsGiven;
    core::AppList listedApps;
    // "_allowedDirs" as given.
    StringListArg dirsGiven;
    // The agent's look: "_agentMascot", "_agentPalette" and "_agentColor".
    std::optional<std::string> mascot;
    std::optional<std::string> palette;
    std::optional<std::string> color;

    static CallArgs of(const Args &args);

    // The run, when "_run" names one (a non-empty string).
    const std::string *runId() const { return run && !run->empty() ? &*run : nullptr; }
    // The run the sessions keep the call's steps in: "_run", else the run "" of calls outside one.
    std::string runKey() const { return run.value_or(""); }
    // The main application shows cards of this kind.
    bool shows(std::string_view kind) const;
    // The app list as the gate reads it: none unless "_allowedApps" holds nothing but strings.
    const core::AppList &allowedApps() const;
    // The app list's entries as given, the same way.
    std::vector<std::string> allowedAppEntries() const;
    // "_allowedDirs" the same way: none unless it holds nothing but strings.
    std::vector<std::string> allowedDirs() const;
};

} // namespace tarn::helper
