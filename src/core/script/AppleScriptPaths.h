#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::core {

// One link of a literal path chain in a script.
struct ASPathPart {
    enum class Kind : std::uint8_t { posix, name, disk, home, desktop, startupDisk };

    Kind kind = Kind::home;
    std::string text; // path, name or volume; empty for home, desktop and startupDisk

    static ASPathPart posix(std::string path) { return {Kind::posix, std::move(path)}; }
    static ASPathPart name(std::string text) { return {Kind::name, std::move(text)}; }
    static ASPathPart disk(std::string volume) { return {Kind::disk, std::move(volume)}; }
    static ASPathPart home() { return {Kind::home, {}}; }
    static ASPathPart desktop() { return {Kind::desktop, {}}; }
    static ASPathPart startupDisk() { return {Kind::startupDisk, {}}; }

    // ["posix", path], ["name", text], ["disk", name], ["home"], ["desktop"], ["startup-disk"].
    std::vector<std::string> pair() const;

    bool operator==(const ASPathPart &) const = default;
};

// Parts in source order, innermost first.
using ASPathChain = std::vector<ASPathPart>;

// Maps a path to the same path with symbolic links resolved (as far as the path exists);
// answers the path unchanged when nothing can be resolved.
using PathResolver = std::function<std::string(const std::string &)>;

namespace ASPath {

bool isCheckable(const ASPathChain &parts);
// One step of isCheckable, which walks a chain from its outermost part: whether that part
// passes; `base` tells whether an outer part gave an absolute base and is set when this one does.
bool checkablePart(ASPathPart::Kind kind, std::string_view text, bool &base);

// The text split at every separator, empty pieces kept.
std::vector<std::string> components(std::string_view text, char32_t separator);

// The POSIX path of a checkable chain; nothing for a chain that is not checkable.
std::optional<std::string> posixPath(const ASPathChain &parts, std::string_view home,
                                     std::string_view startupVolume);

// The path as the startup volume names it: "/Volumes/<startup volume>/…" is "/…" (the
// volume's name compared as places are).
std::string onStartupVolume(std::string path, std::string_view startupVolume);
// The resolver that asks the file system: links in the longest existing prefix are resolved.
std::string resolveLinks(const std::string &path);

} // namespace ASPath

namespace SecretPaths {

// Places below a home folder that hold keys, credentials, keychains, browser profiles, mail
// and message stores and shell histories.
inline constexpr std::array<std::string_view, 32> homeRelative{
    ".ssh",
    ".aws",
    ".gnupg",
    ".netrc",
    ".docker",
    ".kube",
    ".npmrc",
    ".config/gh",
    ".config/gcloud",
    "Library/Keychains",
    "Library/Cookies",
    "Library/Application Support/Google/Chrome",
    "Library/Application Support/Firefox",
    "Library/Safari",
    "Library/Application Support/BraveSoftware",
    "Library/Application Support/Arc",
    "Library/Messages",
    "Library/Mail",
    "Library/Application Support/Microsoft Edge",
    "Library/Application Support/Vivaldi",
    "Library/Application Support/com.operasoftware.Opera",
    "Library/Application Support/Slack",
    "Library/Containers",
    "Library/Group Containers",
    ".git-credentials",
    ".claude",
    ".codex",
    ".config",
    ".cargo/credentials.toml",
    ".pypirc",
    ".zsh_history",
    ".bash_history",
};

} // namespace SecretPaths

namespace AllowedDirs {

// The allowed folders an agent may really use: below the home folder but outside ~/Library
// and hidden folders, or a folder on another volume.
std::vector<std::string> usable(const std::vector<std::string> &dirs, std::string_view home);

// The path equals one of the folders or lies below one.
bool contains(const std::vector<std::string> &dirs, std::string_view path);

} // namespace AllowedDirs

// Why a script may not write a path.
struct ASFileDecision {
    enum class Kind { forbidden, needsDir };

    Kind kind = Kind::forbidden;
    std::string path; // the refused path, or the folder that would have to be allowed

    static ASFileDecision forbidden(std::string path) { return {Kind::forbidden, std::move(path)}; }
    static ASFileDecision needsDir(std::string dir) { return {Kind::needsDir, std::move(dir)}; }

    std::string text() const;

    bool operator==(const ASFileDecision &) const = default;
};

namespace AppleScriptFiles {

// The first problem among the resolved write paths. Every path is judged as written and with
// its links resolved, against the places as given and resolved, so a link cannot lead a write
// into a forbidden place or out of the allowed folders.
std::optional<ASFileDecision> problem(const std::vector<std::string> &writes,
                                      const std::vector<std::string> &allowedDirs,
                                      const std::string &home,
                                      const std::vector<std::string> &dataDirs,
                                      const PathResolver &resolve);
// Without a resolver: the paths are compared as they stand.
std::optional<ASFileDecision> problem(const std::vector<std::string> &writes,
                                      const std::vector<std::string> &allowedDirs,
                                      const std::string &home,
                                      const std::vector<std::string> &dataDirs);

// The refusal for the first read path that lies in a secret place or in the agent
// application's data; the same literal-and-resolved comparison as for writes.
std::optional<std::string> readProblem(const std::vector<std::string> &reads,
                                       const std::vector<std::string> &homes,
                                       const std::vector<std::string> &dataDirs,
                                       const PathResolver &resolve);
std::optional<std::string> readProblem(const std::vector<std::string> &reads,
                                       const std::vector<std::string> &homes,
                                       const std::vector<std::string> &dataDirs);

// The folder of a path as the platform's path functions give it ("/a/b" -> "/a", "/a" -> "/").
std::string parentFolder(std::string_view path);

} // namespace AppleScriptFiles

} // namespace tarn::core
