#pragma once

#include "core/StringSet.h"

#include <string>
#include <utility>
#include <vector>

namespace tarn::helper {

class Context;

// Frameworks, Info keys and executables of a bundle on disk, cached per bundle path for the life
// of the context (an app updated on disk keeps its first answer). Any thread.
struct BundleInfo {
    struct Facts {
        std::vector<std::string> frameworks;
        core::StringSet infoKeys;
    };
    static Facts of(Context &ctx, const std::string &bundlePath);
    static std::vector<std::string> executables(Context &ctx, const std::string &bundlePath);
    // Drops every cached answer, as a restart of the helper would.
    static void forget(Context &ctx);
};

} // namespace tarn::helper
