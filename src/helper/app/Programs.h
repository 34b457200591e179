#pragma once

#include "platform/Programs.h"

#include <string>

namespace tarn::helper {

// The logical system programs mapped to this machine's executables; `selfDir` is the folder of
// the running helper, which also holds the project's sandbox runner.
void fillSystemPrograms(platform::ProgramTable &table, const std::string &selfDir);

} // namespace tarn::helper
