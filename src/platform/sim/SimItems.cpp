/*
 * Answers questions about paths, content types and applications by joining the scene with the real
 * file system. A path that names one of the scene's bundles is answered from the model alone and
 * need not exist on disk; other paths go to stat, access and realpath. Content types come from the
 * file-name extension through one fixed table, and a second table of parent types lets conformsTo
 * climb from a type to its more general ones. Applications are looked up by name in the scene
 * only. isBundle takes the model's mutex itself, so the other methods call it without holding that
 * lock.
 */
#include "core/UnicodeText.h"
#include "platform/sim/Services.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn::platform::sim {

namespace {

// Extensions are written without the dot, the form extensionOf returns. The comparison is exact
// and the first matching row wins.
struct ExtensionType {
    std::string_view extension;
    std::string_view type;
    bool package; // a folder with this extension shows as one file
};

// The content types by file-name extension; lower-case extensions.
constexpr std::array<ExtensionType, 33> kExtensions{{
    {"app", "com.apple.application-bundle", true},
    {"sh", "public.shell-script", false},
    {"bash", "public.bash-script", false},
    {"zsh", "public.zsh-script", false},
    {"csh", "public.csh-script", false},
    {"ksh", "public.ksh-script", false},
    {"command", "com.apple.terminal.shell-script", false},
    {"tool", "com.apple.terminal.shell-script", false},
    {"terminal", "com.apple.terminal.session", false},
    {"py", "public.python-script", false},
    {"rb", "public.ruby-script", false},
    {"pl", "public.perl-script", false},
    {"php", "public.php-script", false},
    {"js", "com.netscape.javascript-source", false},
    {"scpt", "com.apple.applescript.script", false},
    {"applescript", "com.apple.applescript.text", false},
    {"scptd", "com.apple.applescript.script-bundle", true},
    {"workflow", "com.apple.automator-workflow", true},
    {"pkg", "com.apple.installer-package-archive", false},
    {"mpkg", "com.apple.installer-package-archive", false},
    {"jar", "com.sun.java-archive", false},
    {"webloc", "com.apple.web-internet-location", false},
    {"inetloc", "com.apple.internet-location", false},
    {"fileloc", "com.apple.file-location", false},
    {"txt", "public.plain-text", false},
    {"md", "net.daringfireball.markdown", false},
    {"rtf", "public.rtf", false},
    {"rtfd", "com.apple.rtfd", true},
    {"html", "public.html", false},
    {"pdf", "com.adobe.pdf", false},
    {"png", "public.png", false},
    {"jpg", "public.jpeg", false},
    {"csv", "public.comma-separated-values-text", false},
}};

// Lists direct parents only; conformsTo finds the more distant ones by following the rows.
struct TypeParents {
    std::string_view type;
    std::array<std::string_view, 2> parents; // empty entries unused
};

// Must stay free of cycles, since conformsTo does not remember where it has been. A type without a
// row, such as "public.png", conforms only to itself.
constexpr std::array<TypeParents, 24> kParents{{
    {"com.apple.application-bundle", {"com.apple.application", "com.apple.package"}},
    {"com.apple.application", {"public.executable", ""}},
    {"public.unix-executable", {"public.executable", "public.data"}},
    {"public.shell-script", {"public.script", ""}},
    {"public.bash-script", {"public.shell-script", ""}},
    {"public.zsh-script", {"public.shell-script", ""}},
    {"public.csh-script", {"public.shell-script", ""}},
    {"public.ksh-script", {"public.shell-script", ""}},
    {"com.apple.terminal.shell-script", {"public.shell-script", ""}},
    {"public.python-script", {"public.script", ""}},
    {"public.ruby-script", {"public.script", ""}},
    {"public.perl-script", {"public.script", ""}},
    {"public.php-script", {"public.script", ""}},
    {"com.netscape.javascript-source", {"public.script", "public.source-code"}},
    {"public.script", {"public.source-code", ""}},
    {"public.source-code", {"public.plain-text", ""}},
    {"com.apple.applescript.script", {"public.data", ""}},
    {"com.apple.applescript.text", {"public.plain-text", ""}},
    {"com.apple.applescript.script-bundle", {"com.apple.package", ""}},
    {"com.apple.web-internet-location", {"com.apple.internet-location", ""}},
    {"public.plain-text", {"public.text", ""}},
    {"public.text", {"public.data", ""}},
    {"public.html", {"public.text", ""}},
    {"net.daringfireball.markdown", {"public.plain-text", ""}},
}};

// Keeps a lone "/", so the root does not turn into an empty path; "/a//" becomes "/a".
std::string_view withoutTrailingSlash(std::string_view p) {
    while (p.size() > 1 && p.back() == '/')
        p.remove_suffix(1);
    return p;
}

// "/Applications/Foo.app/" gives "Foo.app"; the root gives an empty name.
std::string_view lastComponent(std::string_view p) {
    p = withoutTrailingSlash(p);
    auto slash = p.rfind('/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// The extension of the last path component, lower-cased; empty without one.
std::string extensionOf(std::string_view path) {
    std::string_view name = lastComponent(path);
    auto dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".profile" has none. Of several, the
    // last counts, so "a.tar.gz" gives "gz".
    if (dot == std::string_view::npos || dot == 0) return {};
    return core::lowercased(name.substr(dot + 1));
}

// Null for an unknown extension. The row belongs to a constant table, so the pointer stays valid.
const ExtensionType *typeFor(std::string_view extension) {
    for (const auto &row : kExtensions)
        if (row.extension == extension) return &row;
    return nullptr;
}

// The bundle's name as the registry matches it: its file name without ".app".
std::string bundleName(std::string_view path) {
    std::string_view name = lastComponent(path);
    if (name.ends_with(".app")) name.remove_suffix(4);
    return std::string(name);
}

} // namespace

// True for the bundle itself, not for a path inside it. Both sides are resolved before comparing,
// so a link matches whichever side it is on.
bool SimItems::isBundle(const std::string &path) const {
    std::lock_guard lock(m_.mu);
    // A link to a bundle is the bundle, as a real link is.
    std::string p = m_.resolve(path);
    for (const auto &i : m_.installed)
        if (!i.path.empty() && m_.resolve(i.path) == p) return true;
    for (const auto &a : m_.apps)
        if (!a.path.empty() && m_.resolve(a.path) == p) return true;
    return false;
}

// Follows the scene's links first, then the disk's. The lock is released in between, because
// isBundle takes it again.
std::string SimItems::resolvingSymlinks(const std::string &path) {
    std::string p;
    {
        std::lock_guard lock(m_.mu);
        p = m_.resolve(path);
    }
    // Beyond the scene's links, the real file system's.
    char real[PATH_MAX];
    // A bundle of the scene keeps its scene path, as it may have no counterpart on disk. If
    // realpath fails, the path resolved so far is returned instead of an error.
    if (!isBundle(p) && ::realpath(p.c_str(), real)) return real;
    return p;
}

// stat follows links, so a link whose target is gone counts as not existing.
bool SimItems::exists(const std::string &path) {
    struct stat st {};
    return isBundle(path) || ::stat(path.c_str(), &st) == 0;
}

core::Expected<ItemFacts, ItemError> SimItems::facts(const std::string &path) {
    ItemFacts f;
    if (isBundle(path)) {
        f.isDirectory = f.isPackage = f.isApplication = true;
        f.contentType = "com.apple.application-bundle";
        return f;
    }
    struct stat st {};
    // ENOTDIR means a file stands where the path needs a folder, so the item cannot exist. Other
    // errors, such as a denied folder, leave that open and are reported as unreadable.
    if (::stat(path.c_str(), &st) != 0)
        return core::unexpected(errno == ENOENT || errno == ENOTDIR ? ItemError::missing
                                                                    : ItemError::unreadable);
    const ExtensionType *known = typeFor(extensionOf(path));
    if (S_ISDIR(st.st_mode)) {
        f.isDirectory = true;
        // Only a package extension turns a folder into one item: "a.rtfd" is a package, while a
        // folder named "a.txt" stays "public.folder".
        if (known && known->package) {
            f.isPackage = true;
            f.contentType = std::string(known->type);
            // Decided by the parent table: the type of "app" leads to "com.apple.application",
            // that of "rtfd" does not.
            f.isApplication = conformsTo(*f.contentType, "com.apple.application");
        } else {
            f.contentType = "public.folder";
        }
        return f;
    }
    if (S_ISREG(st.st_mode)) {
        f.isRegularFile = true;
        // The extension goes before the permission in choosing the type: an executable "run.sh" is
        // a shell script, and only an executable with an unknown extension or none becomes
        // "public.unix-executable".
        f.isExecutable = ::access(path.c_str(), X_OK) == 0;
        if (known)
            f.contentType = std::string(known->type);
        else
            f.contentType = f.isExecutable ? "public.unix-executable" : "public.data";
        return f;
    }
    // What is neither folder nor regular file, such as a socket, pipe or device.
    f.contentType = "public.item";
    return f;
}

// Never returns a path; the error only tells whether something is there.
core::Expected<std::string, ItemError> SimItems::resolveAlias(const std::string &path) {
    // No alias files on this desktop: only links lead elsewhere.
    if (!exists(path)) return core::unexpected(ItemError::missing);
    return core::unexpected(ItemError::notAlias);
}

// True for the type itself and for whatever its parents lead to: "public.bash-script" reaches
// "public.text" by way of shell script, script, source code and plain text. It does not hold the
// other way round.
bool SimItems::conformsTo(const std::string &type, const std::string &other) {
    // A short walk up a table without cycles.
    std::vector<std::string_view> todo{type};
    while (!todo.empty()) {
        std::string_view t = todo.back();
        todo.pop_back();
        if (t == other) return true;
        for (const auto &row : kParents)
            if (row.type == t)
                for (auto parent : row.parents)
                    if (!parent.empty()) todo.push_back(parent);
    }
    return false;
}

// Finds an application by its shown name or its bundle's file name, ignoring case, with or without
// ".app". Entries without a path are skipped, since there would be nothing to return.
std::optional<std::string> SimItems::applicationPath(const std::string &name) {
    std::string wanted = core::lowercased(name);
    if (wanted.ends_with(".app")) wanted.resize(wanted.size() - 4);
    // The name ".app" alone ends up empty here and finds nothing.
    if (wanted.empty()) return std::nullopt;
    auto matches = [&](const std::string &shown, const std::string &path) {
        return (!shown.empty() && core::lowercased(shown) == wanted) ||
               core::lowercased(bundleName(path)) == wanted;
    };
    std::lock_guard lock(m_.mu);
    // Installed applications are searched before the model's apps, so they win when both have the
    // name.
    for (const auto &i : m_.installed)
        if (!i.path.empty() && matches(i.name, i.path)) return i.path;
    for (const auto &a : m_.apps)
        if (!a.path.empty() && matches(a.name, a.path)) return a.path;
    return std::nullopt;
}

} // namespace tarn::platform::sim
