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
    return argString(args, "_run").value_or("");
}

std::vector<std::string> allowedDirs(const Args &args) {
    if (!args.is_object()) return {};
    auto it = args.find("_allowedDirs");
    if (it == args.end() || !it->is_array()) return {};
    std::vector<std::string> dirs;
    dirs.reserve(it->size());
    for (const auto &d : *it) {
        if (!d.is_string()) return {};
        dirs.push_back(d.get<std::string>());
    }
    return dirs;
}

} // namespace tarn::helper
