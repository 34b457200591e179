// Processes, code signing, symbolic links and the polite quit of the simulated desktop.

#include "platform/sim/Services.h"

#include <algorithm>

namespace tarn::platform::sim {

// --- paths ---

namespace {
// "." and ".." and repeated slashes taken out of an absolute path.
std::string standardized(const std::string &path) {
    // Collects the parts that remain and joins them again: "/a//b/../c" leaves a and c and becomes
    // "/a/c".
    std::vector<std::string> parts;
    std::size_t i = 0;
    // The bound includes the end of the path so that the last part is handled too. The step past
    // the final slash position then ends the loop.
    while (i <= path.size()) {
        auto slash = path.find('/', i);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(i, slash - i);
        if (part == "..") {
            // At the root there is nothing to take away, so "/../a" becomes "/a".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = slash + 1;
    }
    // A relative path stays relative and an empty one stays empty; the root slash is added to
    // absolute paths alone.
    if (path.empty() || path[0] != '/') {
        std::string out;
        for (auto &p : parts)
            out += (out.empty() ? "" : "/") + p;
        return out;
    }
    std::string out;
    for (auto &p : parts)
        out += "/" + p;
    return out.empty() ? "/" : out;
}
} // namespace

// Rewrites the path until no link matches. After a match the scan starts again at the first link,
// because the new path may run through a link that was passed before. A cycle ends with whatever
// path the last hop produced.
std::string Model::resolve(const std::string &path) const {
    std::string p = standardized(path);
    // A link may stand for a folder on the way; a chain of links ends after a bound (a cycle).
    for (int hop = 0; hop < 32; ++hop) {
        bool moved = false;
        for (auto &[from, to] : links) {
            std::string f = standardized(from);
            // Matches the link itself or something below it. The test for the slash keeps a link
            // at "/App" from catching "/Apps/x".
            if (p == f || (p.size() > f.size() && p.starts_with(f) && p[f.size()] == '/')) {
                // A relative target counts from the folder that holds the link: with "/A/cur"
                // pointing to "v2", the path "/A/cur/x" becomes "/A/v2/x".
                std::string target = to[0] == '/' ? to : f.substr(0, f.rfind('/') + 1) + to;
                p = standardized(target + p.substr(f.size()));
                moved = true;
                break;
            }
        }
        if (!moved) break;
    }
    return p;
}

const CodeDef *Model::codeAt(const std::string &path) const {
    auto it = code.find(resolve(path));
    return it == code.end() ? nullptr : &it->second;
}

// Returned by value: openApplication stores the result as the app's running code, so a later
// change to the code table does not reach an app already started. A path without a record gives
// code that is not valid.
CodeDef Model::launchCode(const std::string &path) const {
    if (const CodeDef *c = codeAt(path)) return *c;
    CodeDef unsigned_;
    unsigned_.valid = false;
    return unsigned_;
}

// Live apps are looked at before the plain processes. The pointer leads into the model, so use it
// under the lock.
const ProcessInfo *Model::processInfo(std::int32_t pid) const {
    if (const App *a = liveApp(pid)) return a;
    for (auto &p : processes)
        if (p.pid == pid) return &p;
    return nullptr;
}

// --- the polite quit and its save sheet ---

bool Model::saveSheetOpen(const App &a) const {
    // A remembered number is not enough: the node must still exist, be alive and be open.
    // Otherwise a sheet that is gone would keep requestQuit from putting up a new one.
    if (!a.saveSheet || a.terminated) return false;
    auto it = nodes.find(a.saveSheet);
    return it != nodes.end() && it->second.alive && it->second.open;
}

// Call with the lock held and flush d afterwards. With "ask" the app keeps running behind its
// sheet until that is answered, and a second request meanwhile adds no second sheet.
void Model::requestQuit(App &a, Deferred &d) {
    const std::string &how = a.behaviour.quit;
    if (how == "now") {
        terminate(a, d);
    } else if (how == "later") {
        // The pid is captured instead of the app, which is looked up again when the delay is over.
        std::int32_t pid = a.pid;
        later(a.behaviour.quitDelay, [this, pid](Deferred &ld) {
            if (App *x = app(pid)) terminate(*x, ld);
        });
    } else if (how == "ask" && !saveSheetOpen(a)) {
        auto wins = appWindows(a.pid, false);
        // Nothing unsaved without a window.
        if (wins.empty()) return terminate(a, d);
        Window &w = windows[wins.front()];
        // Links parent and child in both directions and returns the node's number. The remote id
        // comes from the app's own counter, so it identifies a node only together with the pid,
        // which is how elementFromRemoteToken compares it.
        auto add = [&](std::uint64_t parent, const char *role, const char *title) {
            Node n;
            n.id = nextNodeId++;
            n.pid = a.pid;
            n.parent = parent;
            n.remoteId = a.nextRemoteId++;
            n.attrs["AXRole"] = std::string(role);
            if (title) n.attrs["AXTitle"] = std::string(title);
            auto id = n.id;
            nodes.emplace(id, std::move(n));
            nodes[parent].children.push_back(id);
            return id;
        };
        std::uint64_t sheet = add(w.root, "AXSheet", nullptr);
        // The scene name, "saveSheet.501" for pid 501, is what the cancel button's close action
        // refers to, so it must be registered in byScene.
        std::string sceneId = "saveSheet." + std::to_string(a.pid);
        nodes[sheet].sceneId = sceneId;
        byScene[sceneId] = sheet;
        Rect f = w.frame;
        // Centred across the window, 220 being half of the sheet's width: a window at x 100 and
        // 800 wide puts the sheet at x 280.
        nodes[sheet].attrs["AXFrame"] = Rect{f.x + f.width / 2 - 220, f.y + 28, 440, 160};
        std::uint64_t text = add(sheet, "AXStaticText", nullptr);
        nodes[text].attrs["AXValue"] =
            std::string("Möchtest du die Änderungen am Dokument sichern?");
        for (const char *title : {"Sichern", "Nicht sichern"}) {
            auto b = add(sheet, "AXButton", title);
            nodes[b].actions = {"AXPress"};
            nodes[b].onPress = {{"quit", true}};
        }
        auto cancel = add(sheet, "AXButton", "Abbrechen");
        nodes[cancel].actions = {"AXPress"};
        nodes[cancel].onPress = {{"close", {sceneId}}};
        // Lets saveSheetOpen and answerSaveSheet find the sheet later.
        a.saveSheet = sheet;
        logEntry({{"kind", "saveSheet"}, {"pid", a.pid}});
    }
    // "never": the app stays, whatever holds it.
}

std::optional<std::string> Model::answerSaveSheet(std::int32_t pid, const std::string &answer,
                                                  Deferred &d) {
    App *a = app(pid);
    if (!a || !saveSheetOpen(*a)) return "no save sheet open in pid " + std::to_string(pid);
    // Both checks come before the log entry and the closing, so a refused answer leaves the sheet
    // as it was.
    if (answer != "save" && answer != "discard" && answer != "cancel")
        return "expected \"answer\": \"save\", \"discard\" or \"cancel\"";
    logEntry({{"kind", "saveSheetAnswer"}, {"pid", pid}, {"answer", answer}});
    closeNode(a->saveSheet);
    // Cleared for "cancel" too, so that the next quit request can ask again.
    a->saveSheet = 0;
    // Saving and discarding both end the app; they differ in the log entry alone.
    if (answer != "cancel") terminate(*a, d);
    return std::nullopt;
}

// --- processes ---

std::optional<std::vector<ProcessEntry>> SimProcesses::processTable() {
    std::lock_guard lock(m_.mu);
    if (m_.processTableUnreadable) return std::nullopt;
    // Process 1 and the helper are put in by hand, as they come from neither of the lists below.
    std::vector<ProcessEntry> out{{1, 0}, {m_.helper.pid, m_.helper.parentPid}};
    // An app that has quit can still be in the list, so it is filtered out here.
    for (auto &a : m_.apps)
        if (!a.terminated) out.push_back({a.pid, a.parentPid});
    for (auto &p : m_.processes)
        out.push_back({p.pid, p.parentPid});
    return out;
}

std::optional<std::vector<std::uint8_t>> SimProcesses::argumentArea(std::int32_t pid) {
    std::lock_guard lock(m_.mu);
    const ProcessInfo *p = m_.processInfo(pid);
    if (!p || p->argsUnreadable) return std::nullopt;
    // argc, the executable path, padding to a word, the arguments, the environment.
    std::vector<std::uint8_t> out;
    // Arguments "a" and "bc" give the bytes 2, 0, 0, 0, then "a" with its zero byte, two zero
    // bytes of padding up to offset 8, then "a" and "bc", each with a zero byte.
    auto argc = static_cast<std::uint32_t>(p->args.size());
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(argc >> (8 * i)));
    auto put = [&](const std::string &s) {
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
    };
    put(p->args.empty() ? std::string() : p->args.front());
    // The padding is counted from the start of the area, so the four bytes of argc are part of it.
    while (out.size() % 8)
        out.push_back(0);
    // The first argument is written a second time here: above it stood for the executable path,
    // here it is one of the argc strings.
    for (auto &arg : p->args)
        put(arg);
    // The environment is not counted in argc, so a reader must count the arguments to find where
    // it begins. Plain processes have none.
    if (const App *a = m_.liveApp(pid))
        for (auto &[k, v] : a->environment)
            put(k + "=" + v);
    return out;
}

std::optional<std::vector<AudioProcess>> SimProcesses::audioProcesses() {
    std::lock_guard lock(m_.mu);
    // No value means that the query failed; an empty list means that nobody uses audio.
    if (m_.audioUnreadable) return std::nullopt;
    std::vector<AudioProcess> out;
    auto add = [&](std::int32_t pid, const ProcessInfo &p) {
        if (p.audioOutput || p.audioInput) out.push_back({pid, p.audioOutput, p.audioInput});
    };
    for (auto &a : m_.apps)
        if (!a.terminated) add(a.pid, a);
    for (auto &p : m_.processes)
        add(p.pid, p);
    return out;
}

std::optional<std::map<std::int32_t, std::vector<std::string>>>
SimProcesses::powerAssertionsByProcess() {
    std::lock_guard lock(m_.mu);
    if (m_.powerUnreadable) return std::nullopt;
    std::map<std::int32_t, std::vector<std::string>> out;
    for (auto &a : m_.apps)
        if (!a.terminated && !a.powerAssertions.empty()) out[a.pid] = a.powerAssertions;
    for (auto &p : m_.processes)
        if (!p.powerAssertions.empty()) out[p.pid] = p.powerAssertions;
    return out;
}

// --- code signing ---

namespace {
// An unreadable record gives no information at all, which callers can tell from information with
// an empty identity. Whether the signature is valid plays no part here.
std::optional<SigningInfo> info(const CodeDef &c) {
    if (c.unreadable) return std::nullopt;
    return SigningInfo{c.team, c.cdhash};
}
} // namespace

std::optional<SigningInfo> SimCodeSigning::staticInfo(const std::string &bundlePath) {
    std::lock_guard lock(m_.mu);
    // A code record settles the answer, even an unreadable one: the search below is for bundles
    // without a record.
    if (const CodeDef *c = m_.codeAt(bundlePath)) return info(*c);
    // An unsigned bundle has information without an identity; a missing one has none.
    std::string p = m_.resolve(bundlePath);
    // Both sides are resolved, so a link and its target match. Empty paths are left out.
    auto here = [&](const std::string &q) { return !q.empty() && m_.resolve(q) == p; };
    for (auto &i : m_.installed)
        if (here(i.path)) return SigningInfo{};
    for (auto &a : m_.apps)
        if (here(a.path)) return SigningInfo{};
    return std::nullopt;
}

// Reads the code kept with the process, not the code found at its path, so the two can differ once
// the bundle has changed on disk.
std::optional<SigningInfo> SimCodeSigning::runningInfo(std::int32_t pid) {
    std::lock_guard lock(m_.mu);
    const App *a = m_.liveApp(pid);
    if (!a || !a->runningCode) return std::nullopt;
    return info(*a->runningCode);
}

void SimCodeSigning::checkValidity(const std::string &bundlePath, std::function<void(bool)> done) {
    // A path without a code record stays at these values: not valid, reported after a delay of 0.
    bool valid = false;
    double takes = 0;
    {
        std::lock_guard lock(m_.mu);
        if (const CodeDef *c = m_.codeAt(bundlePath)) {
            valid = c->valid && !c->unreadable;
            takes = c->checkSeconds;
        }
        m_.logEntry({{"kind", "signatureCheck"}, {"path", m_.resolve(bundlePath)}});
    }
    // The check ends on the desktop's clock, so a slow check loses to a shorter time limit
    // in virtual time exactly as in real time. The answer touches nothing of the desktop.
    m_.sched.after(takes, [done = std::move(done), valid] { done(valid); });
}

} // namespace tarn::platform::sim
