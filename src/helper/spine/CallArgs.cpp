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

namespace {
// A list argument's string entries, and whether anything else stood among them; a value that is
// no list gives none.
StringListArg stringList(const Args &value) {
    StringListArg out;
    if (!value.is_array()) return out;
    out.entries.reserve(value.size());
    for (const auto &v : value) {
        if (v.is_string())
            out.entries.push_back(v.get_ref<const std::string &>());
        else
            out.mixed = true;
    }
    return out;
}
} // namespace

CallArgs CallArgs::of(const Args &args) {
    CallArgs call;
    if (!args.is_object()) return call;
    // One walk over the arguments instead of a look-up per key: a call sets few of these, and
    // the tool's own keys (no leading "_") are passed over at their first byte.
    for (auto it = args.begin(); it != args.end(); ++it) {
        const std::string &key = it.key();
        if (key.empty() || key[0] != '_') continue;
        const Args &value = it.value();
        const std::string *text =
            value.is_string() ? &value.get_ref<const std::string &>() : nullptr;
        if (key == "_agent") {
            if (text) call.agent = *text;
        } else if (key == "_run") {
            if (text) call.run = *text;
        } else if (key == "_mode") {
            call.background = text && *text == "background";
        } else if (key == "_confirmed") {
            call.confirmed = true;
            if (text) call.nonce = *text;
        } else if (key == "_autonomy") {
            if (text) call.autonomy = *text;
        } else if (key == "_cards") {
            if (StringListArg cards = stringList(value); !cards.mixed)
                call.cards = std::move(cards.entries);
        } else if (key == "_allowedApps") {
            call.appsGiven = stringList(value);
        } else if (key == "_allowedDirs") {
            call.dirsGiven = stringList(value);
        } else if (key == "_agentMascot") {
            if (text) call.mascot = *text;
        } else if (key == "_agentPalette") {
            if (text) call.palette = *text;
        } else if (key == "_agentColor") {
            if (text) call.color = *text;
        }
    }
    if (call.confirmed) call.confirmedCall = core::sha256Hex(callText(args));
    if (!call.appsGiven.entries.empty()) call.listedApps = core::AppList(call.appsGiven.entries);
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
