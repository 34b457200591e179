#pragma once

#include <cstdint>

namespace tarn::platform {

// This process and its relatives. Grows with the process table, arguments, audio and power.
class Processes {
public:
    virtual ~Processes() = default;
    virtual std::int32_t ownPid() = 0;
    // 1 once the parent is gone.
    virtual std::int32_t parentPid() = 0;
};

} // namespace tarn::platform
