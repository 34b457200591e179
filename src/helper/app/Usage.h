#pragma once

// The command line: what it asks for, the usage text, and the refusal of anything it cannot do.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::helper {

struct CommandLine {
    enum class Mode { run, help, preview, refused };
    Mode mode = Mode::run;
    bool askPermissions = false;
    std::string previewPath;
    std::optional<std::string> mascot;
    // For `refused`: the one line for standard error.
    std::string refusal;
};

// Reads the arguments after the program name. "--render-cursor-preview" takes the next
// argument as its path and the one after that, unless it is an option, as the mascot; every
// other argument is checked as usual, so a surplus word is refused like any unexpected one.
CommandLine readCommandLine(const std::vector<std::string_view> &args);

// The text of --help: options, environment, where the connection file is looked for.
std::string_view usageText();

} // namespace tarn::helper
