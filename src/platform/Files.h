#pragma once

#include <optional>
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
    // TARN_HELPER_TOKEN_FILE as the helper got it (connection files to try first, ':'-separated);
    // none when it is unset.
    virtual std::optional<std::string> tokenFiles() const { return std::nullopt; }
    // TARN_NODE_DIR as the helper got it (the folder holding the node's helper.json); none when
    // it is unset.
    virtual std::optional<std::string> nodeDir() const { return std::nullopt; }
};

// Reads the environment of this process (HOME, XDG_DATA_HOME, TMPDIR, TARN_HELPER_TOKEN_FILE,
// TARN_NODE_DIR).
class LinuxFiles final : public Files {
public:
    LinuxFiles();
    std::string applicationSupport() const override;
    std::string home() const override;
    std::string temporary() const override;
    std::string rootVolumeName() const override;
    std::optional<std::string> tokenFiles() const override { return tokenFiles_; }
    std::optional<std::string> nodeDir() const override { return nodeDir_; }

private:
    // Read once: the halt store, the connection and the shell's hidden folders must agree.
    std::optional<std::string> tokenFiles_;
    std::optional<std::string> nodeDir_;
};

} // namespace tarn::platform
