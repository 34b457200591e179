/*
 * Fills a table from fixed system paths to local executables: three become files in selfDir, set
 * without a check, two the first executable candidate.
 */
#include "helper/app/Programs.h"

#include <initializer_list>
#include <unistd.h>

namespace tarn::helper {

namespace {
std::string firstExecutable(std::initializer_list<const char *> candidates) {
    // Order is preference: if both zsh paths are executable, /bin/zsh wins.
    for (const char *c : candidates)
        if (::access(c, X_OK) == 0) return c;
    // On an empty result the caller leaves that table entry untouched.
    return "";
}
} // namespace

void fillSystemPrograms(platform::ProgramTable &table, const std::string &selfDir) {
    table.set("/usr/bin/sandbox-exec", selfDir + "/tarn-sandbox");
    // Neither AppleScript nor Shortcuts exist here; their stand-ins say so and fail.
    table.set("/usr/bin/osascript", selfDir + "/tarn-no-osascript");
    table.set("/usr/bin/shortcuts", selfDir + "/tarn-no-shortcuts");
    if (auto zsh = firstExecutable({"/bin/zsh", "/usr/bin/zsh"}); !zsh.empty())
        table.set("/bin/zsh", zsh);
    if (auto pkill = firstExecutable({"/usr/bin/pkill", "/bin/pkill"}); !pkill.empty())
        table.set("/usr/bin/pkill", pkill);
}

} // namespace tarn::helper
