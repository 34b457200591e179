#pragma once

#include "platform/Programs.h"

#include <string>

namespace tarn::helper {

class Tools;

// Routes "shell" to the shell tool with runners that live as long as the process.
void registerShellTools(Tools &tools);

// The logical system programs mapped to this machine's executables; `selfDir` is the folder of
// the running helper, which also holds the project's sandbox runner.
void fillSystemPrograms(platform::ProgramTable &table, const std::string &selfDir);

} // namespace tarn::helper
