/*
 * Checks each JSON type before reading a value and returns copies, so results outlive the argument
 * map.
 */
#include "helper/spine/Args.h"

namespace tarn::helper {

std::optional<std::string> argString(const Args &args, const char *key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

StringListArg stringListArg(const Args &args, const char *key) {
    StringListArg out;
    if (!args.is_object()) return out;
    auto it = args.find(key);
    // A value that is no list looks like a missing key or an empty list: no entries, mixed false.
    if (it == args.end() || !it->is_array()) return out;
    out.entries.reserve(it->size());
    for (const auto &v : *it) {
        // ["a", 3, "b"] gives "a" and "b" in order, with mixed true.
        if (v.is_string())
            out.entries.push_back(v.get<std::string>());
        else
            out.mixed = true;
    }
    return out;
}

} // namespace tarn::helper
