/*
 * Runs a system event tap on its own thread and decides for each input event whether it passes on
 * or is dropped. Events go from callback() to handle(), which translates them for the gate and, if
 * the gate lets one pass, checks it against the held apps; results are posted to the scheduler's
 * io context. Gate, port, run loop, held pids and state flags are shared with the calling thread
 * under lock_, which is released before calls into the event service or workspace. The tap stays
 * while the gate is not removable or an app is held, and teardown() then runs on the tap's own run
 * loop.
 */
#include "helper/presence/SessionTap.h"

#include "core/Log.h"
#include "core/Stores.h"
#include "helper/spine/Context.h"
#include "helper/spine/Control.h"
#include "helper/spine/Events.h"

#include <boost/asio/post.hpp>

#include <pthread.h>

#include <algorithm>
#include <mutex>

namespace tarn::helper {

namespace {
using platform::EventType;
using Gate = core::TapGate;

// Control, option and command together: with the period key, the emergency stop.
constexpr std::uint64_t kStopFlags = 0x1C0000;
constexpr std::int64_t kPeriodKey = 47;
// Seconds added to each delayed removal check, so that it runs just after the gate's deadline
// rather than right on it.
constexpr double kRemovalSlack = 0.05;

// Button and key code are read for every event, but used only in the cases where they apply. Kinds
// without a case of their own go to the gate by raw type number, with no subtype.
Gate::Event classify(EventType type, const platform::Event &e) {
    const auto button = e.field(platform::evfield::MouseEventButtonNumber);
    const auto key = e.field(platform::evfield::KeyboardEventKeycode);
    switch (type) {
    case EventType::LeftMouseDown:
    case EventType::RightMouseDown:
    case EventType::OtherMouseDown:
        return Gate::Event::mouseDown(button);
    case EventType::LeftMouseUp:
    case EventType::RightMouseUp:
    case EventType::OtherMouseUp:
        return Gate::Event::mouseUp(button);
    case EventType::LeftMouseDragged:
    case EventType::RightMouseDragged:
    case EventType::OtherMouseDragged:
        return Gate::Event::mouseDragged(button);
    case EventType::KeyDown:
        return Gate::Event::keyDown(key);
    case EventType::KeyUp:
        return Gate::Event::keyUp(key);
    case EventType::FlagsChanged:
        return Gate::Event::modifier();
    case EventType::ScrollWheel:
        return Gate::Event::scroll();
    case EventType::Gesture:
        return Gate::Event::classify(static_cast<std::uint32_t>(type),
                                     e.field(platform::evfield::MouseEventSubtype));
    default:
        return Gate::Event::classify(static_cast<std::uint32_t>(type), std::nullopt);
    }
}

// A key that switches apps goes to the system's switcher, not to the front app.
bool switchKey(EventType type, const platform::Event &e) {
    if (type != EventType::KeyDown) return false;
    return core::SwitchLog::isSwitchKey(
        static_cast<int>(e.field(platform::evfield::KeyboardEventKeycode)),
        e.flags & platform::evflag::Command, e.flags & platform::evflag::Control,
        e.flags & platform::evflag::Option);
}

bool isUp(EventType t) {
    return t == EventType::KeyUp || t == EventType::LeftMouseUp || t == EventType::RightMouseUp ||
           t == EventType::OtherMouseUp;
}
} // namespace

SessionTap::SessionTap(platform::Scheduler &scheduler, platform::EventService &events,
                       Control &control, platform::Workspace *workspace)
    : scheduler_(scheduler), events_(events), control_(control), workspace_(workspace) {}

SessionTap::~SessionTap() {
    std::shared_ptr<platform::RunLoop> loop;
    {
        // Setting closing_ and reading runLoop_ under one lock leaves two cases: either the loop
        // is published and gets the work below, or the thread finds closing_ set before it
        // publishes one.
        std::lock_guard lock(lock_);
        closing_ = true;
        loop = runLoop_;
    }
    // An installed tap is taken down on its own thread; a thread still making its tap sees
    // closing_ and ends by itself.
    if (loop)
        loop->perform([this] {
            std::optional<platform::EventService::TapId> port;
            {
                std::lock_guard lock(lock_);
                // teardown() may have taken the port already; the exchange makes sure that only
                // one of the two invalidates it.
                port = std::exchange(port_, std::nullopt);
                runLoop_.reset();
                running_ = false;
            }
            if (port) {
                events_.enableTap(*port, false);
                events_.invalidateTap(*port);
            }
        });
    // Queued after the block above, which drops runLoop_; the captured pointer keeps the loop
    // alive until it has been stopped. The join then waits for run() to return, so the thread no
    // longer uses this object when its members go.
    if (loop) loop->perform([loop] { loop->stop(); });
    if (thread_.joinable()) thread_.join();
}

SessionTap &SessionTap::of(Context &context) {
    struct Slot {
        std::once_flag once;
        std::unique_ptr<SessionTap> tap;
    };
    auto &slot = context.store<Slot>();
    // The slot belongs to the context's store, so each context gets one tap, even if first uses
    // coincide.
    std::call_once(slot.once, [&] {
        slot.tap = std::make_unique<SessionTap>(context.scheduler(), *context.desktop().events,
                                                context.control(), context.desktop().workspace);
    });
    return *slot.tap;
}

std::uint64_t SessionTap::eventMask() {
    std::uint64_t mask = 0;
    auto add = [&](std::uint32_t type) {
        // Each type sets the bit of its own number, for example type 10 gives 1 << 10 = 0x400.
        // Larger numbers are left out because shifting a 64-bit value by 64 or more is undefined.
        if (type < 64) mask |= std::uint64_t{1} << type;
    };
    for (std::uint32_t t : {10, 11, 12, 1, 2, 3, 4, 25, 26, 6, 7, 27, 22})
        add(t);
    for (auto t : Gate::Event::gestureTypes)
        add(t);
    for (auto t : Gate::Event::touchTypes)
        add(t);
    return mask;
}

void SessionTap::start() {
    {
        // Armed before ensureRunning(), so that a teardown already queued looks at the armed gate
        // when it takes the lock.
        std::lock_guard lock(lock_);
        gate_.arm();
    }
    ensureRunning();
}

void SessionTap::ensureRunning() {
    {
        std::lock_guard lock(lock_);
        if (running_) return; // the installed tap serves
        // Set before the thread exists, so a second call made while the tap is still being created
        // returns above instead of starting another thread.
        running_ = true;
        refused_ = false;
    }
    // The last tap's thread has taken its tap down and is on its way out.
    if (thread_.joinable()) thread_.join();
    // Until the tap is in place (or refused), virtual time waits for the thread.
    scheduler_.jobStarted();
    thread_ = std::thread([this] { loop(); });
}

void SessionTap::loop() {
    std::string name(threadName);
    // Linux takes at most 15 characters plus the terminator and otherwise refuses the whole name;
    // "tarnd.session-tap" has 17 and becomes "tarnd.session-t".
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    // Balances jobStarted() in ensureRunning(), so each way out of the setup has to call it once.
    // It captures the scheduler alone, not this object.
    auto settled = [s = &scheduler_] { s->deliver([s] { s->jobFinished(); }); };
    auto port = events_.createSessionTap(
        eventMask(), [this](EventType t, const platform::Event &e) { return callback(t, e); });
    if (!port) {
        core::helperLog("sichtbar", "Ereignis-Tap ließ sich nicht anlegen — deine Eingabe beendet "
                                    "die Sitzung trotzdem (Monitor), wird aber nicht verschluckt");
        {
            std::lock_guard lock(lock_);
            // With running_ cleared, the next start() or hold() tries again with a new thread.
            running_ = false;
            refused_ = true;
        }
        tellLost("refused");
        settled();
        return;
    }
    auto runLoop = std::make_shared<platform::RunLoop>(&scheduler_);
    bool closing;
    {
        // closing_ is checked and the port and loop are published in one locked step; split apart,
        // the destructor could miss the loop while this thread misses closing_, and the join would
        // never end.
        std::lock_guard lock(lock_);
        closing = closing_;
        if (closing) {
            running_ = false;
        } else {
            port_ = port;
            runLoop_ = runLoop;
        }
    }
    if (closing) {
        // The owner ends: the tap never listens.
        events_.invalidateTap(*port);
        settled();
        return;
    }
    events_.addTapToRunLoop(*port, runLoop);
    events_.enableTap(*port, true);
    // The session may be over already.
    removeIfDone();
    settled();
    // Blocks here, serving the tap and the performed blocks, until teardown() or the destructor
    // stops the loop.
    runLoop->run();
}

platform::EventService::TapAnswer SessionTap::callback(EventType type,
                                                       const platform::Event &event) {
    using Answer = platform::EventService::TapAnswer;
    // These two types are notices from the system that it switched the tap off, not input. The tap
    // is switched on again if it still has a port; only the timeout is reported as a loss.
    if (type == EventType::TapDisabledByTimeout || type == EventType::TapDisabledByUserInput) {
        std::optional<platform::EventService::TapId> port;
        {
            std::lock_guard lock(lock_);
            port = port_;
        }
        if (port) events_.enableTap(*port, true);
        if (type == EventType::TapDisabledByTimeout) tellLost("timeout");
        return Answer::pass;
    }
    // Checked before the gate, so that the helper's own events neither count as the user's first
    // input nor get swallowed.
    if (Events::isOwn(event)) return Answer::pass;
    return handle(type, event) ? Answer::drop : Answer::pass;
}

bool SessionTap::handle(EventType type, const platform::Event &event) {
    if (type == EventType::KeyDown &&
        event.field(platform::evfield::KeyboardEventKeycode) == kPeriodKey &&
        (event.flags & kStopFlags) == kStopFlags) {
        // Stops at once from here; the keys go on to the system.
        control_.emergencyStopFromTap();
        return false;
    }
    const Gate::Event ev = classify(type, event);
    Gate::Verdict verdict;
    std::optional<double> deadline;
    {
        std::lock_guard lock(lock_);
        verdict = gate_.handle(ev, scheduler_.now());
        deadline = gate_.hardDeadline();
    }
    const auto kind = verdict.firstKind();
    // The first input also schedules a check at the hard deadline, since the release that would
    // otherwise trigger the removal may never arrive.
    if (kind && deadline) removeAt(*deadline);
    bool swallow = verdict.swallows();
    std::optional<platform::Event> copy;
    // Swallowed events are copied for recordSwallowed() only if the gate counts them as input.
    if (swallow && Gate::countsAsInput(ev, verdict)) copy = event;
    // Reached only when the gate passed the event and named no first input. App-switching keys are
    // exempt, so the user can still leave a held app.
    if (!swallow && !kind && !switchKey(type, event) && keepFromHeld(ev)) {
        // Still the user's activity, though it reached no app.
        swallow = true;
        copy = event;
    }
    // An empty input string stands for "not the first input"; the event copy and the first-input
    // report are delivered independently of each other.
    if (copy || kind) {
        // The main thread is told without waiting for it.
        boost::asio::post(scheduler_.io(),
                          [this, alive = std::weak_ptr<bool>(alive_), copy = std::move(copy),
                           input = kind ? std::string(*kind) : std::string()] {
                              if (!alive.lock()) return;
                              if (copy) control_.recordSwallowed(*copy);
                              if (!input.empty() && firstInput_) firstInput_(input);
                          });
    }
    // A release may have been the last thing the gate was waiting for.
    if (isUp(type)) removeIfDone();
    return swallow;
}

bool SessionTap::keepFromHeld(const Gate::Event &ev) {
    using K = Gate::Event::Kind;
    // A click passes: into the held app's window it is the user's choice of it, anywhere else
    // it brings him the app he chose.
    if (ev.kind != K::keyDown && ev.kind != K::scroll && ev.kind != K::gesture) return false;
    {
        std::lock_guard lock(lock_);
        if (held_.empty()) return false;
    }
    // Asked outside the lock: the workspace has its own.
    const auto front = workspace_ ? workspace_->frontmostPid() : std::nullopt;
    if (!front) return false;
    std::lock_guard lock(lock_);
    // Looked up again because release() may have run while the workspace was asked.
    if (!held_.contains(*front)) return false;
    // Key releases are turned away at the top of this method, so the code is noted in the gate's
    // own key set, through which the matching release is kept back as well.
    if (ev.kind == K::keyDown) gate_.keys.insert(ev.code);
    return true;
}

// The caller must hold lock_. A held app keeps the tap even when the gate has no more use for it.
bool SessionTap::removableLocked() const {
    return held_.empty() && gate_.removable(scheduler_.now());
}

void SessionTap::hold(std::int32_t pid) {
    {
        std::lock_guard lock(lock_);
        held_.insert(pid);
    }
    ensureRunning();
}

void SessionTap::release(std::int32_t pid) {
    {
        std::lock_guard lock(lock_);
        // Releasing a pid that is not held changes nothing and triggers no removal check.
        if (!held_.erase(pid)) return;
    }
    removeIfDone();
}

bool SessionTap::holds(std::int32_t pid) const {
    std::lock_guard lock(lock_);
    return held_.contains(pid);
}

// The pointer itself is captured and read later on another thread, so `why` must be a string
// literal or live as long as one.
void SessionTap::tellLost(const char *why) {
    boost::asio::post(scheduler_.io(), [this, alive = std::weak_ptr<bool>(alive_), why] {
        if (alive.lock() && lost_) lost_(why);
    });
}

// Only asks for the removal: the decision is made again in teardown(), on the tap's thread, since
// the state can change before that runs.
void SessionTap::removeIfDone() {
    std::shared_ptr<platform::RunLoop> loop;
    {
        std::lock_guard lock(lock_);
        if (!removableLocked()) return;
        loop = runLoop_;
    }
    // Without a loop the tap thread asks again itself once it has one.
    if (!loop) return;
    loop->perform([this] { teardown(); });
}

void SessionTap::removeAt(double deadline) {
    // With a deadline of 10.0 and a time of 9.2 the wait is 0.85 s; a deadline already past gives
    // 0.05 s.
    const double wait = std::max(0.0, deadline - scheduler_.now()) + kRemovalSlack;
    scheduler_.after(wait, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) removeIfDone();
    });
}

void SessionTap::teardown() {
    std::optional<platform::EventService::TapId> port;
    std::shared_ptr<platform::RunLoop> loop;
    {
        std::lock_guard lock(lock_);
        // A start() that came in between keeps the tap.
        if (!running_ || !removableLocked()) return;
        // State, gate, port and loop change in one locked step, so ensureRunning() sees either a
        // serving tap or none. The loop is stopped last, after the port is invalidated, and that
        // lets the thread end and be joined.
        running_ = false;
        gate_.removed();
        port = std::exchange(port_, std::nullopt);
        loop = std::exchange(runLoop_, nullptr);
    }
    if (!port) return;
    events_.enableTap(*port, false);
    events_.invalidateTap(*port);
    if (loop) loop->stop();
}

void SessionTap::disarm() {
    std::optional<double> deadline;
    {
        std::lock_guard lock(lock_);
        gate_.disarm(scheduler_.now());
        deadline = gate_.hardDeadline();
    }
    // Covers a gate that is removable right away; the check at the deadline covers one still
    // keeping presses back.
    removeIfDone();
    if (deadline) removeAt(*deadline);
}

void SessionTap::finished() {
    {
        std::lock_guard lock(lock_);
        gate_.finish();
    }
    removeIfDone();
    // A key or button still held keeps the tap until 1 s after the first hit.
    scheduler_.after(Gate::maxSwallow + kRemovalSlack, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) removeIfDone();
    });
}

bool SessionTap::hit() const {
    std::lock_guard lock(lock_);
    return gate_.firstHit.has_value();
}

std::optional<bool> SessionTap::ready() const {
    std::lock_guard lock(lock_);
    if (port_) return true;
    // Between running_ being set and the port being published the answer is still open. False also
    // covers a tap that was never asked for or has been taken down.
    if (running_ && !refused_) return std::nullopt;
    return false;
}

bool SessionTap::installed() const {
    std::lock_guard lock(lock_);
    return port_.has_value();
}

core::TapGate SessionTap::gate() const {
    std::lock_guard lock(lock_);
    // Returns a copy made under the lock, which does not follow later changes.
    return gate_;
}

} // namespace tarn::helper
