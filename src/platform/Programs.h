#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::platform {

// The system programs the helper runs, by their logical paths ("/usr/bin/sandbox-exec",
// "/bin/zsh", "/usr/bin/osascript", "/usr/bin/shortcuts", "/usr/bin/pkill"), mapped to real
// executables on this machine.
class Programs {
public:
    virtual ~Programs() = default;
    // The executable to start for a logical path; empty when the program does not exist here.
    virtual std::optional<std::string> resolve(std::string_view logicalPath) const = 0;
    // Whether a child can be started without the helper's privacy permissions.
    virtual bool disclaimAvailable() const = 0;
};

// A table that tests and the simulated desktop fill; unknown paths resolve to nothing.
class ProgramTable final : public Programs {
public:
    std::optional<std::string> resolve(std::string_view logicalPath) const override;
    bool disclaimAvailable() const override { return disclaim_; }

    void set(std::string logicalPath, std::string executable);
    void remove(std::string_view logicalPath);
    void setDisclaimAvailable(bool on) { disclaim_ = on; }

private:
    std::map<std::string, std::string, std::less<>> table_;
    bool disclaim_ = true;
};

} // namespace tarn::platform
