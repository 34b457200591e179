/*
 * Keeps an agent's app list in lower case, derives from it a verdict on an app, and turns a
 * refusing verdict into the German message for it.
 */
#include "core/AppGate.h"

#include "core/UnicodeText.h"

namespace tarn::core {

AppList::AppList(const std::vector<std::string> &entries) {
    entries_.reserve(entries.size());
    for (const auto &entry : entries)
        entries_.insert(lowercased(entry));
}

bool AppList::admitsName(std::string_view name) const {
    return listsEveryApp() || lists(lowercased(name));
}

// An entry of the app's own is sought before "*", so the list "*", "terminal" gives listed for a
// terminal. Only under "*" is explicitOnly called, and an empty function counts as no.
AppGate::Verdict AppGate::verdict(const std::vector<std::string> &names, const AppList &list,
                                  const std::function<bool()> &explicitOnly) {
    for (const auto &name : names)
        if (list.lists(name)) return Verdict::listed;
    if (!list.listsEveryApp()) return Verdict::notListed;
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
    // The switch covers each verdict; this return serves only values outside the enum.
    return std::nullopt;
}

} // namespace tarn::core
