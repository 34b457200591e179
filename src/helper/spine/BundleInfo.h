#pragma once

#include "core/StringSet.h"

#include <string>
#include <utility>
#include <vector>

namespace tarn::helper {

// Frameworks, Info keys and executables of a bundle on disk, cached per bundle path for the life
// of the helper (an app updated on disk keeps its first answer).
struct BundleInfo {
    struct Facts {
        std::vector<std::string> frameworks;
        core::StringSet infoKeys;
    };
    static Facts of(const std::string &bundlePath);
    static std::vector<std::string> executables(const std::string &bundlePath);
    // Drops every cached answer, as a restart of the helper would.
    static void forget();
};

} // namespace tarn::helper
