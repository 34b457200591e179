#include "helper/spine/Args.h"

namespace tarn::helper {

std::optional<std::string> argString(const Args &args, const char *key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string agentOf(const Args &args) {
    return argString(args, "_agent").value_or(defaultAgent);
}

std::string runId(const Args &args) {
    auto it = args.find("_run");
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace tarn::helper
