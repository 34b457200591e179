#include "helper/automation/Shell.h"

#include "core/TokenFiles.h"

#include "core/IcuRegex.h"
#include "core/UnicodeText.h"
#include "helper/spine/CallArgs.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn::helper {

namespace {

// Linux's limit for one argument of a program start (MAX_ARG_STRLEN), the terminating zero
// included.
constexpr std::size_t kMaxArgumentBytes = 128 * 1024;

constexpr std::array<std::string_view, 9> kDeniedPrograms{
    "/bin/launchctl",     "/usr/bin/open",      "/usr/bin/osascript",
    "/usr/bin/shortcuts", "/usr/bin/automator", "/usr/bin/crontab",
    "/usr/bin/at",        "/usr/bin/security",  "/usr/bin/sudo",
};

void addOnce(std::vector<std::string> &list, std::string item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

// Inside a profile string: backslashes and double quotes are dropped, nothing else escaped.
std::string profileQuoted(std::string_view path) {
    std::string out;
    out.reserve(path.size() + 2);
    out += '"';
    for (char c : path)
        if (c != '\\' && c != '"') out += c;
    out += '"';
    return out;
}

// The place as given, then where it really leads when that differs.
std::vector<std::string> bothNames(const std::string &place, const core::PathResolver &resolve) {
    std::vector<std::string> out{place};
    if (resolve) addOnce(out, resolve(place));
    return out;
}

} // namespace

std::vector<std::string> tarnDataDirs(const std::string &home, std::string_view tokenFiles,
                                      std::string_view nodeDir) {
    std::vector<std::string> dirs{home + "/.tarn", home + "/.tarn-dev", home + "/.tarn-node"};
    for (const auto &piece : core::tokenFileList(tokenFiles)) {
        std::string parent = core::AppleScriptFiles::parentFolder(piece);
        if (!parent.empty()) addOnce(dirs, parent);
    }
    // The node folder holds helper.json with the token, like the folders above.
    if (!nodeDir.empty()) addOnce(dirs, withoutTrailingSlashes(std::string(nodeDir)));
    return dirs;
}

std::string withoutTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

std::string shellResolvedPath(std::string_view path, const std::string &home) {
    std::string p(path);
    if (p == "~")
        p = home;
    else if (p.starts_with("~/"))
        p = home + p.substr(1);
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(p), ec);
    if (ec) return withoutTrailingSlashes(p);
    return withoutTrailingSlashes(core::ASPath::resolveLinks(abs.lexically_normal().string()));
}

bool asksForAdmin(std::string_view command) {
    static const core::IcuRegex pattern(
        R"(\b(sudo|doas|pkexec)\b|(^|[;&|(\s`])su(\s|$)|administrator\s+privileges)",
        core::IcuRegex::CaseInsensitive);
    return pattern.search(command);
}

std::optional<std::string> untrustedRunner(const std::string &path) {
    const std::string tail = " — nichts ausgeführt.";
    // The folder the link sits in, then the runner itself, each with every folder above it.
    for (std::string place :
         {core::ASPath::resolveLinks(std::filesystem::path(path).parent_path().string()),
          core::ASPath::resolveLinks(path)}) {
        for (std::filesystem::path p(place);; p = p.parent_path()) {
            struct stat st {};
            // A runner that is not there fails at its start, with the start's own reason.
            if (::stat(p.c_str(), &st) != 0) return std::nullopt;
            if (st.st_uid != 0 && st.st_uid != ::geteuid())
                return "Die Sandbox ist nicht sicher: " + p.string() +
                       " gehört einem anderen Benutzer" + tail;
            bool othersReplace = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
            if (othersReplace && !(S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)))
                return "Die Sandbox ist nicht sicher: " + p.string() +
                       " ist auch für andere als den Eigentümer beschreibbar" + tail;
            if (p == p.parent_path()) break;
        }
    }
    return std::nullopt;
}

std::string sandboxProfile(const SandboxPlaces &places) {
    std::string p;
    p.reserve(4096);
    p += "(version 1)";
    p += "(allow default)";
    p += R"((deny network-outbound (remote ip "localhost:*")))";
    p += "(deny network-outbound (remote unix-socket))";
    p += R"((deny network-bind (local ip "localhost:*")))";
    p += R"((deny network-inbound (local ip "localhost:*")))";
    p +=
        R"((allow network-outbound (remote unix-socket (path-literal "/private/var/run/mDNSResponder"))))";
    p +=
        R"((deny mach-lookup (global-name "com.apple.windowserver.active") (global-name "com.apple.windowserver") (global-name "com.apple.tccd") (global-name "com.apple.tccd.system") (global-name "com.apple.replayd")))";
    p += "(deny appleevent-send)";
    p += "(deny lsopen)";
    p += "(deny job-creation)";
    p += "(deny file-write*)";

    p += "(allow file-write* ";
    for (std::size_t i = 0; i < places.writable.size(); ++i) {
        if (i) p += ' ';
        p += "(subpath " + profileQuoted(places.writable[i]) + ")";
    }
    p += ")";

    p += "(deny process-exec ";
    for (std::size_t i = 0; i < kDeniedPrograms.size(); ++i) {
        if (i) p += ' ';
        p += "(literal " + profileQuoted(kDeniedPrograms[i]) + ")";
    }
    p += ")";

    std::vector<std::string> homes{places.home};
    if (!places.resolvedHome.empty()) addOnce(homes, places.resolvedHome);
    for (const auto &h : homes)
        p += "(deny file-write* (subpath " + profileQuoted(h + "/Library") + ") (regex #\"^" +
             core::regexEscaped(h) + "/\\.\"))";

    std::vector<std::string> secret;
    for (std::string_view r : core::SecretPaths::homeRelative)
        for (const auto &h : homes)
            for (auto &name : bothNames(h + "/" + std::string(r), places.resolve))
                addOnce(secret, std::move(name));
    for (const auto &s : secret)
        p += "(deny file-read* (subpath " + profileQuoted(s) + "))";

    std::vector<std::string> data;
    for (const auto &d : places.dataDirs)
        for (auto &name : bothNames(d, places.resolve))
            addOnce(data, std::move(name));
    for (const auto &d : data)
        p += "(deny file-read* file-write* (subpath " + profileQuoted(d) + "))";
    return p;
}

boost::asio::awaitable<ToolResult> shellTool(const Args &args, ShellContext &ctx) {
    // Both must be strings before anything else is looked at.
    if (!args.is_object() || !args.contains("command") || !args["command"].is_string() ||
        !args.contains("cwd") || !args["cwd"].is_string())
        co_return ToolResult::error("command und cwd fehlen.");
    const std::string command = args["command"].get<std::string>();
    const std::string cwd = args["cwd"].get<std::string>();

    if (asksForAdmin(command))
        co_return ToolResult::error(
            "Ohne Adminrechte — sudo, su und Adminrechte gibt es hier nicht.");

    const std::string resolvedHome = shellResolvedPath(ctx.home, ctx.home);
    // The shell keeps the string entries of a list that also holds others.
    std::vector<std::string> allowed;
    for (const auto &d : CallArgs::of(args).dirsGiven.entries)
        allowed.push_back(shellResolvedPath(d, ctx.home));
    const std::vector<std::string> usable = core::AllowedDirs::usable(allowed, resolvedHome);

    const std::string cwdPath = shellResolvedPath(cwd, ctx.home);
    if (!core::AllowedDirs::contains(usable, cwdPath))
        co_return ToolResult::error(cwd + " ist kein freigegebener Ordner.");
    struct stat st {};
    if (::stat(cwdPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        co_return ToolResult::error(cwd + " gibt es nicht.");

    SandboxPlaces places;
    places.writable = usable;
    places.writable.push_back(shellResolvedPath(ctx.temporary, ctx.home));
    places.writable.push_back("/private/tmp");
    places.writable.push_back("/dev");
    places.home = ctx.home;
    places.resolvedHome = resolvedHome;
    places.dataDirs = tarnDataDirs(ctx.home, ctx.tokenFiles, ctx.nodeDir);
    places.resolve = core::ASPath::resolveLinks;

    // The kernel takes no single argument of 128 KiB or more: say so instead of failing the start.
    std::string profile = sandboxProfile(places);
    if (command.size() >= kMaxArgumentBytes)
        co_return ToolResult::error(
            "Der Befehl ist zu lang (höchstens 128 KiB) — nichts ausgeführt.");
    if (profile.size() >= kMaxArgumentBytes)
        co_return ToolResult::error(
            "Der Befehl ist zu lang: mit so vielen freigegebenen Ordnern werden die Regeln der "
            "Sandbox größer als 128 KiB — nichts ausgeführt.");
    if (auto runner = ctx.runners.programs().resolve("/usr/bin/sandbox-exec"))
        if (auto problem = untrustedRunner(*runner)) co_return ToolResult::error(*problem);
    std::vector<std::string> runArgs{"-p", std::move(profile), "/bin/zsh", "-f", "-c", command};
    ToolResult result = co_await ctx.runners.runDisclaimed(
        "/usr/bin/sandbox-exec", std::move(runArgs), cwdPath, ctx.timeout);
    co_return result;
}

} // namespace tarn::helper
