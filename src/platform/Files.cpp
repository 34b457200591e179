/*
 * Finds the user's folders from environment variables with fallbacks, reading them anew on each
 * call, while the two TARN_ values stay as they were at construction.
 */
#include "platform/Files.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace tarn::platform {

std::string env(const char *name) {
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

LinuxFiles::LinuxFiles() {
    // Set but empty still counts as set here, whereas env() makes both cases an empty string.
    if (const char *v = std::getenv("TARN_HELPER_TOKEN_FILE")) tokenFiles_ = v;
    if (const char *v = std::getenv("TARN_NODE_DIR")) nodeDir_ = v;
}

std::string LinuxFiles::home() const {
    std::string h = env("HOME");
    if (!h.empty()) return h;
    if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string LinuxFiles::applicationSupport() const {
    std::string x = env("XDG_DATA_HOME");
    // A relative XDG path is invalid by the XDG rules and is ignored.
    if (!x.empty() && x.front() == '/') return x;
    return home() + "/.local/share";
}

std::string LinuxFiles::temporary() const {
    std::string t = env("TMPDIR");
    if (t.empty() || t.front() != '/') t = "/tmp";
    // Never empty here, so back() is valid; "/var/tmp" becomes "/var/tmp/".
    if (t.back() != '/') t += '/';
    return t;
}

std::string LinuxFiles::rootVolumeName() const {
    return "Macintosh HD";
}

} // namespace tarn::platform
