#pragma once

#include "core/Expected.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarn::core {

// Why a start was refused; the description is German and shown to the agent.
struct SpawnError {
    std::string description;
    const std::string &text() const { return description; }
};

// Starts a child that does not act with the helper's privacy grants. Only the start lives here:
// reading its output, waiting for it and stopping it belong to the runner.
namespace DisclaimedSpawn {

struct Started {
    int pid = -1;    // leader of a new session and process group, both with its pid as id
    int output = -1; // read end of the one pipe behind stdout and stderr; the caller closes it
};

// Starts `path` (never searched along PATH) with exactly `env` as its environment and, when
// given, `cwd` as its working folder. `disclaimAvailable` says whether this system can start a
// child without the helper's grants (the platform knows); without it nothing is started.
// The child sees no descriptor of the helper beyond 0, 1 and 2.
Expected<Started, SpawnError> start(const std::string &path, const std::vector<std::string> &args,
                                    const std::map<std::string, std::string> &env,
                                    const std::optional<std::string> &cwd, bool disclaimAvailable);

struct Decoded {
    bool exited = false;
    int code = 0;
    int signal = 0;
    bool operator==(const Decoded &) const = default;
};

// Reads a wait status: exited when its low 7 bits are 0.
Decoded decode(int status);

} // namespace DisclaimedSpawn

// An ordinary child for the inheriting runner: the same pipe, null input and closed
// descriptors, but no new session or process group. Answers the spawn's error number on failure.
Expected<DisclaimedSpawn::Started, int> spawnOrdinary(const std::string &path,
                                                      const std::vector<std::string> &args,
                                                      const std::map<std::string, std::string> &env,
                                                      const std::optional<std::string> &cwd);

} // namespace tarn::core
