#include "helper/automation/Automation.h"

#include "core/AppLists.h"
#include "core/ApprovalRules.h"
#include "core/script/AppleScriptPaths.h"
#include "helper/automation/Shell.h"
#include "helper/spine/Context.h"
#include "helper/spine/Presence.h"
#include "helper/spine/Tools.h"
#include "platform/Files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <unistd.h>

namespace tarn::helper {

namespace {

constexpr const char *kRefusedPrefix = "Das Skript ist hier nicht erlaubt: ";
constexpr int kMaxResolvePasses = 8;
constexpr std::size_t kMaxScriptBytes = 128 * 1024;

// A list argument counts only when every entry is a string; anything else is an empty list.
bool keepFront(const Args &args) {
    if (!args.is_object()) return false;
    auto it = args.find("_keepFront");
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

// A path as a standardized file URL gives it: absolute, no "." or ".." components.
std::string standardized(const std::string &path) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(path), ec);
    if (ec) return withoutTrailingSlashes(path);
    return withoutTrailingSlashes(abs.lexically_normal().string());
}

std::string fileNameWithoutExtension(const std::string &path) {
    return std::filesystem::path(withoutTrailingSlashes(path)).stem().string();
}

std::string inputFileName(const std::string &temporary) {
    std::random_device random;
    std::array<std::uint8_t, 16> bytes{};
    for (auto &b : bytes)
        b = static_cast<std::uint8_t>(random());
    std::string dir = temporary.empty() ? "/tmp/" : temporary;
    if (dir.back() != '/') dir += '/';
    return dir + "tarn-" + core::ApprovalRules::nonce(bytes) + ".txt";
}

// Only the user may read the input; an existing file or a link at the name is never written
// through.
void writeInputFile(const std::string &path, const std::string &text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const char *p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// Removes the shortcut's input file however the run ends.
struct RemovedAtEnd {
    std::optional<std::string> path;
    ~RemovedAtEnd() {
        if (path) ::unlink(path->c_str());
    }
};

std::string rejectText(core::ASReject r) {
    return std::string(core::text(r));
}

} // namespace

core::OpenedItem openedItem(const std::string &path, platform::Items &items,
                            platform::Workspace &workspace) {
    std::string current = standardized(path);
    for (int pass = 0; pass < kMaxResolvePasses; ++pass) {
        std::string next = current;
        if (auto alias = items.resolveAlias(next)) next = *alias;
        next = standardized(core::ASPath::resolveLinks(next));
        if (next == current) break;
        current = std::move(next);
    }

    core::OpenedItem item(current, items.exists(current));
    if (!item.exists) return item;
    auto facts = items.facts(current);
    if (!facts) return item;
    item.isDirectory = facts->isDirectory;
    item.isPackage = facts->isPackage;
    item.isApplication = facts->isApplication;
    item.isExecutableFile = facts->isRegularFile && facts->isExecutable;
    if (facts->contentType)
        for (std::string_view type : core::OpenCheck::dangerousTypes)
            if (items.conformsTo(*facts->contentType, std::string(type)))
                item.dangerousTypes.emplace_back(type);
    if (!item.isDirectory || item.isPackage) {
        if (auto opener = workspace.defaultOpener(current)) {
            item.openerName = fileNameWithoutExtension(*opener);
            if (auto bundle = workspace.bundle(*opener)) item.openerBundle = bundle->bundleId;
        }
    }
    return item;
}

namespace {

// The app a target name resolves to is judged by its bundle's own name and identifier, so that
// a blocked, terminal or explicit-only app is not reached under its name in another language.
std::optional<core::ASTargetProblem>
resolvedAppProblem(const std::string &name, const std::string &bundlePath,
                   const std::optional<std::string> &bundleId,
                   const std::vector<std::string> &allowedApps) {
    using Kind = core::ASTargetProblem::Kind;
    const std::string appKey = core::AppleScriptTargets::key(fileNameWithoutExtension(bundlePath));
    if (core::BLOCKED_NAMES.contains(appKey) ||
        (bundleId && core::BLOCKED_BUNDLES.contains(*bundleId)))
        return core::ASTargetProblem{Kind::blocked, name};
    if (core::TERMINAL_NAMES.contains(appKey)) return core::ASTargetProblem{Kind::terminal, name};
    if (!core::EXPLICIT_ONLY_NAMES.contains(appKey) && !core::isExplicitOnlyBundle(bundleId))
        return std::nullopt;
    const std::string nameKey = core::AppleScriptTargets::key(name);
    const std::string idKey = bundleId ? core::AppleScriptTargets::key(*bundleId) : std::string();
    for (const auto &a : allowedApps) {
        const std::string k = core::AppleScriptTargets::key(a);
        if (k == nameKey || k == appKey || (!idKey.empty() && k == idKey)) return std::nullopt;
    }
    return core::ASTargetProblem{Kind::notAllowed, name};
}

} // namespace

std::optional<ToolResult> automationRuntimeProblem(const core::ASFindings &findings,
                                                   const std::vector<std::string> &allowedApps,
                                                   const std::vector<std::string> &allowedDirs,
                                                   AutomationContext &ctx) {
    auto resolved = [&](const std::string &p) { return shellResolvedPath(p, ctx.home); };
    const std::string home = resolved(ctx.home);
    // Only where an allowed folder really leads counts, as for the shell: a link named in the
    // list must not make the home or a system folder writable.
    const std::string volume = ctx.startupVolume.empty() ? "Macintosh HD" : ctx.startupVolume;
    // The startup volume under /Volumes is the root: a folder there is the folder without it.
    std::vector<std::string> allowed;
    allowed.reserve(allowedDirs.size());
    for (const auto &d : allowedDirs)
        allowed.push_back(core::ASPath::onStartupVolume(resolved(d), volume));
    const std::vector<std::string> usable = core::AllowedDirs::usable(allowed, home);
    // As the home folder reports them; the file rules add where they lead.
    const std::vector<std::string> dataDirs = tarnDataDirs(ctx.home, ctx.tokenFiles, ctx.nodeDir);

    // Apps in a folder an agent can fill itself are not addressed.
    std::vector<std::string> roots = usable;
    roots.push_back(resolved(ctx.temporary));
    roots.push_back("/private/tmp");
    roots.push_back("/private/var/folders");
    for (const auto &d : dataDirs)
        roots.push_back(resolved(d));
    if (!findings.targets.empty()) {
        const auto running = ctx.workspace.runningApplications();
        // A script names the same few apps again and again: each is looked up once.
        std::set<std::string> looked; // ordered: no hash a script could aim at
        for (const auto &name : findings.targets) {
            const std::string key = core::AppleScriptTargets::key(name);
            if (!looked.insert(key).second) continue;
            // the app's bundle and its identifier
            std::vector<std::pair<std::string, std::optional<std::string>>> candidates;
            for (const auto &app : running)
                if (app.localizedName && app.bundlePath &&
                    core::AppleScriptTargets::key(*app.localizedName) == key)
                    candidates.emplace_back(*app.bundlePath, app.bundleId);
            if (auto path = ctx.items.applicationPath(name)) {
                auto facts = ctx.workspace.bundle(*path);
                candidates.emplace_back(*path, facts ? facts->bundleId : std::nullopt);
            }
            for (const auto &[path, bundleId] : candidates) {
                if (auto p = resolvedAppProblem(name, path, bundleId, allowedApps))
                    return ToolResult::error(p->text());
                if (auto t = core::AppLocation::problem(name, resolved(path), roots))
                    return ToolResult::error(*t);
            }
        }
    }

    const core::PathResolver resolve = core::ASPath::resolveLinks;

    // A script names the same few files again and again: each path is looked at once, so the
    // file-system queries grow with the paths, not with the script.
    std::vector<std::string> writes;
    std::set<std::string> written;
    for (const auto &chain : findings.writes) {
        auto p = core::ASPath::posixPath(chain, ctx.home, volume);
        if (!p) return ToolResult::error(rejectText(core::ASReject::write));
        *p = core::ASPath::onStartupVolume(std::move(*p), volume);
        if (written.insert(*p).second) writes.push_back(std::move(*p));
    }
    // Each path is judged as written and where its links lead, against the places as named and
    // as resolved.
    if (auto d = core::AppleScriptFiles::problem(writes, usable, ctx.home, dataDirs, resolve)) {
        ToolResult r = ToolResult::error(d->text());
        if (d->kind == core::ASFileDecision::Kind::needsDir)
            r.request = std::map<std::string, std::string>{{"kind", "dir"}, {"value", d->path}};
        return r;
    }

    std::vector<std::string> reads;
    std::vector<std::string> opens;
    std::set<std::string> read, opened;
    for (const auto *list : {&findings.reads, &findings.opens}) {
        for (const auto &chain : *list) {
            auto p = core::ASPath::posixPath(chain, ctx.home, volume);
            if (!p) return ToolResult::error(rejectText(core::ASReject::read));
            *p = core::ASPath::onStartupVolume(std::move(*p), volume);
            if (list == &findings.opens && opened.insert(*p).second) opens.push_back(*p);
            if (read.insert(*p).second) reads.push_back(std::move(*p));
        }
    }
    if (auto t = core::AppleScriptFiles::readProblem(reads, {home, ctx.home}, dataDirs, resolve))
        return ToolResult::error(kRefusedPrefix + *t);

    for (const auto &p : opens) {
        const core::OpenedItem item = openedItem(p, ctx.items, ctx.workspace);
        if (auto t = core::OpenCheck::problem(item, allowedApps))
            return ToolResult::error(kRefusedPrefix + *t);
    }
    return std::nullopt;
}

boost::asio::awaitable<ToolResult> runAutomation(const Args &args, AutomationContext &ctx) {
    if (auto shortcut = argString(args, "shortcut"); shortcut && !shortcut->empty()) {
        // A leading "-" would be read as an option of the Shortcuts tool, not as a name.
        if (shortcut->front() == '-')
            co_return ToolResult::error(
                "Ein Kurzbefehl-Name darf nicht mit „-“ beginnen — so hieße er eine Option.");
        std::vector<std::string> runArgs{"run", *shortcut};
        RemovedAtEnd input;
        if (auto text = argString(args, "input")) {
            input.path = inputFileName(ctx.temporary);
            writeInputFile(*input.path, *text);
            runArgs.push_back("--input-path");
            runArgs.push_back(*input.path);
        }
        ToolResult r = co_await ctx.runners.runDisclaimed("/usr/bin/shortcuts", std::move(runArgs),
                                                          std::nullopt, ctx.timeout);
        co_return r;
    }

    auto script = argString(args, "applescript");
    auto app = argString(args, "app");
    if (!script || !app) co_return ToolResult::error("shortcut oder applescript + app fehlt.");
    // The runner gets the script as one argument, which the kernel takes only below 128 KiB;
    // a larger one is refused before any check, which then also stays short.
    if (script->size() >= kMaxScriptBytes)
        co_return ToolResult::error(
            "Das Skript ist zu lang (höchstens 128 KiB) — nichts ausgeführt.");
    if (auto sent = core::AppleScriptGuard::sentProblem(*script))
        co_return ToolResult::error(*sent);
    const core::ASVerdict verdict = core::AppleScriptGuard::check(*script, keepFront(args));
    if (auto r = verdict.rejected()) co_return ToolResult::error(kRefusedPrefix + rejectText(*r));
    const core::ASFindings &findings = *verdict.findings();

    // The script's targets are compared by their own key, so the entries go as given.
    const CallArgs call = CallArgs::of(args);
    const std::vector<std::string> allowedApps = call.allowedAppEntries();
    if (auto p = core::AppleScriptTargets::problem(findings.targets, *app, allowedApps))
        co_return ToolResult::error(p->text());
    if (auto r = automationRuntimeProblem(findings, allowedApps, call.allowedDirs(), ctx))
        co_return *r;

    std::vector<std::string> runArgs{"-e", *script};
    ToolResult r = co_await ctx.runners.runInheriting("/usr/bin/osascript", std::move(runArgs),
                                                      std::nullopt, ctx.timeout);
    co_return r;
}

namespace {

// The automation tool's runners and settings, made on the first call and kept with the
// helper's context, so its runners outlive every call and end with the context.
struct AutomationService {
    ProcessRunners runners;
    AutomationContext context;
    StopRunsOnHalt stop;
    explicit AutomationService(Context &c)
        : runners(c.scheduler(), *c.desktop().programs, c.desktop().files->home()),
          context{runners,
                  *c.desktop().workspace,
                  *c.desktop().items,
                  c.desktop().files->home(),
                  c.desktop().files->temporary(),
                  c.desktop().files->rootVolumeName(),
                  c.desktop().files->tokenFiles().value_or(""),
                  c.desktop().files->nodeDir().value_or(""),
                  120},
          stop(c.control(), runners) {}
};

// The context's store makes only what has a default constructor: the service is made here.
struct AutomationSlot {
    std::unique_ptr<AutomationService> service;
};
AutomationService &automationService(Context &ctx) {
    auto &slot = ctx.store<AutomationSlot>().service;
    if (!slot) slot = std::make_unique<AutomationService>(ctx);
    return *slot;
}

boost::asio::awaitable<ToolResult> automation(Tools &tools, const Args &args) {
    // The user keeps the front app: whatever the run brings forward is sent back, until shortly
    // after it ends.
    const bool keep = keepFront(args);
    if (keep) tools.context().foregroundWatch().watchAny();
    ToolResult r = co_await runAutomation(args, automationService(tools.context()).context);
    if (keep) tools.context().foregroundWatch().endAny();
    co_return r;
}

} // namespace

void registerAutomationTool(Tools &tools) {
    auto &d = tools.context().desktop();
    // Without programs, folders, the workspace or the item facts nothing can run or be checked:
    // the tool is announced but not served.
    ToolEntry entry;
    entry.name = "automation";
    entry.acting = true;
    entry.helloPlace = 13;
    if (d.programs && d.files && d.workspace && d.items) entry.foreground = automation;
    tools.table().add(std::move(entry));
}

} // namespace tarn::helper
