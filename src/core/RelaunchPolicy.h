#pragma once

#include "core/ContentProbe.h"
#include "core/NoWindow.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarn::core {

// The launch options of an app launch.
struct RelaunchConfig {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    bool createsNewApplicationInstance = false;
    bool activates = false;
    bool hides = false;
    bool addsToRecentItems = false;
    friend bool operator==(const RelaunchConfig &, const RelaunchConfig &) = default;

    // A relaunch: only the accessibility switch, in the background, not in the recent items.
    static RelaunchConfig accessible(bool hidden);
};

// What the relaunch decision knows about an app.
struct AppFacts {
    std::string bundleId;
    bool blocked = false;
    bool explicitOnly = false;
    bool browser = false;
    bool inAppList = false;
    // Built on the Chromium Embedded Framework: the switch is known to help.
    bool cef = false;
    // Refused the accessibility attributes earlier in this process.
    bool rememberedUnsupported = false;
    friend bool operator==(const AppFacts &, const AppFacts &) = default;
};

// Why an app counts as in use; anything but `free` turns a silent relaunch into a question.
enum class InUse {
    free,
    frontmost,
    recentInput,
    helperFresh,
    audio,
    powerAssertion,
    budget,
    unknown,
    unverified
};

// The German reason shown on the relaunch card (no full stop: the card embeds it); "" for free.
std::string reason(InUse inUse, std::string_view app);

// The user's recent use of apps; one instance lives in Control. Times are monotonic seconds.
class UsageLog {
public:
    static constexpr double window = 60;
    static constexpr std::size_t maxEntries = 512;

    explicit UsageLog(double started) : started_(started) {}

    double started() const { return started_; }
    void record(std::int32_t pid, double at);
    std::optional<double> lastUse(std::int32_t pid) const;
    std::size_t size() const { return last_.size(); }

    // audio and powerAssertion absent when their check failed.
    InUse verdict(std::int32_t pid, bool frontmost, std::optional<bool> audio,
                  std::optional<bool> powerAssertion, double now, double window) const;

private:
    double started_;
    std::unordered_map<std::int32_t, double> last_;
};

struct ProcessTree {
    // The process and all its descendants, from the map of every process to its parent.
    static std::set<std::int32_t>
    descendants(std::int32_t of, const std::unordered_map<std::int32_t, std::int32_t> &parents);
};

// The silent relaunches done so far: one per app per agent run, and none of a bundle within
// 600 s of its last one.
class RestartBudget {
public:
    static constexpr double bundleWindow = 600;

    bool allows(const std::string &bundle, const std::string &run, double now) const;
    void record(const std::string &bundle, const std::string &run, double now);

private:
    std::set<std::string> runs_;
    std::unordered_map<std::string, double> bundles_;
};

struct RelaunchDecision {
    enum class Kind { askRelaunch, none, relaunchSilently, offerVisible, askSpace, refuse };
    Kind kind = Kind::none;
    InUse inUse = InUse::free; // the card's reason, for askRelaunch only

    static RelaunchDecision askRelaunch(InUse why) { return {Kind::askRelaunch, why}; }
    static RelaunchDecision none() { return {Kind::none, InUse::free}; }
    static RelaunchDecision relaunchSilently() { return {Kind::relaunchSilently, InUse::free}; }
    static RelaunchDecision offerVisible() { return {Kind::offerVisible, InUse::free}; }
    static RelaunchDecision askSpace() { return {Kind::askSpace, InUse::free}; }
    static RelaunchDecision refuse() { return {Kind::refuse, InUse::free}; }

    friend bool operator==(const RelaunchDecision &a, const RelaunchDecision &b) {
        return a.kind == b.kind && (a.kind != Kind::askRelaunch || a.inUse == b.inUse);
    }
};

// The code-signing identity of an app.
struct CodeIdentity {
    std::optional<std::string> team;
    std::optional<std::vector<std::uint8_t>> cdhash;
    friend bool operator==(const CodeIdentity &, const CodeIdentity &) = default;

    // The running code is the code on disk.
    static bool same(const std::optional<CodeIdentity> &running,
                     const std::optional<CodeIdentity> &disk);
    // Absent when there is nothing to compare (no identity or no hash before).
    static std::optional<bool> unchanged(const std::optional<CodeIdentity> &before,
                                         const std::optional<CodeIdentity> &after);
};

struct RelaunchPolicy {
    static constexpr double quitTimeout = 5;
    static constexpr double contentAfterLaunch = 10;
    static constexpr double signatureCheckTimeout = 10;
    static constexpr std::string_view trustedRoots[] = {"/Applications/", "/System/Applications/"};

    enum class Outcome { ok, samePid, noSwitch };

    // Whether an app that is not running yet is launched with the switch from the start.
    static bool eligible(const AppFacts &facts);

    static RelaunchDecision decide(const AppFacts &facts, ContentState content, bool hasSwitch,
                                   InUse inUse, bool budgetAllows,
                                   std::optional<NoWindowKind> noWindow, bool openApp,
                                   bool onlyElsewhere);

    // The re-check just before the quit.
    static bool stillRelaunchable(bool sameInstance, bool hasSwitch, ContentState content,
                                  bool frontmost, bool confirmed, bool noWindow);
    static bool startAfterQuit(std::optional<bool> unchanged, bool confirmed);
    static Outcome outcome(std::int32_t oldPid, std::int32_t newPid, bool newHasSwitch);

    using Resolve = std::function<std::string(const std::string &)>;
    // In one of the Applications folders and outside every folder the agent may write.
    static bool trustedLocation(const std::string &bundlePath, const std::string &home,
                                const std::vector<std::string> &allowedDirs,
                                const Resolve &resolve);
    static bool inAllowedDirs(const std::string &bundlePath, const std::string &home,
                              const std::vector<std::string> &allowedDirs, const Resolve &resolve);

    // Hide the relaunched app again only when it was hidden before, is not hidden now and the
    // user is not using it.
    static bool rehide(bool wasHidden, bool isHidden, bool inUse) {
        return wasHidden && !isHidden && !inUse;
    }
};

} // namespace tarn::core
