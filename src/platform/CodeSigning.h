#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarn::platform {

// The signing information of a piece of code: each key absent when the information lacks it
// (an unsigned bundle has neither).
struct SigningInfo {
    std::optional<std::string> team;                 // the signing team's identifier
    std::optional<std::vector<std::uint8_t>> cdhash; // the code-directory hash
    friend bool operator==(const SigningInfo &, const SigningInfo &) = default;
};

// The code-signing services for code on disk and running code.
class CodeSigning {
public:
    virtual ~CodeSigning() = default;

    // The signing information of the bundle at a path (links followed); absent when the static
    // code or its information cannot be had. Any thread.
    virtual std::optional<SigningInfo> staticInfo(const std::string &bundlePath) = 0;
    // The same for the code a process runs (its dynamic information). Any thread.
    virtual std::optional<SigningInfo> runningInfo(std::int32_t pid) = 0;
    // Checks the bundle's signature with its nested code, strictly. The check may take long;
    // `done` is called exactly once with the verdict, from any thread, when it has finished,
    // which may be after the caller stopped waiting. Call it off the main thread: the real
    // check blocks the calling thread.
    virtual void checkValidity(const std::string &bundlePath,
                               std::function<void(bool valid)> done) = 0;
};

} // namespace tarn::platform
