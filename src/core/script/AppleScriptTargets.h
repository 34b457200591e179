#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarn::core {

// Why an app name that a script addresses is refused.
struct ASTargetProblem {
    enum class Kind { unstable, notName, blocked, terminal, notAllowed };

    Kind kind = Kind::unstable;
    std::string name; // as written in the script

    // "unstable", "not-name", "blocked", "terminal", "not-allowed".
    std::string_view code() const;
    std::string text() const;
    // Code -> text with "{name}" in place of the name.
    static const std::unordered_map<std::string_view, std::string_view> &templates();

    bool operator==(const ASTargetProblem &) const = default;
};

namespace AppleScriptTargets {

// The comparison key of an app name: NFKC, lower-cased.
std::string key(std::string_view name);

// Not empty, already NFKC, no blanks around it, no two spaces in a row.
bool isStable(std::string_view name);
// Letters, marks, numbers, space and - _ & ' + ( ) ! , only.
bool isAppName(std::string_view name);

// `targets` are the names the script addresses, `app` the call's app, `allowed` its app list.
std::optional<ASTargetProblem> problem(const std::vector<std::string> &targets,
                                       const std::string &app,
                                       const std::vector<std::string> &allowed);

} // namespace AppleScriptTargets

namespace AppLocation {

// Refuses an app that lies in a folder where an agent can create apps itself.
std::optional<std::string> problem(const std::string &name, std::string_view appPath,
                                   const std::vector<std::string> &forbiddenRoots);

} // namespace AppLocation

// Facts about one item a script opens, filled from the file system and the app registry.
struct OpenedItem {
    std::string path; // resolved POSIX path
    bool exists = false;
    bool isDirectory = false;
    bool isPackage = false;
    bool isApplication = false;
    bool isExecutableFile = false;
    std::vector<std::string> dangerousTypes; // entries of OpenCheck::dangerousTypes it conforms to
    std::optional<std::string> openerName;   // the app that would open it, without extension
    std::optional<std::string> openerBundle;

    OpenedItem() = default;
    OpenedItem(std::string path, bool exists) : path(std::move(path)), exists(exists) {}

    bool operator==(const OpenedItem &) const = default;
};

namespace OpenCheck {

// Content types that start code.
inline constexpr std::array<std::string_view, 13> dangerousTypes{
    "public.executable",
    "com.apple.application",
    "public.script",
    "public.shell-script",
    "com.apple.applescript.script",
    "com.apple.applescript.text",
    "com.apple.applescript.script-bundle",
    "com.apple.automator-workflow",
    "com.apple.terminal.shell-script",
    "com.apple.terminal.session",
    "com.apple.installer-package-archive",
    "com.sun.java-archive",
    "com.apple.internet-location",
};

// Extensions of files that point elsewhere.
inline constexpr std::array<std::string_view, 4> redirectExtensions{"webloc", "inetloc", "fileloc",
                                                                    "url"};

// Nothing when the item is harmless to open through the Finder.
std::optional<std::string> problem(const OpenedItem &item, const std::vector<std::string> &allowed);

} // namespace OpenCheck

} // namespace tarn::core
