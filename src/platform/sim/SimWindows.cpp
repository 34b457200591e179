// The window list, screens, the workspace and the process facts of the simulated desktop.

#include "platform/sim/Services.h"

#include <algorithm>

namespace tarn::platform::sim {

// --- window server ---

std::optional<std::vector<WindowInfo>> SimWindowServer::copyWindowInfo(std::uint32_t options,
                                                                       std::uint32_t relativeTo) {
    std::vector<WindowInfo> out;
    // The result is not looked at because both ways out of copyWindowInfoInto return true.
    copyWindowInfoInto(options, relativeTo, out);
    return out;
}

bool SimWindowServer::copyWindowInfoInto(std::uint32_t options, std::uint32_t relativeTo,
                                         std::vector<WindowInfo> &into) {
    // The reading lock needs a name of its own, since lock_guard keeps a reference to it. It is
    // held to the end, because the loop works with pointers and iterators into the model.
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    std::size_t count = 0; // entries of `into` written so far; the rest go at the end
    bool onScreenOnly = options & (winlist::OnScreenOnly | winlist::OnScreenAboveWindow |
                                   winlist::OnScreenBelowWindow);
    const bool relative = options & (winlist::OnScreenAboveWindow | winlist::OnScreenBelowWindow |
                                     winlist::IncludingWindow);
    auto rel = relative ? std::find(m_.zorder.begin(), m_.zorder.end(), relativeTo) : m_.zorder.end();
    // An unknown reference window gives an empty list, not a failure.
    if (relative && rel == m_.zorder.end()) {
        into.clear();
        return true;
    }
    // Each window's app from the model's index: a scan of the apps per window would make a
    // listing of many apps' windows quadratic.
    const auto &windows = m_.inOrder();
    // The remembered pid and app must belong together from the start, or a first window with pid 0
    // would get the wrong app.
    std::int32_t lastPid = 0;
    const App *lastApp = m_.liveApp(0);
    for (auto it = m_.zorder.begin(); it != m_.zorder.end(); ++it) {
        // The list from inOrder runs parallel to zorder, so one index serves both. This holds
        // while neither changes, which the lock ensures.
        const std::size_t place = static_cast<std::size_t>(it - m_.zorder.begin());
        const Window &w = *windows[place].window;
        if (!w.open) continue;
        // An app's windows mostly follow each other: its look-up serves the next window too.
        if (w.pid != lastPid) lastPid = w.pid, lastApp = m_.liveApp(w.pid);
        const App *a = lastApp;
        bool on = m_.windowOnScreen(w, w.overlay ? nullptr : a);
        bool isRel = it == rel;
        if (options & (winlist::OnScreenAboveWindow | winlist::OnScreenBelowWindow)) {
            // Front comes first in zorder, so a smaller position means above. With the order 5, 9,
            // 7 and reference 9, the above flag keeps 5, the below flag keeps 7, and the including
            // flag adds 9 itself.
            bool above = it<rel, below = it> rel;
            bool keep = ((options & winlist::OnScreenAboveWindow) && above) ||
                        ((options & winlist::OnScreenBelowWindow) && below) ||
                        ((options & winlist::IncludingWindow) && isRel);
            // The reference window, if asked for, is listed even when it is off screen; its
            // neighbours must be on screen.
            if (!keep || (!on && !isRel)) continue;
        } else if (options & winlist::IncludingWindow) {
            // Without an above or below flag, the including flag narrows the listing to the
            // reference window.
            if (!isRel) continue;
        } else if (onScreenOnly && !on) {
            continue;
        }
        if ((options & winlist::ExcludeDesktopElements) && w.layer < -1000) continue;
        // A window whose app is no longer live is left out. An overlay belongs to the helper,
        // which need not be among the apps.
        if (!a && !w.overlay) continue;
        // Entries of an earlier listing are written over and the vector grows when they run out,
        // so repeated listings can reuse their storage.
        if (count == into.size()) into.emplace_back();
        WindowInfo &info = into[count++];
        info.number = w.id;
        info.ownerPid = w.pid;
        // A reused entry still holds the values of an earlier window. A field without a value must
        // therefore be reset, or the old name would show up under the new window. The same goes
        // for the optional fields below.
        if (a && !a->name.empty())
            assignKept(info.ownerName, a->name);
        else
            info.ownerName.reset();
        info.layer = w.listsLayer ? std::optional<std::int64_t>(w.layer) : std::nullopt;
        info.bounds = w.frame;
        // An overlay in mid-fade is listed with the alpha of this moment, while its stored alpha
        // is already the end value of the fade.
        info.alpha = w.listsAlpha ? std::optional<double>(w.overlay ? overlayAlpha(m_, w) : w.alpha)
                                  : std::nullopt;
        info.onScreen = on;
        // Titles of other apps' windows need the screen-recording permission.
        const std::string *title = nullptr;
        if (m_.helper.screenRecording || w.pid == m_.helper.pid) {
            // The window's own title wins over the AXTitle of its root node. The pointer saves a
            // copy and stays good while the lock is held.
            if (w.title)
                title = &*w.title;
            else if (Node *r = m_.placedRoot(place)) {
                auto t = r->attrs.find(std::string_view("AXTitle"));
                if (t != r->attrs.end()) title = t->second.string();
            }
        }
        if (title)
            assignKept(info.name, *title);
        else
            info.name.reset();
    }
    // Cuts off what a longer earlier listing left behind: ten entries before and seven now drop
    // the last three.
    into.resize(count);
    return true;
}

// A fixed table that reads nothing from the model and so needs no lock. A key outside the list
// gets 0, the same as a normal window. The desktop keys lie far below -1000, the bound under which
// copyWindowInfoInto drops windows as desktop elements.
std::int64_t SimWindowServer::windowLevel(WindowLevelKey key) const {
    switch (key) {
    case WindowLevelKey::Base:
    case WindowLevelKey::Minimum:
        // The smallest signed 32-bit number; the result is 64 bits wide.
        return -2147483648LL;
    case WindowLevelKey::Desktop:
        return -2147483623LL;
    case WindowLevelKey::Backstop:
        return -20;
    case WindowLevelKey::Normal:
        return 0;
    case WindowLevelKey::Floating:
    case WindowLevelKey::TornOffMenu:
        return 3;
    case WindowLevelKey::ModalPanel:
        return 8;
    case WindowLevelKey::Utility:
        return 19;
    case WindowLevelKey::Dock:
        return 20;
    case WindowLevelKey::MainMenu:
        return 24;
    case WindowLevelKey::Status:
        return 25;
    case WindowLevelKey::PopUpMenu:
        return 101;
    case WindowLevelKey::Overlay:
        return 102;
    case WindowLevelKey::Help:
        return 200;
    case WindowLevelKey::Dragging:
        return 500;
    case WindowLevelKey::ScreenSaver:
        return 1000;
    case WindowLevelKey::AssistiveTechHigh:
        return 1500;
    case WindowLevelKey::DesktopIcon:
        return -2147483603LL;
    case WindowLevelKey::Cursor:
        return 2147483630LL;
    case WindowLevelKey::Maximum:
        return 2147483631LL;
    }
    return 0;
}

// Both flags are read under one lock, so they belong to the same moment.
std::optional<SessionInfo> SimWindowServer::session() {
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    return SessionInfo{m_.helper.locked, m_.helper.onConsole};
}
bool SimWindowServer::displayAsleep() {
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    return m_.helper.displayAsleep;
}
bool SimWindowServer::captureAccessGranted() {
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    return m_.helper.screenRecording;
}
// Writes to the log and therefore takes the full lock, not the reading one. The request itself
// grants nothing: the answer is the permission as it stands.
bool SimWindowServer::requestCaptureAccess() {
    std::lock_guard lock(m_.mu);
    m_.logEntry({{"kind", "captureAccessRequest"}});
    return m_.helper.screenRecording;
}
bool SimWindowServer::hasWindowNumberLookup() const {
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    return m_.helper.windowNumberLookup;
}
AxExpected<std::uint32_t> SimWindowServer::windowNumber(const Element &window) {
    std::uint32_t out = 0;
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    // The errors are tested from the general to the particular: the look-up is missing altogether,
    // the element is gone, the element lives but has no window number.
    if (!m_.helper.windowNumberLookup) return core::unexpected(axerr::NotImplemented);
    Node *n = m_.node(window.id());
    if (!n || !n->alive) return core::unexpected(axerr::InvalidUIElement);
    if (!n->windowId) return core::unexpected(axerr::Failure);
    out = n->windowId;
    return out;
}
bool SimWindowServer::hasRemoteTokenLookup() const {
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    return m_.helper.remoteTokenLookup;
}
std::optional<Element> SimWindowServer::elementFromRemoteToken(std::span<const std::uint8_t> t) {
    // The fixed length keeps the reads below in range, as the last one covers bytes 12 to 19.
    if (t.size() != 20) return std::nullopt;
    auto rd = [&](std::size_t at, int bytes) {
        std::uint64_t v = 0;
        // Puts the number together from its lowest byte up: the bytes 1, 2, 0, 0 are read as 513.
        for (int i = 0; i < bytes; ++i)
            v |= std::uint64_t(t[at + i]) << (8 * i);
        return v;
    };
    // The pid is in bytes 0 to 3, a fixed mark in bytes 8 to 11 and the remote id in the last
    // eight. Bytes 4 to 7 are not looked at. A token without the mark is turned away before the
    // lock is taken.
    auto pid = static_cast<std::int32_t>(rd(0, 4));
    if (rd(8, 4) != 0x636F636F) return std::nullopt;
    std::uint64_t remote = rd(12, 8);
    std::lock_guard lock(m_.mu);
    if (!m_.helper.remoteTokenLookup) return std::nullopt;
    App *a = m_.app(pid);
    if (!a || a->terminated) return std::nullopt;
    // Windows are the elements worth finding; look them up first.
    for (auto &[id, w] : m_.windows)
        if (w.pid == pid)
            if (Node *r = m_.node(w.root); r && r->alive && r->remoteId == remote)
                return Element(r->id, pid);
    // The slow way, through the whole node table, for elements that are not the root of a window.
    // The pid is compared as well, since remote ids are counted per app.
    for (auto &[id, n] : m_.nodes)
        if (n.pid == pid && n.alive && n.remoteId == remote) return Element(id, pid);
    return std::nullopt;
}
bool SimWindowServer::hasListImage() const {
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    return m_.helper.listImage;
}
bool SimWindowServer::hasHardwareCapture() const {
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    return m_.helper.hwCapture;
}
std::optional<Image> SimWindowServer::windowImage(std::uint32_t window) {
    // Frame and scale are copied out under the lock, which is released before the capture starts.
    Rect frame;
    double scale = 1;
    {
        std::lock_guard lock(m_.mu);
        auto it = m_.windows.find(window);
        if (it == m_.windows.end() || !it->second.open) return std::nullopt;
        frame = it->second.frame;
        // The scale of the first screen is used wherever the window stands, and 1 when there is no
        // screen.
        if (!m_.screens.empty()) scale = m_.screens.front().scale;
    }
    // Converts points to pixels: a frame of 800 by 600 at scale 2 asks for 1600 by 1200.
    int w = static_cast<int>(frame.width * scale), h = static_cast<int>(frame.height * scale);
    auto r = capture_.capture(ContentFilter{std::nullopt, {}, window}, w, h, false);
    if (r) return std::move(r).value();
    return std::nullopt;
}
std::optional<Image> SimWindowServer::listImage(std::uint32_t window) {
    // The test takes and releases its own lock before windowImage takes one, so the two are not
    // nested.
    if (!hasListImage()) return std::nullopt;
    return windowImage(window);
}
std::optional<Image> SimWindowServer::hardwareCapture(std::uint32_t window) {
    if (!hasHardwareCapture()) return std::nullopt;
    return windowImage(window);
}

// --- screens ---

std::vector<Screen> SimScreens::screens() {
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    std::vector<Screen> out;
    if (m_.screens.empty()) return out;
    double primaryHeight = m_.screens.front().frame.height;
    // Turns the y axis around, measured from the height of the first screen. With a height of
    // 1000, a rectangle at y 25 and 900 high ends up at y 75. A screen directly above the first,
    // at y -800 and 800 high, ends up at y 1000.
    auto flip = [&](Rect r) {
        return Rect{r.x, primaryHeight - r.y - r.height, r.width, r.height};
    };
    for (auto &s : m_.screens)
        out.push_back({s.id, flip(s.frame), flip(s.visible), s.scale});
    return out;
}
std::uint32_t SimScreens::mainDisplayId() {
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    return m_.screens.empty() ? 0 : m_.screens.front().id;
}
PreferenceValue SimScreens::dockOrientation() {
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    return m_.dockOrientation;
}

// --- workspace ---

SimWorkspace::SimWorkspace(Model &m)
    : m_(m),
      observers_(std::make_shared<
                 std::map<ObserverId, std::function<void(const WorkspaceNotification &)>>>()) {
    // The model holds the observers weakly. A strong pointer in the hook would keep the list alive
    // after the workspace is gone; this way a notification still in the queue finds nothing and is
    // dropped.
    std::weak_ptr<std::map<ObserverId, std::function<void(const WorkspaceNotification &)>>> weak =
        observers_;
    m_.notify = [weak](const WorkspaceNotification &n, Deferred &d) {
        // The notification is copied into the queued call, because the caller's object may no
        // longer exist when the queue runs.
        d.push_back([weak, n] {
            auto obs = weak.lock();
            if (!obs) return;
            // Goes through a copy, so an observer may add or remove observers while it is being
            // called. One removed during the round can still get this notification.
            auto copy = *obs;
            for (auto &[id, fn] : copy)
                fn(n);
        });
    };
}

std::vector<RunningApp> SimWorkspace::runningApplications() {
    std::vector<RunningApp> out;
    runningApplicationsInto(out);
    return out;
}

namespace {
// The live apps `keep` accepts, written over `into` in the model's order.
template <typename Keep>
void liveAppsInto(Model &m, std::vector<RunningApp> &into, Keep keep) {
    auto reading = m.mu.reading();
    std::lock_guard lock(reading);
    std::size_t count = 0;
    for (auto &a : m.apps) {
        // The predicate runs with the reading lock held and sees live apps alone, as terminated is
        // tested first.
        if (a.terminated || !keep(a)) continue;
        if (count == into.size()) into.emplace_back();
        m.running(a, into[count++]);
    }
    // As with the window listing, entries left from a longer earlier result are cut off.
    into.resize(count);
}
} // namespace

void SimWorkspace::runningApplicationsInto(std::vector<RunningApp> &into) {
    liveAppsInto(m_, into, [](const App &) { return true; });
}
void SimWorkspace::runningApplicationsWithPolicyInto(std::vector<RunningApp> &into,
                                                     ActivationPolicy policy) {
    liveAppsInto(m_, into, [policy](const App &a) { return a.policy == policy; });
}
std::optional<RunningApp>
SimWorkspace::findApplication(const std::function<bool(const AppNames &)> &match) {
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    // The match function runs under the reading lock and gets just names, pid and policy. The full
    // description is built once, for the first live app it accepts.
    for (auto &a : m_.apps)
        if (!a.terminated && match(AppNames{a.pid, a.policy, a.name, a.bundleId, a.path}))
            return m_.running(a);
    return std::nullopt;
}
std::optional<RunningApp> SimWorkspace::application(std::int32_t pid) {
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    App *a = m_.app(pid);
    // Unlike frontmostApplication, this does not filter out an app that has quit while it is still
    // in the model.
    if (!a) return std::nullopt;
    return m_.running(*a);
}
std::optional<RunningApp> SimWorkspace::frontmostApplication() {
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    App *a = m_.app(m_.front);
    // The front pid may name an app that has quit, or none, so both cases give no value.
    if (!a || a->terminated) return std::nullopt;
    return m_.running(*a);
}
// Follows the same rule as frontmostApplication but spares building the full description.
std::optional<std::int32_t> SimWorkspace::frontmostPid() {
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    const App *a = m_.app(m_.front);
    if (!a || a->terminated) return std::nullopt;
    return a->pid;
}

// The result says that the request was taken, not that the app is now in front. An app whose
// policy is Prohibited is refused.
bool SimWorkspace::activate(std::int32_t pid) {
    Deferred d;
    bool ok;
    {
        std::lock_guard lock(m_.mu);
        App *a = m_.app(pid);
        ok = a && !a->terminated && a->policy != ActivationPolicy::Prohibited;
        // A refusing app accepts the request and stays where it is, like a real one.
        if (ok) m_.requestActivation(*a, "workspace", d);
    }
    // Flushed after the lock's scope has ended, so observers are not called with this lock held.
    flush(m_, d);
    return ok;
}
namespace {

// Hiding and showing an app differ only in the flag and the name they leave in the log.
bool setAppHidden(Model &m, std::int32_t pid, bool hidden, const char *kind) {
    Deferred d;
    bool ok;
    {
        std::lock_guard lock(m.mu);
        App *a = m.app(pid);
        ok = a && !a->terminated;
        // An unknown pid or an app that has quit gives false and leaves no log entry.
        if (ok) {
            m.logEntry({{"kind", kind}, {"pid", pid}});
            m.setHidden(*a, hidden, d);
        }
    }
    flush(m, d);
    return ok;
}

} // namespace

bool SimWorkspace::hide(std::int32_t pid) {
    return setAppHidden(m_, pid, true, "hide");
}
bool SimWorkspace::unhide(std::int32_t pid) {
    return setAppHidden(m_, pid, false, "unhide");
}
// True means that the quit request was delivered, not that the app has ended: with "ask" it waits
// behind a sheet and with "never" it stays.
bool SimWorkspace::terminate(std::int32_t pid) {
    Deferred d;
    {
        std::lock_guard lock(m_.mu);
        App *a = m_.app(pid);
        // Leaving here without a flush loses nothing, as d is still empty.
        if (!a || a->terminated) return false;
        m_.logEntry({{"kind", "terminate"}, {"pid", pid}});
        m_.requestQuit(*a, d);
    }
    flush(m_, d);
    return true;
}

void SimWorkspace::openApplication(const std::string &path, const OpenConfiguration &config,
                                   LaunchDone done) {
    Deferred d;
    std::optional<RunningApp> result;
    std::optional<std::string> error;
    double delay = 0;
    // Stays 0 unless a new process is made. The finishing step reads this to tell a launch from a
    // reused app or an error, both of which it just passes on.
    std::int32_t launched = 0;
    {
        std::lock_guard lock(m_.mu);
        // Built once and used twice, for the log entry and for the new app's description.
        json env = json::object();
        for (auto &[k, v] : config.environment)
            env[k] = v;
        m_.logEntry({{"kind", "launch"},
                     {"path", path},
                     {"arguments", config.arguments},
                     {"environment", env},
                     {"activates", config.activates},
                     {"hides", config.hides},
                     {"newInstance", config.createsNewApplicationInstance}});
        // A link to a bundle opens the bundle.
        std::string real = m_.resolve(path);
        auto same = [&](const std::string &p) { return !p.empty() && m_.resolve(p) == real; };
        App *existing = nullptr, *quit = nullptr;
        // Runs to the end of the list without a break, so the last live match and the last quit
        // match are kept.
        for (auto &a : m_.apps) {
            if (!same(a.path)) continue;
            if (!a.terminated)
                existing = &a;
            else
                quit = &a; // the newest quit instance: what a relaunch starts again
        }
        auto inst = std::find_if(m_.installed.begin(), m_.installed.end(),
                                 [&](const Installed &i) { return same(i.path); });
        if (inst != m_.installed.end()) delay = inst->launchDelay;
        // An app already running is reused before the launch error is looked at, so it opens even
        // where a fresh launch would fail. The delay is dropped because nothing is launched.
        if (existing && !config.createsNewApplicationInstance) {
            delay = 0;
            if (config.activates) m_.requestActivation(*existing, "open", d);
            result = m_.running(*existing);
        } else if (inst == m_.installed.end() && !existing && !quit) {
            // The message names the last part of the path: "/Applications/Foo.app" gives
            // "Foo.app". It is used when the bundle is not installed and no app, running or quit,
            // came from it.
            auto slash = path.find_last_of('/');
            std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
            error = "Das Programm „" + name +
                    "“ konnte nicht geöffnet werden, weil es nicht gefunden wurde.";
        } else if (inst != m_.installed.end() && inst->launchError) {
            error = *inst->launchError;
        } else {
            json appDesc =
                inst != m_.installed.end() && inst->app.is_object() ? inst->app : json::object();
            // The new process gets its own pid below, and whether it comes to the front is decided
            // when the launch finishes, so the template's values must go.
            appDesc.erase("pid");
            appDesc.erase("active");
            if (inst != m_.installed.end()) {
                // What the template says itself wins; the fields of the installed bundle fill the
                // gaps.
                if (!appDesc.contains("name")) appDesc["name"] = inst->name;
                if (!appDesc.contains("bundleId")) appDesc["bundleId"] = inst->bundleId;
                if (!appDesc.contains("frameworks")) appDesc["frameworks"] = inst->frameworks;
                if (!appDesc.contains("executables")) appDesc["executables"] = inst->executables;
                if (!appDesc.contains("info")) appDesc["info"] = inst->info;
            } else {
                // Started again from the scene it first came from, without what belonged to
                // that process.
                App *from = existing ? existing : quit;
                appDesc = from->sceneDesc;
                for (auto k : {"pid", "active", "args", "terminated", "launchDate",
                               "finishedLaunching", "environment", "runningCode", "hidden"})
                    appDesc.erase(k);
                appDesc["name"] = from->name;
                appDesc["bundleId"] = from->bundleId;
                appDesc["behaviour"] = from->behaviourScene;
            }
            // One above the highest pid of the apps and at least 500: apps 510 and 620 give 621.
            // Apps that have quit but are still listed count too, so their pids are not given out
            // again.
            std::int32_t pid = 500;
            for (auto &a : m_.apps)
                pid = std::max(pid, a.pid + 1);
            appDesc["pid"] = pid;
            appDesc["path"] = path;
            // The executable path comes first, as argumentArea takes it from there. For
            // "/Applications/Foo.app" with the name "Foo" it is
            // "/Applications/Foo.app/Contents/MacOS/Foo".
            std::vector<std::string> args{path + "/Contents/MacOS/" +
                                          appDesc.value("name", std::string("App"))};
            args.insert(args.end(), config.arguments.begin(), config.arguments.end());
            appDesc["args"] = args;
            appDesc["environment"] = env;
            appDesc["hidden"] = config.hides;
            // Until the launch has finished the app runs but is not done launching.
            appDesc["finishedLaunching"] = delay <= 0;
            // Windows of a template get fresh numbers.
            if (appDesc.contains("windows") && appDesc["windows"].is_array())
                for (auto &w : appDesc["windows"])
                    if (w.is_object()) w.erase("id");
            // If the scene is refused, launched stays 0 and the finishing step reports the error
            // to the caller.
            try {
                m_.apply({{"apps", json::array({appDesc})}}, d);
                App *a = m_.app(pid);
                a->launchDate = m_.sched.wallNow();
                // It runs the code on disk as it is now.
                a->runningCode = m_.launchCode(path);
                // The content delay counts from the end of the launch: with a launch delay of 2
                // seconds and a content delay of 0.5, the tree appears 2.5 seconds from now.
                if (a->behaviour.tree == "flag" && a->treeSwitchedOn)
                    a->treeVisibleAt = m_.sched.now() + a->behaviour.contentDelay + delay;
                launched = pid;
                // With a delay the result stays empty here and is filled in when the launch
                // finishes.
                if (delay <= 0) result = m_.running(*a);
            } catch (const SceneError &e) {
                error = "Das Programm konnte nicht geöffnet werden (" + e.message + ").";
            }
        }
    }
    // What the launch or the activation queued is flushed first, ahead of the finishing step and
    // the caller's answer.
    flush(m_, d);
    Model *m = &m_;
    bool activates = config.activates, hides = config.hides;
    // The launch finishes (at once or after its delay): the app comes forward as asked, the
    // notification goes out and the caller hears of it.
    auto finish = [m, launched, activates, hides, done, result, error](Deferred &dd) mutable {
        if (launched) {
            App *a = m->app(launched);
            // The app may have quit during the delay. The caller then gets an error and no app.
            if (!a || a->terminated) {
                result.reset();
                if (!error) error = "Das Programm wurde beim Start beendet.";
            } else {
                a->finishedLaunching = true;
                // A launch that asks to be hidden is not brought forward, even if it also asks to
                // be activated.
                if ((activates || a->behaviour.activatesOnLaunch) && !hides)
                    m->activate(launched, false, dd);
                // Taken after the flag and the activation have been set, so that the notification
                // and the caller both see the finished state.
                result = m->running(*a);
                if (m->notify)
                    m->notify({WorkspaceNotification::Kind::DidLaunchApplication, result}, dd);
                if (hides && a->behaviour.showsAfter) {
                    std::int32_t pid = launched;
                    m->later(*a->behaviour.showsAfter, [m, pid](Deferred &ld) {
                        // The app may have quit or been shown in the meantime. Without the test
                        // for hidden, an app already shown would be pulled to the front a second
                        // time.
                        if (App *x = m->app(pid); x && !x->terminated && x->hidden) {
                            m->setHidden(*x, false, ld);
                            m->activate(pid, false, ld);
                        }
                    });
                }
                if (!activates || hides) m->comeForwardLater(*a, a->behaviour.forwardAfterLaunch);
            }
        }
        // Queued last, so observers hear of the launch before the caller does.
        if (done) dd.push_back([done, result, error] { done(result, error); });
    };
    if (delay > 0) {
        m_.later(delay, std::move(finish));
    } else {
        // Without a delay the finishing step runs here under the lock, but what it queued is
        // handed to the clock, in the same order, instead of being flushed.
        Deferred now;
        {
            std::lock_guard lock(m_.mu);
            finish(now);
        }
        // The completion still arrives on a later turn of the main loop, as on the platform.
        std::vector<std::function<void()>> rest;
        for (auto &fn : now)
            rest.push_back(std::move(fn));
        m_.sched.after(0, [rest] {
            for (auto &fn : rest)
                fn();
        });
    }
}

Workspace::ObserverId SimWorkspace::observe(std::function<void(const WorkspaceNotification &)> fn) {
    std::lock_guard lock(m_.mu);
    // Numbers count upwards and are not given out again after a removal, so an old number cannot
    // remove a newer observer.
    auto id = next_++;
    (*observers_)[id] = std::move(fn);
    return id;
}
void SimWorkspace::removeObserver(ObserverId id) {
    std::lock_guard lock(m_.mu);
    // An unknown number is ignored.
    observers_->erase(id);
}

std::optional<std::vector<std::string>> SimWorkspace::listFolder(const std::string &path) {
    std::lock_guard lock(m_.mu);
    // Works from the paths of installed bundles and apps, compared as they are written, without
    // following links. A folder nothing lies in gives an empty list.
    std::string prefix = path.ends_with("/") ? path : path + "/";
    std::vector<std::string> out;
    auto add = [&](const std::string &p) {
        if (!p.starts_with(prefix)) return;
        std::string rest = p.substr(prefix.size());
        // Keeps direct children alone: for "/Applications", the path "/Applications/Foo.app" gives
        // "Foo.app", while "/Applications/Utilities/Bar.app" still holds a slash and is left out.
        if (rest.empty() || rest.find('/') != std::string::npos) return;
        // An installed bundle that is also running would otherwise be listed twice.
        if (std::find(out.begin(), out.end(), rest) == out.end()) out.push_back(rest);
    };
    for (auto &i : m_.installed)
        add(i.path);
    for (auto &a : m_.apps)
        add(a.path);
    return out;
}

std::optional<BundleFacts> SimWorkspace::bundle(const std::string &path) {
    std::lock_guard lock(m_.mu);
    // Through a link, the bundle at its target.
    std::string real = m_.resolve(path);
    // The plain comparison comes first and spares resolving a path that already matches.
    auto same = [&](const std::string &p) { return p == path || m_.resolve(p) == real; };
    for (auto &i : m_.installed)
        if (same(i.path)) {
            BundleFacts f;
            // An empty identifier is left unset, so the caller sees no identifier instead of an
            // empty one.
            if (!i.bundleId.empty()) f.bundleId = i.bundleId;
            auto slash = path.find_last_of('/');
            // Without a slash in the path, slash is npos and adding 1 wraps around to 0, so the
            // whole path becomes the name.
            f.displayName = i.name.empty() ? path.substr(slash + 1) : i.name + ".app";
            f.frameworks = i.frameworks;
            f.executables = i.executables;
            f.info = i.info;
            return f;
        }
    // Serves apps whose bundle is not in the installed list. An app that has quit counts as well,
    // as its bundle does not vanish with the process.
    for (auto &a : m_.apps)
        if (!path.empty() && !a.path.empty() && same(a.path)) {
            BundleFacts f;
            if (!a.bundleId.empty()) f.bundleId = a.bundleId;
            f.displayName = a.name + ".app";
            f.frameworks = a.frameworks;
            f.executables = a.executables;
            f.info = a.info;
            return f;
        }
    return std::nullopt;
}

std::optional<Image> SimWorkspace::icon(const std::string &path, int size) {
    // The upper limit keeps the buffer at 4 MiB or less, 1024 by 1024 pixels of four bytes.
    if (size <= 0 || size > 1024) return std::nullopt;
    std::uint32_t h = 2166136261u;
    {
        std::lock_guard lock(m_.mu);
        // Paths are compared exactly here, so a link to a bundle gets no icon.
        bool known =
            std::any_of(m_.installed.begin(), m_.installed.end(),
                        [&](auto &i) { return i.path == path; }) ||
            std::any_of(m_.apps.begin(), m_.apps.end(), [&](auto &a) { return a.path == path; });
        // The model is no longer needed after this test, so the pixels are drawn without the lock.
        if (!known) return std::nullopt;
    }
    // The same path gives the same colour each time. The cast matters where char is signed: a byte
    // above 127 would otherwise spread ones over the upper bits.
    for (char c : path)
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    // A rounded square in a colour of its own per bundle.
    Image img{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4, 0)};
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // The distance to the nearest border. The outermost ring stays transparent, so size 4
            // shows a filled square of 2 by 2 and sizes 1 and 2 show nothing.
            int edge = std::min({x, y, size - 1 - x, size - 1 - y});
            if (edge < 1) continue;
            auto *p = &img.rgba[(static_cast<std::size_t>(y) * size + x) * 4];
            // The three low bytes of the hash become red, green and blue: 0x00C08040 gives 0x40,
            // 0x80 and 0xC0. Alpha is set to opaque, as the buffer starts out transparent.
            p[0] = h & 0xFF, p[1] = (h >> 8) & 0xFF, p[2] = (h >> 16) & 0xFF, p[3] = 255;
        }
    return img;
}

std::vector<std::string> SimWorkspace::urlHandlers(const std::string &scheme) {
    std::lock_guard lock(m_.mu);
    auto it = m_.urlHandlers.find(scheme);
    // A scheme nobody handles gives an empty list, with no entry added to the table.
    return it == m_.urlHandlers.end() ? std::vector<std::string>{} : it->second;
}

std::optional<std::string> SimWorkspace::defaultOpener(const std::string &filePath) {
    std::lock_guard lock(m_.mu);
    auto dot = filePath.find_last_of('.');
    if (dot == std::string::npos) return std::nullopt;
    // Looks up what follows the last dot, without the dot itself: "a.tar.gz" is looked up as "gz".
    // The letter case is taken as written.
    auto it = m_.openers.find(filePath.substr(dot + 1));
    if (it == m_.openers.end()) return std::nullopt;
    return it->second;
}

// --- processes ---

std::int32_t SimProcesses::ownPid() {
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    // The pid of the simulated helper, not of the process this code runs in.
    return m_.helper.pid;
}
std::int32_t SimProcesses::parentPid() {
    auto reading = m_.mu.reading();
    std::lock_guard lock(reading);
    return m_.helper.parentPid;
}

} // namespace tarn::platform::sim
