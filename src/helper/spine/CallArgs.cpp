#include "helper/spine/CallArgs.h"

#include "core/Digest.h"

#include <algorithm>

namespace tarn::helper {

namespace {
// The call's arguments without the nonce, each key and value as JSON text.
std::string callText(const Args &args) {
    std::string key;
    for (const auto &[name, value] : args.items()) {
        if (name == "_confirmed") continue;
        key += Args(name).dump(-1, ' ', false, Args::error_handler_t::replace);
        key += ':';
        key += value.dump(-1, ' ', false, Args::error_handler_t::replace);
        key += ',';
    }
    return key;
}
} // namespace

CallArgs CallArgs::of(const Args &args) {
    CallArgs call;
    if (!args.is_object()) return call;
    if (auto agent = argString(args, "_agent")) call.agent = std::move(*agent);
    call.run = argString(args, "_run");
    call.background = argString(args, "_mode") == std::optional<std::string>("background");
    call.confirmed = args.contains("_confirmed");
    if (call.confirmed) {
        call.nonce = argString(args, "_confirmed");
        call.confirmedCall = core::sha256Hex(callText(args));
    }
    call.autonomy = argString(args, "_autonomy");
    if (StringListArg cards = stringListArg(args, "_cards"); !cards.mixed)
        call.cards = std::move(cards.entries);
    call.appsGiven = stringListArg(args, "_allowedApps");
    call.listedApps = core::AppList(call.appsGiven.entries);
    call.dirsGiven = stringListArg(args, "_allowedDirs");
    call.mascot = argString(args, "_agentMascot");
    call.palette = argString(args, "_agentPalette");
    call.color = argString(args, "_agentColor");
    return call;
}

bool CallArgs::shows(std::string_view kind) const {
    return std::find(cards.begin(), cards.end(), kind) != cards.end();
}

const core::AppList &CallArgs::allowedApps() const {
    static const core::AppList none;
    return appsGiven.mixed ? none : listedApps;
}

std::vector<std::string> CallArgs::allowedAppEntries() const {
    if (appsGiven.mixed) return {};
    return appsGiven.entries;
}

std::vector<std::string> CallArgs::allowedDirs() const {
    if (dirsGiven.mixed) return {};
    return dirsGiven.entries;
}

} // namespace tarn::helper
