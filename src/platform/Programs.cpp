/*
 * Keeps the map from logical to real program paths in memory, without checking that an executable
 * exists.
 */
#include "platform/Programs.h"

namespace tarn::platform {

std::optional<std::string> ProgramTable::resolve(std::string_view logicalPath) const {
    // The map's std::less<> comparator finds a string_view without building a std::string.
    auto it = table_.find(logicalPath);
    if (it == table_.end()) return std::nullopt;
    return it->second;
}

void ProgramTable::set(std::string logicalPath, std::string executable) {
    table_[std::move(logicalPath)] = std::move(executable);
}

void ProgramTable::remove(std::string_view logicalPath) {
    auto it = table_.find(logicalPath);
    if (it != table_.end()) table_.erase(it);
}

} // namespace tarn::platform
