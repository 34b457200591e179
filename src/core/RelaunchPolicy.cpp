/*
 * Decides whether an app may be quit and started again with the accessibility switch, and whether
 * the user must be asked first. UsageLog turns recent input, audio and power state into an InUse
 * value; decide weighs such a value with the content state and the budget answer and returns one
 * RelaunchDecision. stillRelaunchable, startAfterQuit and outcome cover the later steps: before
 * the quit, before the new start and after it. The path and code identity checks work on values
 * handed in.
 */
#include "core/RelaunchPolicy.h"

#include "core/UnicodeText.h"

#include <algorithm>

namespace tarn::core {

RelaunchConfig RelaunchConfig::accessible(bool hidden) {
    RelaunchConfig c;
    c.arguments = {std::string(FORCE_ACCESSIBILITY_SWITCH)};
    c.hides = hidden;
    return c;
}

std::string reason(InUse inUse, std::string_view app) {
    const std::string a(app);
    switch (inUse) {
    case InUse::free:
        return "";
    case InUse::frontmost:
        return a + " ist bei dir gerade vorn";
    case InUse::recentInput:
        // The text says "last minute", which fits UsageLog::window of 60 s; a different window
        // given to verdict would need other words.
        return "Du hast " + a + " in der letzten Minute benutzt";
    case InUse::helperFresh:
        return "Tarnd läuft erst kurz und weiß noch nicht, ob du " + a + " gerade benutzt";
    case InUse::audio:
        return a + " spielt gerade Ton ab oder nimmt auf";
    case InUse::powerAssertion:
        return a + " hält den Mac gerade wach (z. B. Wiedergabe oder Download)";
    case InUse::budget:
        // verdict does not yield this value; decide sets it when the app is free but the budget
        // says no.
        return a + " wurde eben schon einmal neu gestartet";
    case InUse::unknown:
        return "Tarnd kann gerade nicht prüfen, ob " + a + " Ton abspielt oder etwas offen hält";
    case InUse::unverified:
        return "Tarnd kann nicht sicher prüfen, dass die laufende " + a +
               " die aus dem Programme-Ordner ist";
    }
    return "";
}

void UsageLog::record(std::int32_t pid, double at) {
    last_[pid] = at;
    if (last_.size() <= maxEntries) return;
    // Drop the one entry used longest ago (the new one itself when it is the oldest).
    auto oldest = std::min_element(last_.begin(), last_.end(), [](const auto &a, const auto &b) {
        return a.second < b.second;
    });
    last_.erase(oldest);
}

std::optional<double> UsageLog::lastUse(std::int32_t pid) const {
    auto it = last_.find(pid);
    if (it == last_.end()) return std::nullopt;
    return it->second;
}

// The order sets which reason is named when several hold. A positive audio or power answer counts
// even if the other check failed; only when neither is positive does an absent one give unknown.
// For an app not in front, with started_ at 100 and a window of 60, now = 150 gives helperFresh;
// at now = 200, input at 150 gives recentInput, and at now = 210 that input no longer counts.
InUse UsageLog::verdict(std::int32_t pid, bool frontmost, std::optional<bool> audio,
                        std::optional<bool> powerAssertion, double now, double window) const {
    if (frontmost) return InUse::frontmost;
    // In its first minute the helper cannot know what the user did before it started.
    if (now - started_ < window) return InUse::helperFresh;
    if (auto used = lastUse(pid); used && now - *used < window) return InUse::recentInput;
    if (audio.value_or(false)) return InUse::audio;
    if (powerAssertion.value_or(false)) return InUse::powerAssertion;
    if (!audio || !powerAssertion) return InUse::unknown;
    return InUse::free;
}

std::set<std::int32_t>
ProcessTree::descendants(std::int32_t of,
                         const std::unordered_map<std::int32_t, std::int32_t> &parents) {
    std::unordered_map<std::int32_t, std::vector<std::int32_t>> children;
    for (const auto &[pid, parent] : parents)
        if (pid != parent) children[parent].push_back(pid); // the kernel's entry is its own parent
    std::set<std::int32_t> result{of};
    std::vector<std::int32_t> work{of};
    while (!work.empty()) {
        std::int32_t p = work.back();
        work.pop_back();
        auto it = children.find(p);
        if (it == children.end()) continue;
        // result doubles as the visited set: a pid is queued only on its first insert, so a cycle
        // in the map cannot loop forever.
        for (std::int32_t c : it->second)
            if (result.insert(c).second) work.push_back(c);
    }
    return result;
}

namespace {
std::string runKey(const std::string &run, const std::string &bundle) {
    return run + "|" + bundle;
}
} // namespace

bool RestartBudget::allows(const std::string &bundle, const std::string &run, double now) const {
    // A run entry carries no time and blocks the bundle for the rest of that run. The bundle entry
    // blocks other runs too, but only for a while: 599 s after the last relaunch the answer is no,
    // at 600 s it is yes.
    if (runs_.contains(runKey(run, bundle))) return false;
    auto it = bundles_.find(bundle);
    if (it != bundles_.end() && now - it->second < bundleWindow) return false;
    return true;
}

void RestartBudget::record(const std::string &bundle, const std::string &run, double now) {
    runs_.insert(runKey(run, bundle));
    bundles_[bundle] = now;
}

bool RelaunchPolicy::eligible(const AppFacts &f) {
    if (f.blocked || f.explicitOnly || f.browser) return false;
    return f.inAppList && (f.cef || f.rememberedUnsupported);
}

RelaunchDecision RelaunchPolicy::decide(const AppFacts &f, ContentState content, bool hasSwitch,
                                        InUse inUse, bool budgetAllows,
                                        std::optional<NoWindowKind> noWindow, bool openApp,
                                        bool onlyElsewhere) {
    using D = RelaunchDecision;
    // Only a blocked app gets a refusal; the other excluded apps are passed over with none().
    if (!(f.inAppList && !f.blocked && !f.explicitOnly && !f.browser))
        return f.blocked ? D::refuse() : D::none();

    // Worked out ahead, but returned only where the switch could help. Being in use outranks the
    // budget: audio with a spent budget asks with the audio reason, while a free app with a spent
    // budget asks with budget.
    const D relaunch = inUse != InUse::free ? D::askRelaunch(inUse)
                       : budgetAllows       ? D::relaunchSilently()
                                            : D::askRelaunch(InUse::budget);
    const bool switchable = f.cef || f.rememberedUnsupported;

    switch (content) {
    case ContentState::content:
    case ContentState::unresponsive:
        return D::none();
    case ContentState::empty:
        // An app already started with the switch gains nothing from a relaunch, so only showing it
        // or asking about its Space remains.
        if (hasSwitch) return onlyElsewhere ? D::askSpace() : D::offerVisible();
        return switchable ? relaunch : D::offerVisible();
    case ContentState::noWindow: {
        // An unknown reason is treated like starting: without knowing why there is no window, the
        // app is left alone.
        if (!noWindow || *noWindow == NoWindowKind::starting || *noWindow == NoWindowKind::unlisted)
            return D::none();
        if (*noWindow == NoWindowKind::windowless && !openApp) return D::none();
        // hidden, minimized, otherSpace, or windowless when the app is to be opened
        if (switchable && !hasSwitch) return relaunch;
        return *noWindow == NoWindowKind::otherSpace ? D::askSpace() : D::none();
    }
    }
    return D::none();
}

bool RelaunchPolicy::stillRelaunchable(bool sameInstance, bool hasSwitch, ContentState content,
                                       bool frontmost, bool confirmed, bool noWindow) {
    if (!sameInstance || hasSwitch) return false;
    if (!(content == ContentState::empty || (content == ContentState::noWindow && noWindow)))
        return false;
    // An app the user brought to the front since the decision is quit only with approval.
    return !frontmost || confirmed;
}

bool RelaunchPolicy::startAfterQuit(std::optional<bool> unchanged, bool confirmed) {
    // A known answer wins: confirmation cannot override false, and counts only when there was
    // nothing to compare.
    return unchanged ? *unchanged : confirmed;
}

RelaunchPolicy::Outcome RelaunchPolicy::outcome(std::int32_t oldPid, std::int32_t newPid,
                                                bool newHasSwitch) {
    if (newPid == oldPid) return Outcome::samePid;
    return newHasSwitch ? Outcome::ok : Outcome::noSwitch;
}

namespace {

std::string withoutFinalSlash(std::string path) {
    if (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

// Lower-cased, trailing slashes dropped down to a lone "/".
std::string folderForm(const std::string &dir) {
    std::string f = lowercased(dir);
    while (f.size() > 1 && f.back() == '/')
        f.pop_back();
    return f;
}

// Both arguments must be lower-cased and, apart from "/", without a final slash. The character
// after the prefix must be a slash, so "/a/b" covers "/a/b/c" but not "/a/bc".
bool covers(const std::string &folder, const std::string &path) {
    if (folder == "/") return true;
    return path == folder ||
           (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

} // namespace

bool RelaunchPolicy::trustedLocation(const std::string &bundlePath, const std::string &home,
                                     const std::vector<std::string> &allowedDirs,
                                     const Resolve &resolve) {
    const std::string path = lowercased(withoutFinalSlash(bundlePath));
    if (!path.starts_with('/')) return false;
    // A ".." piece could lead anywhere.
    std::size_t start = 0;
    // Compares whole pieces between slashes, so "/applications/x..y" gets through while
    // "/applications/../tmp" does not. The last piece runs to the end of the string; start then
    // moves past size() and the loop ends.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    const std::string homeApps = home + (home.ends_with('/') ? "Applications/" : "/Applications/");
    const std::string roots[] = {lowercased(homeApps), lowercased(trustedRoots[0]),
                                 lowercased(trustedRoots[1])};
    for (const std::string &root : roots)
        if (path.starts_with(root))
            // An app the agent could have written or replaced is never trusted.
            return !inAllowedDirs(bundlePath, home, allowedDirs, resolve);
    return false;
}

bool RelaunchPolicy::inAllowedDirs(const std::string &bundlePath, const std::string &home,
                                   const std::vector<std::string> &allowedDirs,
                                   const Resolve &resolve) {
    const std::string path = lowercased(withoutFinalSlash(bundlePath));
    for (const std::string &raw : allowedDirs) {
        std::string entry(trimAsciiSpace(raw));
        if (entry == "~" || entry.starts_with("~/")) {
            // "~/x" with a home ending in "/" must not become "//x".
            std::string rest = entry.substr(1);
            entry = (home.ends_with('/') && rest.starts_with('/')) ? home + rest.substr(1)
                                                                   : home + rest;
        }
        if (!entry.starts_with('/')) continue;
        // An entry counts in either form, as written or as resolve returns it; an empty resolve
        // leaves only the first.
        if (covers(folderForm(entry), path)) return true;
        if (resolve && covers(folderForm(resolve(entry)), path)) return true;
    }
    return false;
}

bool CodeIdentity::same(const std::optional<CodeIdentity> &running,
                        const std::optional<CodeIdentity> &disk) {
    if (!running || !disk) return false;
    // Testing only the running hash for emptiness is enough, since an empty one on disk then fails
    // the comparison below. Two absent teams count as equal.
    if (!running->cdhash || !disk->cdhash || running->cdhash->empty()) return false;
    return *running->cdhash == *disk->cdhash && running->team == disk->team;
}

std::optional<bool> CodeIdentity::unchanged(const std::optional<CodeIdentity> &before,
                                            const std::optional<CodeIdentity> &after) {
    // Absent and false differ: no hash before means nothing to compare, but a hash missing only
    // afterwards gives false through same.
    if (!before || !before->cdhash || before->cdhash->empty()) return std::nullopt;
    return same(before, after);
}

} // namespace tarn::core
