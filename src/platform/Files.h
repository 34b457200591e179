#pragma once

#include <string>

namespace tarn::platform {

// An environment variable's value; empty when it is not set.
std::string env(const char *name);

// Well-known folders of the user and the machine.
class Files {
public:
    virtual ~Files() = default;
    // The per-user application data folder ("Application Support"); on Linux $XDG_DATA_HOME or
    // ~/.local/share. Callers add their own sub-folder.
    virtual std::string applicationSupport() const = 0;
    virtual std::string home() const = 0;
    // The temporary folder, with a trailing "/".
    virtual std::string temporary() const = 0;
    // The display name of the volume mounted at "/".
    virtual std::string rootVolumeName() const = 0;
};

// Reads the environment of this process (HOME, XDG_DATA_HOME, TMPDIR).
class LinuxFiles final : public Files {
public:
    std::string applicationSupport() const override;
    std::string home() const override;
    std::string temporary() const override;
    std::string rootVolumeName() const override;
};

} // namespace tarn::platform
