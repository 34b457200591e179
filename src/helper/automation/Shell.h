#pragma once

#include "core/script/AppleScriptPaths.h"
#include "helper/automation/Runners.h"
#include "helper/spine/ToolResult.h"
#include "platform/Programs.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::helper {

// What the shell tool needs of the helper around it.
struct ShellContext {
    ProcessRunners &runners;
    std::string home;       // the home folder as the system reports it, unresolved
    std::string temporary;  // the system's temporary folder
    std::string tokenFiles; // TARN_HELPER_TOKEN_FILE as the helper got it
    std::string nodeDir;    // TARN_NODE_DIR as the helper got it
    double timeout = 120;
};

// The agent application's data folders: ~/.tarn, ~/.tarn-dev, ~/.tarn-node, the folder of each
// connection file and the node folder (both hold the token). Each listed once, in that order.
std::vector<std::string> tarnDataDirs(const std::string &home, std::string_view tokenFiles,
                                      std::string_view nodeDir);

// The path with every trailing slash dropped, down to a lone "/".
std::string withoutTrailingSlashes(std::string p);

// A path as the shell tool compares it: "~" expanded, made absolute, links resolved as far as
// the path exists, "." and ".." removed, no trailing slash.
std::string shellResolvedPath(std::string_view path, const std::string &home);

// Whether the command asks for administrator rights (sudo, su, doas, pkexec, …).
bool asksForAdmin(std::string_view command);

struct SandboxPlaces {
    std::vector<std::string> writable; // usable folders, temporary folder, "/private/tmp", "/dev"
    std::string home;                  // unresolved
    std::string resolvedHome;
    std::vector<std::string> dataDirs; // unresolved
    // Secret places and data folders that resolve elsewhere than they read; each is denied
    // under both names so a link cannot lead around a rule.
    core::PathResolver resolve;
};

// Why the sandbox runner at `path` cannot be trusted, as a German sentence; nothing when it can.
// It and every folder above it, links resolved, must belong to root or to this user and be
// writable by nobody else: whoever could replace it would run commands without a sandbox. A
// folder with the sticky bit (like /tmp) lets others replace only their own entries.
std::optional<std::string> untrustedRunner(const std::string &path);

// The profile handed to the sandbox runner; one line.
std::string sandboxProfile(const SandboxPlaces &places);

// The "shell" tool: runs "command" with zsh inside the profile, in the allowed folder "cwd".
boost::asio::awaitable<ToolResult> shellTool(const Args &args, ShellContext &ctx);

} // namespace tarn::helper
