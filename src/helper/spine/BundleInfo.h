#pragma once

#include "core/StringSet.h"

#include <string>
#include <utility>
#include <vector>

namespace tarn::helper {

// Frameworks, Info keys and executables of a bundle on disk, cached per bundle path for the life
// of the process (an app updated on disk keeps its first answer).
struct BundleInfo {
    struct Facts {
        std::vector<std::string> frameworks;
        core::StringSet infoKeys;
    };
    static Facts of(const std::string &bundlePath);
    static std::vector<std::string> executables(const std::string &bundlePath);
    // Tests only.
    static void resetCaches();
};

} // namespace tarn::helper
