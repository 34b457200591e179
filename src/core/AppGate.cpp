#include "core/AppGate.h"

#include "core/UnicodeText.h"

#include <algorithm>

namespace tarn::core {

std::vector<std::string> AppGate::list(const nlohmann::json &args) {
    std::vector<std::string> entries;
    if (!args.is_object()) return entries;
    auto it = args.find("_allowedApps");
    if (it == args.end() || !it->is_array()) return entries;
    if (!std::all_of(it->begin(), it->end(), [](const auto &v) { return v.is_string(); }))
        return entries;
    entries.reserve(it->size());
    for (const auto &v : *it)
        entries.push_back(lowercased(v.template get_ref<const std::string &>()));
    return entries;
}

AppGate::Verdict AppGate::verdict(const std::vector<std::string> &names,
                                  const std::vector<std::string> &list,
                                  const std::function<bool()> &explicitOnly) {
    for (const auto &name : names)
        if (std::find(list.begin(), list.end(), name) != list.end()) return Verdict::listed;
    if (std::find(list.begin(), list.end(), "*") == list.end()) return Verdict::notListed;
    return explicitOnly && explicitOnly() ? Verdict::explicitOnly : Verdict::everyApp;
}

std::optional<std::string> AppGate::refusal(Verdict verdict, std::string_view name) {
    switch (verdict) {
    case Verdict::listed:
    case Verdict::everyApp:
        return std::nullopt;
    case Verdict::explicitOnly:
        return std::string(name) +
               " gibt es nur, wenn sie einzeln in der App-Liste steht (Terminals, IDEs, "
               "Skript-Apps, Firefox, Thunderbird & Co.).";
    case Verdict::notListed:
        return std::string(name) + " steht nicht in der App-Liste des Agenten.";
    }
    return std::nullopt;
}

} // namespace tarn::core
