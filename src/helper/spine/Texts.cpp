/*
 * Builds the refusal sentences from an app's record or the tool's arguments, with nameInText
 * choosing the name.
 */
#include "helper/spine/Texts.h"

#include "core/Execution.h"

namespace tarn::helper {

std::string nameInText(const platform::RunningApp &app, NameInText how) {
    if (app.localizedName && !app.localizedName->empty()) return *app.localizedName;
    if (how.bundleId && app.bundleId && !app.bundleId->empty()) return *app.bundleId;
    return std::string(how.fallback);
}

std::string notRunningText(const Args &args) {
    std::string written;
    if (args.is_object()) {
        auto it = args.find("app");
        // A missing or null argument leaves the quotes empty. A string goes in unquoted, other
        // values as JSON, so 42 reads „42“; invalid UTF-8 is replaced because a strict dump would
        // throw.
        if (it != args.end() && !it->is_null())
            written = it->is_string() ? it->get<std::string>()
                                      : it->dump(-1, ' ', false, Args::error_handler_t::replace);
    }
    return "App „" + written + "“ läuft nicht.";
}

std::string blockedText(const platform::RunningApp &app, const Args &args) {
    return nameInText(app, {.fallback = argString(args, "app").value_or("")}) +
           " ist für Agenten gesperrt.";
}

std::string pausedAbortText(const std::string &reason) {
    return core::StepAbort::paused(reason).text();
}

} // namespace tarn::helper
