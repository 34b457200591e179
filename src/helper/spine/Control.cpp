/*
 * Decides whether an agent may act, and keeps the user's own input on record. Input events reach
 * observe(), which books times, app usage and switches, and turns the emergency combination into a
 * stop. A stop sets the latch, is written to the halt store, drops the lease and is handed to the
 * listeners; acquire() refuses while the latch holds. Delayed and registered callbacks hold a copy
 * of alive_ and check it before touching the object. start() must run once before any of the input
 * is seen.
 */
#include "helper/spine/Control.h"

#include "core/Log.h"
#include "helper/spine/Context.h"
#include "helper/spine/Events.h"
#include "helper/spine/HotKey.h"
#include "helper/spine/Presence.h"
#include "helper/spine/Sessions.h"
#include "helper/spine/VisibleSession.h"
#include "helper/spine/WindowList.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace tarn::helper {

using platform::EventType;

namespace {
bool isMouseDown(EventType t) {
    return t == EventType::LeftMouseDown || t == EventType::RightMouseDown ||
           t == EventType::OtherMouseDown;
}

bool isScrollOrGesture(EventType t) {
    switch (t) {
    case EventType::ScrollWheel:
    case EventType::Magnify:
    case EventType::Rotate:
    case EventType::Swipe:
    case EventType::SmartMagnify:
    case EventType::Gesture:
        return true;
    default:
        return false;
    }
}
} // namespace

// Without `files` there are no token files and the halt folder lies under /tmp.
core::HaltStore Control::standardHalt(const platform::Files *files) {
    std::optional<std::string> tokenFiles = files ? files->tokenFiles() : std::nullopt;
    std::string support = files ? files->applicationSupport() : "/tmp";
    return core::HaltStore::standard(tokenFiles,
                                     support + "/" + std::string(core::HaltStore::folderName));
}

// `usage` is declared before scheduler_, so it is initialised from the parameter; the member would
// not be bound yet.
Control::Control(Context &ctx, platform::Scheduler &scheduler, core::HaltStore halt)
    : usage(scheduler.now()), ctx_(ctx), scheduler_(scheduler), halt_(std::move(halt)) {}

// The flag falls first, so that a callback still queued on the scheduler or the main thread
// returns without using this object.
Control::~Control() {
    *alive_ = false;
    auto &desk = ctx_.desktop();
    if (monitor_ && desk.events) desk.events->removeMonitor(*monitor_);
    if (observer_ && desk.workspace) desk.workspace->removeObserver(*observer_);
}

void Control::start() {
    // The halt store's answer has three cases: an error counts as a stop, a stored reason is taken
    // over as it is, and an empty result leaves the helper free to act.
    halt_.removeStrayTemporaries();
    // No save and no onChange: the connection does not exist yet.
    if (auto stored = halt_.read(); !stored) {
        // Something is at the halt path: it may have been a stop, so the helper stays stopped.
        pauseLatch_.set(std::string(notAus));
        core::helperLog("not-aus", "Haltedatei " + halt_.url + " nicht lesbar (" + stored.error() +
                                       ") — angehalten, weiter nur in Tarnd");
    } else if (*stored) {
        pauseLatch_.set(**stored);
        core::helperLog("not-aus",
                        "steht noch aus dem letzten Lauf (" + **stored + ") — weiter nur in Tarnd");
    }
    if (auto *ev = ctx_.desktop().events)
        monitor_ =
            ev->addGlobalMonitor(monitorMask, [this, alive = alive_](const platform::Event &e) {
                if (*alive) observe(e, false);
            });
    if (auto *ws = ctx_.desktop().workspace)
        observer_ = ws->observe([this, alive = alive_](const platform::WorkspaceNotification &n) {
            if (!*alive) return;
            using K = platform::WorkspaceNotification::Kind;
            if (n.kind == K::ActiveSpaceDidChange)
                switches_.record(core::SwitchLog::Event::space(), scheduler_.now());
            else if (n.kind == K::DidActivateApplication && n.app)
                usage.record(n.app->pid, scheduler_.now());
        });
    platform::onMain([this, alive = alive_] {
        if (!*alive) return;
        // The input monitor recognises the same combination, so a failed registration is
        // only logged.
        ctx_.hotKey().registerKey([this, alive] {
            if (*alive) emergencyStop("Kürzel ⌃⌥⌘.");
        });
    });
}

void Control::observe(const platform::Event &e, bool swallowed) {
    // The helper's own events must not count as the user's, or each synthetic click would look
    // like the user stepping in.
    if (Events::isOwn(e)) return;
    const bool cmd = e.flags & platform::evflag::Command;
    const bool ctrl = e.flags & platform::evflag::Control;
    const bool opt = e.flags & platform::evflag::Option;
    // Checked before anything is booked, so the stop combination itself leaves no trace in the
    // input times or the switch log. Shift is not examined: the combination also counts with it
    // held.
    if (e.type == EventType::KeyDown && e.field(platform::evfield::KeyboardEventKeycode) == 47 &&
        cmd && ctrl && opt) {
        emergencyStop("Ereignis-Monitor");
        return;
    }
    if (e.type == EventType::FlagsChanged) {
        std::uint64_t masked = e.flags & platform::evflag::DeviceIndependentMask;
        // A change that leaves the masked flags as they were is no input and moves none of the
        // times below.
        if (masked == lastModifierFlags_) return;
        lastModifierFlags_ = masked;
    }
    const double now = scheduler_.now();
    lastUserInput = now;
    // Plain pointer movement is input but no action; a drag counts as both.
    if (e.type != EventType::MouseMoved) lastUserAction = now;
    if (e.type == EventType::MouseMoved || e.type == EventType::LeftMouseDragged) {
        if (mouseMoves_.significant(core::Point{e.location.x, e.location.y}))
            lastSignificantMove = now;
    }
    auto *ws = ctx_.desktop().workspace;
    if (e.type == EventType::KeyDown || isMouseDown(e.type)) {
        if (ws)
            if (auto front = ws->frontmostApplication()) usage.record(front->pid, now);
    }
    // Scrolling comes in bursts, so it is booked at most once per gap: after a booking at 10.0, an
    // event at 10.5 is still skipped and one at 10.6 is booked.
    if (isScrollOrGesture(e.type) && now - lastScrollRecorded_ > scrollBookingGap) {
        std::optional<std::int32_t> pid;
        // A swallowed event is booked to the frontmost app instead of the owner of the window
        // under the pointer.
        if (swallowed) {
            if (ws)
                if (auto front = ws->frontmostApplication()) pid = front->pid;
        } else {
            pid = WindowList::owner(ctx_, e.location);
        }
        // When no app is found the time stays as it was, so the next scroll event tries again at
        // once.
        if (pid) {
            lastScrollRecorded_ = now;
            usage.record(*pid, now);
        }
    }
    if (isMouseDown(e.type)) {
        std::optional<std::int32_t> owner;
        // A swallowed click is recorded without an owner, and the log is told that it was
        // swallowed.
        if (!swallowed) owner = WindowList::owner(ctx_, e.location);
        switches_.record(core::SwitchLog::Event::click(owner), now, swallowed);
    } else if (e.type == EventType::KeyDown) {
        int code = static_cast<int>(e.field(platform::evfield::KeyboardEventKeycode));
        if (core::SwitchLog::isSwitchKey(code, cmd, ctrl, opt))
            switches_.record(core::SwitchLog::Event::switchKey(), now, swallowed);
    }
}

void Control::recordSwallowed(const platform::Event &e) {
    observe(e, true);
}

// Empty means the agent may act; otherwise the text is the refusal. The pause is asked first, so a
// refused agent neither takes nor extends the lease.
std::optional<std::string> Control::acquire(const std::string &agent) {
    if (auto reason = pauseLatch_.current()) return pausedText(*reason);
    const double now = scheduler_.now();
    // A lease ends by time alone: taken at 100, it refuses other agents until just before 120, and
    // at 120 the next one gets it. The holder itself passes at any time and renews it.
    if (leaseAgent_ && *leaseAgent_ != agent && now < leaseUntil_)
        return *leaseAgent_ + " bedient gerade den Rechner — versuch es gleich noch einmal.";
    leaseAgent_ = agent;
    leaseUntil_ = now + leaseSeconds;
    lastAction_ = now;
    return std::nullopt;
}

void Control::acted(const std::string &agent, const std::optional<platform::RunningApp> &app) {
    auto before = activity();
    const double now = scheduler_.now();
    lastAction_ = now;
    // Only the holder's own step extends the lease; a late step of another agent leaves it alone.
    if (leaseAgent_ && *leaseAgent_ == agent) leaseUntil_ = now + leaseSeconds;
    if (app) {
        if (app->localizedName) activeApp_ = *app->localizedName;
        lastTarget = app;
    }
    // A pause may have dropped the lease while the step ran. Only the name is filled in here,
    // which activity() needs; leaseUntil_ stays as it is.
    if (!leaseAgent_) leaseAgent_ = agent;
    if (activity() != before) changed();
    // The delay is a little longer than the activity window: after a last step at 100, the check
    // at 121 finds no activity and reports the change. With another step at 110 this check stays
    // quiet, and that step's own check at 131 reports it.
    scheduler_.after(recheckDelay, [this, alive = alive_] {
        if (*alive && !activity()) changed();
    });
}

std::optional<std::map<std::string, std::string>> Control::activity() const {
    if (!leaseAgent_) return std::nullopt;
    if (scheduler_.now() - lastAction_ >= activityWindow) return std::nullopt;
    return std::map<std::string, std::string>{{"agent", *leaseAgent_}, {"app", activeApp_}};
}

void Control::persistHalt() {
    if (halt_.save(notAus, scheduler_)) return;
    retryHalt(haltRetrySeconds);
}

void Control::retryHalt(double delay) {
    // One chain of attempts at a time; a second stop while one is waiting would otherwise double
    // the writes.
    if (haltRetryPending_) return;
    haltRetryPending_ = true;
    scheduler_.after(delay, [this, alive = alive_, delay] {
        if (!*alive) return;
        // Cleared before the next attempt is planned, or retryHalt() below would return at once
        // and the chain would end.
        haltRetryPending_ = false;
        // A resume in between ends the attempts: there is no stop left to keep.
        if (pauseLatch_.current() != std::optional<std::string>(notAus)) return;
        if (halt_.save(notAus, scheduler_)) {
            core::helperLog("not-aus", "Not-Aus jetzt gespeichert");
            return;
        }
        // The waits run 1, 2, 4, 8, 16, 32 and then 60 seconds for good.
        retryHalt(std::min(delay * 2, haltRetryMaxSeconds));
    });
}

std::optional<std::string> Control::pausedSince(std::uint64_t mark) const {
    // The latch is asked first because emergencyStopFromTap() sets it before the posted pause()
    // raises the counter. With the latch lifted, a mark of 3 against a counter of 4 still gives
    // the last reason.
    if (auto reason = pauseLatch_.current()) return reason;
    if (pauses_ != mark) return lastPause_;
    return std::nullopt;
}

Control::StopListenerId Control::onStop(std::function<void(const std::string &)> listener) {
    const StopListenerId id = nextStopListener_++;
    stopListeners_.emplace(id, std::move(listener));
    return id;
}

void Control::removeStopListener(StopListenerId id) {
    stopListeners_.erase(id);
}

// The latch is set before all else, so acquire() refuses from the first line on. A repeated pause
// for the same reason counts again and makes older marks stale.
void Control::pause(const std::string &reason) {
    pauseLatch_.set(reason);
    ++pauses_;
    lastPause_ = reason;
    if (reason == notAus) persistHalt();
    leaseAgent_.reset();
    platform::onMain([this, alive = alive_] {
        if (!*alive) return;
        ctx_.foregroundWatch().clear();
        ctx_.presence().hideAll();
    });
    if (reason == notAus) tellStopListeners(reason);
    changed();
}

void Control::pauseForEnd(const std::string &reason) {
    pause(reason);
    // pause() has already told the listeners of an emergency stop; this keeps them from hearing of
    // it twice.
    if (reason != notAus) tellStopListeners(reason);
}

void Control::tellStopListeners(const std::string &reason) {
    // A listener may remove itself or another one while the stop is handed round.
    std::vector<StopListenerId> ids;
    // The ids are copied and each is looked up again before its call: a listener removed on the
    // way is skipped, and one added on the way is not called in this round.
    for (const auto &[id, fn] : stopListeners_)
        ids.push_back(id);
    for (auto id : ids)
        if (auto it = stopListeners_.find(id); it != stopListeners_.end()) {
            // Called through a copy, since a listener that removes itself would destroy the
            // function object while it runs.
            auto fn = it->second;
            fn(reason);
        }
}

void Control::emergencyStop(const std::string &source) {
    // The hot key and the input monitor can both report the same press; the second report ends
    // here.
    if (pauseLatch_.current() == std::optional<std::string>(notAus)) return;
    core::helperLog("not-aus", source + " → alles angehalten");
    pause(notAus);
}

void Control::emergencyStopFromTap() {
    if (!pauseLatch_.stop(notAus)) return;
    // Persisted on the tap's thread before the main thread learns of it.
    halt_.save(notAus, scheduler_);
    boost::asio::post(scheduler_.io(), [this, alive = alive_] {
        if (!*alive) return;
        core::helperLog("not-aus", "Ereignis-Tap der Sitzung → alles angehalten");
        // Calls pause() directly, because emergencyStop() would see the latch already set and
        // return, leaving the lease and the listeners untouched. pause() also saves again and
        // starts the retries if that fails.
        pause(notAus);
    });
}

void Control::anchorMouse(platform::Point at) {
    mouseMoves_.reset(core::Point{at.x, at.y});
}

// Carries out a command by name; an unknown one does nothing. The branches that go to the main
// thread copy the run, as the caller's string may be gone by then.
void Control::control(const std::string &action, const std::optional<std::string> &run) {
    if (action == "pause") {
        pause(nodePause);
    } else if (action == "stop") {
        pause(notAus);
    } else if (action == "resume") {
        // A resume lifts any pause, whatever its reason, and clears the stored stop so that the
        // next start is not held. The pause counter stays, so a sequence begun before the pause
        // still ends.
        pauseLatch_.set(std::nullopt);
        halt_.clear();
        changed();
    } else if (action == "permissions") {
        if (auto *ax = ctx_.desktop().ax) ax->isTrusted(true);
        if (auto *ws = ctx_.desktop().windows) ws->requestCaptureAccess();
    } else if (action == "end") {
        if (run && !run->empty()) {
            std::string id = *run;
            platform::onMain([this, alive = alive_, id] {
                if (*alive) ctx_.sessions().end(id);
            });
        }
    } else if (action == "wait") {
        std::optional<std::string> id = run;
        platform::onMain([this, alive = alive_, id] {
            if (!*alive) return;
            ctx_.cursor().setWaiting(true);
            if (id) ctx_.sessions().holdForCard(*id);
            auto &visible = ctx_.visibleSessions();
            // Without a run the active visible session ends whoever owns it; with one, only if it
            // belongs to that run.
            if (auto active = visible.active(); active && (!id || active->run == *id)) {
                visible.markCardOpen();
                visible.end(core::SessionEnd::cardOpen());
            }
        });
    } else if (action == "go") {
        std::optional<std::string> id = run;
        platform::onMain([this, alive = alive_, id] {
            if (!*alive) return;
            ctx_.cursor().setWaiting(false);
            if (id) ctx_.sessions().releaseCard(*id);
        });
    }
}

} // namespace tarn::helper
