#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

// Whether an agent's app list ("_allowedApps") admits an app, once the app is known to be
// neither blocked nor showing the agent application.
struct AppGate {
    enum class Verdict {
        listed,       // one of the app's names is an entry
        everyApp,     // "*" admits it
        explicitOnly, // "*" does not admit an explicit-only app
        notListed,
    };

    // The entries, lower-cased. Anything but an array of nothing but strings admits no app.
    static std::vector<std::string> list(const nlohmann::json &args);
    // `names` are the app's lower-cased names; `explicitOnly` is asked only when it matters.
    static Verdict verdict(const std::vector<std::string> &names,
                           const std::vector<std::string> &list,
                           const std::function<bool()> &explicitOnly);
    // The refusal for a verdict that is no admission; `name` is the app's (or "Diese App").
    static std::optional<std::string> refusal(Verdict verdict, std::string_view name);
};

} // namespace tarn::core
