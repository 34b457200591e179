#pragma once

#include "core/StringSet.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

// An agent's app list ("_allowedApps"), lower-cased once; the rules probe it with an app's
// lower-cased names.
class AppList {
public:
    AppList() = default;
    explicit AppList(const std::vector<std::string> &entries);

    // An entry is exactly this lower-cased name ("*" included).
    bool lists(std::string_view lowerName) const { return entries_.contains(lowerName); }
    bool listsEveryApp() const { return lists("*"); }
    bool empty() const { return entries_.empty(); }
    // "*" or the name as written, lower-cased: what open_app admits before it knows the app.
    bool admitsName(std::string_view name) const;

private:
    StringSet entries_;
};

// Whether an agent's app list ("_allowedApps") admits an app, once the app is known to be
// neither blocked nor showing the agent application.
struct AppGate {
    enum class Verdict {
        listed,       // one of the app's names is an entry
        everyApp,     // "*" admits it
        explicitOnly, // "*" does not admit an explicit-only app
        notListed,
    };

    // `names` are the app's lower-cased names; `explicitOnly` is asked only when it matters.
    static Verdict verdict(const std::vector<std::string> &names, const AppList &list,
                           const std::function<bool()> &explicitOnly);
    static bool admits(Verdict verdict) {
        return verdict == Verdict::listed || verdict == Verdict::everyApp;
    }
    // The refusal for a verdict that is no admission; `name` is the app's (or "Diese App").
    static std::optional<std::string> refusal(Verdict verdict, std::string_view name);
};

} // namespace tarn::core
