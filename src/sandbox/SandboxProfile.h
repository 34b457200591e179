#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::sandbox {

// The places a generated profile names. Only the exact forms the helper writes are understood.
struct Profile {
    std::vector<std::string> writable;       // allow file-write* subpaths
    std::vector<std::string> deniedPrograms; // deny process-exec literals
    std::vector<std::string> homes;          // deny file-write* of <home>/Library and <home>/.*
    std::vector<std::string> secret;         // deny file-read* subpaths
    std::vector<std::string> data;           // deny file-read* file-write* subpaths
};

// Nothing when the text is not exactly a generated profile; a sandbox that does not understand
// its rules must not run anything.
std::optional<Profile> parseProfile(std::string_view text);

} // namespace tarn::sandbox
