#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarn::platform {

// One entry of the kernel's process table.
struct ProcessEntry {
    std::int32_t pid = 0;
    std::int32_t parentPid = 0;
    friend bool operator==(const ProcessEntry &, const ProcessEntry &) = default;
};

// One audio process object: each property read on its own, absent when that read failed.
struct AudioProcess {
    std::optional<std::int32_t> pid;
    std::optional<bool> runningOutput;
    std::optional<bool> runningInput;
};

// This process, its relatives and what the system knows of other processes. Every read may fail
// (absent); none blocks for long. Any thread.
class Processes {
public:
    virtual ~Processes() = default;
    virtual std::int32_t ownPid() = 0;
    // 1 once the parent is gone.
    virtual std::int32_t parentPid() = 0;

    // Every process of the system with its parent.
    virtual std::optional<std::vector<ProcessEntry>> processTable() = 0;
    // The process's argument area in the kernel's KERN_PROCARGS2 layout: argc (32-bit), the
    // executable path, padding, the arguments, the environment.
    virtual std::optional<std::vector<std::uint8_t>> argumentArea(std::int32_t pid) = 0;
    // The audio system's process objects, in its order.
    virtual std::optional<std::vector<AudioProcess>> audioProcesses() = 0;
    // The power assertions held, by process: pid → the assertions' types.
    virtual std::optional<std::map<std::int32_t, std::vector<std::string>>>
    powerAssertionsByProcess() = 0;
};

} // namespace tarn::platform
