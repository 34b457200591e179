#pragma once

#include "core/Expected.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace tarn::core {

// How deeply arrays and objects nest in a value: 0 for a scalar, 1 for [] or {}. Measured without
// recursion, because copying, comparing and writing a nlohmann value recurse once per level: a
// value from outside is measured before it is handed on. The walk stops as soon as it has seen a
// level deeper than `stopAt`, so the answer is at most stopAt + 1.
std::size_t jsonDepth(const nlohmann::json &value, std::size_t stopAt);

// Why a file was not read.
struct FileReadError {
    enum class Kind {
        missing,    // nothing at the path (or a folder on the way is missing)
        notRegular, // a folder, FIFO, device or socket: never opened for reading
        tooLarge,   // more than the caller's bound
        unreadable, // exists, but open or read failed
    };
    Kind kind = Kind::unreadable;
    int error = 0; // errno where one applies

    // A short German description for log lines and messages.
    std::string text() const;
};

// The whole content of a regular file of at most `maxBytes`. Opens without blocking, so a FIFO
// or a device at the path never holds up the caller; links are followed and the target judged.
Expected<std::string, FileReadError> readRegularFile(const std::string &path, std::size_t maxBytes);

} // namespace tarn::core
