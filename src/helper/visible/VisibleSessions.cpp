/*
 * Runs one visible session at a time, in which an agent uses the real pointer and keyboard on one
 * app. begin() ends and restores the earlier session, waits for the user to pause, records the
 * pointer and front app, and publishes the session in active_ once its start steps succeed. From
 * then on tick(), the tap's reports or a caller lead to end(), which marks the session and spawns
 * its restoration. Restorations are chained through finishing_, so a waiter on the newest one also
 * waits for those before it. Code that resumes after a suspension checks alive_ before it touches
 * members again.
 */
#include "helper/visible/VisibleSessions.h"

#include "core/Log.h"
#include "core/TapGate.h"
#include "helper/operate/AppLink.h"
#include "helper/presence/Foreground.h"
#include "helper/presence/FrontKeeper.h"
#include "helper/presence/Presence.h"
#include "helper/presence/SessionTap.h"
#include "helper/spine/AX.h"
#include "helper/spine/Apps.h"
#include "helper/spine/Context.h"
#include "helper/spine/Control.h"
#include "helper/spine/Presence.h"
#include "helper/spine/Sessions.h"
#include "helper/spine/Texts.h"
#include "helper/spine/WindowList.h"
#include "helper/visible/SessionStart.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace tarn::helper::visible {

namespace asio = boost::asio;
using platform::RunningApp;
using presence::Foreground;

namespace {

// Reads the app's state as it is now, since a RunningApp handed in earlier may hold outdated
// active and hidden flags. Nothing comes back without a workspace.
std::optional<RunningApp> fresh(Context &ctx, std::int32_t pid) {
    auto *ws = ctx.desktop().workspace;
    return ws ? ws->application(pid) : std::nullopt;
}

bool isFront(Context &ctx, std::int32_t pid) {
    return isFrontApp(ctx.desktop().workspace, pid);
}

// Whether the app's focused window is its main one, asked on a segment worker.
asio::awaitable<bool> focusedWindowIsMain(Context &ctx, std::int32_t pid) {
    // A missing accessibility link, no focused window or an unreadable AXMain all count as "not
    // main", so the caller falls back to the window list.
    return appMessages(ctx, [pid](const AppLink &link) {
        if (!link.ax) return false;
        const AXWith ax = link.reader();
        auto window = ax.element(link.ax->application(pid), platform::axattr::FocusedWindow);
        return window && ax.boolean(*window, "AXMain").value_or(false);
    });
}

// The app's key window is up: its focused window is the main one, or the frontmost ordinary
// window on screen (not ours) is the app's.
asio::awaitable<bool> keyWindowReady(Context &ctx, std::int32_t pid) {
    if (!isFront(ctx, pid)) co_return false;
    if (co_await focusedWindowIsMain(ctx, pid)) co_return true;
    // The first window that passes the filter decides, and later ones are not looked at. With an
    // entry on layer 25, then a fully transparent one, then one of pid 500, the first two are
    // skipped and the answer is whether pid is 500.
    const std::int32_t me = ctx.desktop().processes ? ctx.desktop().processes->ownPid() : 0;
    for (const auto &w : WindowList::screenWindows(ctx.desktop())) {
        if (w.layer != 0 || w.alpha <= 0 || w.pid == me) continue;
        co_return w.pid == pid;
    }
    co_return false;
}

// Built outside the coroutines: GCC 12 mishandles capturing lambdas near co_await.
asio::awaitable<void> park(const std::shared_ptr<void> &keep,
                           std::vector<asio::any_completion_handler<void()>> &waiters) {
    // The handler is stored instead of run, which suspends the caller until complete() posts it.
    // The waiters are captured by reference, so `keep` holds their owner along with them.
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [keep, &waiters](auto handler) { waiters.emplace_back(std::move(handler)); },
        asio::use_awaitable);
}

} // namespace

VisibleSessions::VisibleSessions(Context &context) : ctx_(context) {}

VisibleSessions::~VisibleSessions() {
    // A timer id of 0 means that none is pending. Callbacks and coroutines that outlive this
    // object notice its end through their weak pointer to alive_, which expires with the members.
    if (timer_) ctx_.scheduler().cancel(timer_);
}

VisibleSessions &VisibleSessions::of(Context &context) {
    // When the context holds another implementation, a real one is installed in its place. The
    // reference is taken before the move, which passes on ownership but leaves the object at its
    // address.
    if (auto *real = dynamic_cast<VisibleSessions *>(&context.visibleSessions())) return *real;
    auto made = std::make_unique<VisibleSessions>(context);
    VisibleSessions &sessions = *made;
    context.install(std::move(made));
    return sessions;
}

void installVisibleSessions(Context &context) {
    VisibleSessions::of(context);
}

bool VisibleSessions::userActedSince(double t) const {
    const auto &control = ctx_.control();
    // The tap's hit is passed as false, so this judges by the control's recorded times alone.
    // Callers add what the tap saw themselves, through the session's `input`.
    return !core::VisibleSessionState::mayStart(t, control.lastUserAction,
                                                control.lastSignificantMove, false);
}

VisibleSessions::Session VisibleSessions::current(const RunningApp &app, const std::string &run,
                                                  const std::string &agent) const {
    // A mismatch gives null but does not end the session. An ended session may still sit in
    // active_ while it is restored, hence the check of `ended`.
    if (!active_ || active_->ended || active_->app.pid != app.pid || active_->run != run ||
        active_->agent != agent || !isFront(ctx_, app.pid))
        return nullptr;
    return active_;
}

std::optional<core::VisibleStep::Stop> VisibleSessions::stop(const Session &session) const {
    using Stop = core::VisibleStep::Stop;
    // The order decides what the agent is told. humanInput() sets both `input` and `ended`, so the
    // input has to be tested before the end, or the step would report a plain end instead of an
    // interruption.
    if (auto reason = ctx_.control().pauseReason()) return Stop::paused(*reason);
    if (session->input || userActedSince(session->state.started)) return Stop::interrupted();
    if (session->ended) return Stop::ended(session->ended->label());
    return std::nullopt;
}

// On success the pair holds the session and no text, on refusal no session and a text. Both are
// empty when this object went away during a suspension, so a caller must not take a missing text
// for success.
asio::awaitable<std::pair<VisibleSessions::Session, std::optional<std::string>>>
VisibleSessions::begin(RunningApp app, std::string run, std::string agent, std::string what) {
    const std::string name = nameInText(app);
    std::weak_ptr<bool> alive = alive_;
    // end() puts a new entry into finishing_, so the wait below covers this session's restoration
    // too. Without that wait, the pointer and front app recorded further down could still be those
    // of the old session.
    if (active_ && !active_->ended) end(active_, core::SessionEnd::otherApp());
    if (finishing_) co_await waitFor(finishing_);
    if (alive.expired()) co_return std::pair<Session, std::optional<std::string>>{};

    if (auto refusal = co_await Foreground::waitQuiet(ctx_, what, app))
        co_return std::pair<Session, std::optional<std::string>>{nullptr, *refusal};
    if (alive.expired()) co_return std::pair<Session, std::optional<std::string>>{};

    // The start mark: only the user's input after it counts against the session.
    auto &control = ctx_.control();
    auto *events = ctx_.desktop().events;
    auto *ws = ctx_.desktop().workspace;
    StartFacts facts;
    facts.app = app;
    facts.started = ctx_.scheduler().now();
    const platform::Point yours = events ? events->pointerLocation() : platform::Point{};
    control.anchorMouse(yours);
    ctx_.foregroundWatch().unwatch(app.pid);
    // The flags are read again because the app may have changed during the waits above; the copy
    // passed in serves when the workspace no longer finds it. A previous app is recorded just when
    // the target was not in front, so its absence later means there is no front to give back.
    const auto now = fresh(ctx_, app.pid).value_or(app);
    facts.wasActive = now.active && !now.terminated;
    facts.wasHidden = now.hidden;
    if (!facts.wasActive && ws) facts.previous = ws->frontmostApplication();

    // The steps refer to `facts` by reference. It lives in this coroutine's frame, which outlasts
    // the run, and bringForward() writes the keeper's hold into it for use below.
    SessionStart::Steps steps = startSteps(facts);
    const auto outcome = co_await SessionStart::run(std::move(steps));
    if (alive.expired()) co_return std::pair<Session, std::optional<std::string>>{};

    using Kind = SessionStart::Outcome::Kind;
    // Each outcome but `started` returns here, before active_ is set, so a failed start never
    // becomes visible to current(), stop() or tick().
    switch (outcome.kind) {
    case Kind::tapRefused:
        core::helperLog("sichtbar",
                        name + ": Ereignis-Tap ließ sich nicht anlegen — keine Sitzung");
        co_return std::pair<Session, std::optional<std::string>>{
            nullptr, core::VisibleStep::Stop::ended(core::SessionEnd::tapLost().label()).text()};
    case Kind::paused:
        co_return std::pair<Session, std::optional<std::string>>{
            nullptr, "Abgebrochen — pausiert (" + outcome.reason + ")."};
    case Kind::interrupted:
        core::helperLog("sichtbar",
                        name + ": Eingabe deines Menschen zwischen Tor und Sitzungsbeginn — keine "
                               "Sitzung");
        co_return std::pair<Session, std::optional<std::string>>{
            nullptr, std::string(core::VisibleStep::interruptedText)};
    case Kind::notForward:
        core::helperLog("sichtbar", name + " kam nicht nach vorn (" + what + ")");
        co_return std::pair<Session, std::optional<std::string>>{
            nullptr, name + " kam nicht nach vorn — " + what + " nicht ausgeführt."};
    case Kind::started:
        break;
    }

    // The state begins at the start mark and not at the present time, so user input recorded while
    // the start steps ran still counts in stop() and tick().
    auto session = std::make_shared<Active>(app, run, agent, facts.previous, yours, facts.wasHidden,
                                            facts.started);
    session->hold = facts.hold;
    active_ = session;
    presence::Presence::of(ctx_).setSessionMode(true);
    armTick();
    // A start whose window was not ready in time still yields a session; the log merely notes it.
    core::helperLog("sichtbar",
                    "Sitzung " + name + " beginnt (" + agent + ")" +
                        (outcome.ready ? std::string()
                                       : " — Fenster meldete sich nicht rechtzeitig als aktiv"));
    // A loss reported before active_ was set left nothing but this flag, because tapLost() found
    // no running session to end. After end() the session carries a reason, so stop() has a value
    // to dereference.
    if (tapLost_) {
        // Without the tap the user's first input would reach the app while the agent acts.
        end(session, core::SessionEnd::tapLost());
        co_return std::pair<Session, std::optional<std::string>>{nullptr, stop(session)->text()};
    }
    co_return std::pair<Session, std::optional<std::string>>{session, std::nullopt};
}

// Binds the start's steps to this object and to `f`. The closures hold `f` by reference, so they
// must not be called after the begin() that owns it has finished.
SessionStart::Steps VisibleSessions::startSteps(StartFacts &f) {
    SessionStart::Steps steps;
    std::weak_ptr<bool> alive = alive_;
    steps.armTap = [this, alive] {
        // Cleared before the tap starts, so that a loss from an earlier session does not refuse
        // this one. The callbacks are set before start() too, so that an early report finds them.
        tapLost_ = false;
        auto &tap = SessionTap::of(ctx_);
        tap.onFirstInput([this, alive](const std::string &kind) {
            if (!alive.expired()) humanInput(kind);
        });
        tap.onLost([this, alive](const std::string &why) {
            if (!alive.expired()) tapLost(why);
        });
        tap.start();
    };
    steps.tapReady = [this] { return tapReady(); };
    steps.bringForward = [this, &f](SessionStart::Abort stop) -> asio::awaitable<bool> {
        // An app already in front is not requested, so no hold arises and nothing has to be given
        // back. The inner coroutine lambda has no captures, which matters because its closure is
        // gone before the coroutine is awaited.
        if (f.wasActive) return []() -> asio::awaitable<bool> { co_return true; }();
        return bringForward(f, std::move(stop));
    };
    steps.waitKeyWindow = [this, &f](SessionStart::Abort stop) {
        return waitKeyWindow(f.app, std::move(stop));
    };
    steps.paused = [this] { return ctx_.control().pauseReason(); };
    steps.interrupted = [this, &f] {
        const auto &control = ctx_.control();
        // The tap's own hit is included here because humanInput() drops reports while active_ has
        // no running session. Without it, input swallowed during the start would go unnoticed.
        return !core::VisibleSessionState::mayStart(f.started, control.lastUserAction,
                                                    control.lastSignificantMove,
                                                    SessionTap::of(ctx_).hit());
    };
    steps.disarmTap = [this, &f] {
        // An app asked to come forward is held back by the keeper from here on.
        if (f.hold) presence::FrontKeeper::of(ctx_).letGo(*f.hold);
        SessionTap::of(ctx_).disarm();
    };
    steps.restore = [this, &f](SessionStart::Outcome outcome) {
        return restoreFailedStart(outcome, f);
    };
    steps.finishTap = [this] { SessionTap::of(ctx_).finished(); };
    return steps;
}

// A hold is requested if the start has not been stopped and a different app was in front. With pid
// 300 in front and pid 500 wanted there is a hold; with no known previous app the target is
// brought forward without one.
asio::awaitable<bool> VisibleSessions::bringForward(StartFacts &f, std::function<bool()> stop) {
    // The request goes through the keeper, which takes the app over from an earlier hold.
    if (!(stop && stop()) && f.previous && f.previous->pid != f.app.pid)
        f.hold = presence::FrontKeeper::of(ctx_).ask(f.app, *f.previous, f.wasHidden);
    co_return co_await Foreground::bringForward(ctx_.scheduler(), ctx_.desktop().workspace, f.app,
                                                std::move(stop));
}

// The tap's answer has three states: no answer yet, ready, or refused. It is polled every 5 ms for
// up to tapWait, so 1.0 s allows roughly 200 looks.
asio::awaitable<bool> VisibleSessions::tapReady() {
    std::weak_ptr<bool> alive = alive_;
    auto &sched = ctx_.scheduler();
    const auto &tap = SessionTap::of(ctx_);
    const double until = sched.now() + tapWait;
    std::optional<bool> ready = tap.ready();
    // A tap that takes too long counts as refused.
    while (!ready && sched.now() < until) {
        co_await sched.sleep(0.005);
        if (alive.expired()) co_return false;
        ready = tap.ready();
    }
    // No answer by the deadline becomes false. A loss reported in the meantime overrides a tap
    // that had called itself ready.
    co_return ready.value_or(false) && !tapLost_;
}

bool VisibleSessions::holding(std::int32_t pid) const {
    return presence::FrontKeeper::of(ctx_).holding(pid);
}

// Looks up to 20 times with 50 ms between looks, which makes 19 pauses or 0.95 s plus the time the
// checks take. Both a ready window and a timeout are followed by another 0.1 s, while a stop
// returns at once.
asio::awaitable<bool> VisibleSessions::waitKeyWindow(RunningApp app, std::function<bool()> stop) {
    auto &sched = ctx_.scheduler();
    for (int check = 1; check <= 20; ++check) {
        if (stop && stop()) co_return false;
        const bool ready = co_await keyWindowReady(ctx_, app.pid);
        // The check suspends for the app's answer, so the stop condition may have changed since it
        // was asked above.
        if (stop && stop()) co_return false;
        if (ready) {
            co_await sched.sleep(0.100);
            co_return true;
        }
        if (check < 20) co_await sched.sleep(0.050);
    }
    co_await sched.sleep(0.100);
    co_return false;
}

// Without a hold the app was never requested through the keeper, and nothing is done. The full
// limit applies here, whereas finish() subtracts the time since the session ended.
asio::awaitable<void> VisibleSessions::restoreFailedStart(SessionStart::Outcome,
                                                          const StartFacts &f) {
    // Whatever ended the start, the front goes back unless the user chose an app himself.
    if (f.hold) co_await presence::FrontKeeper::of(ctx_).giveBack(*f.hold, core::TapGate::hardCap);
}

// The timer fires once and tick() arms it again, so a session that ends is no longer checked. The
// id is cleared before tick() runs, so that end() does not cancel a timer that has already fired.
void VisibleSessions::armTick() {
    if (timer_) ctx_.scheduler().cancel(timer_);
    timer_ = ctx_.scheduler().after(tickSeconds, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired()) return;
        timer_ = 0;
        tick();
    });
}

void VisibleSessions::tick() {
    if (!active_ || active_->ended) return;
    auto &s = *active_;
    const bool human = s.input.has_value() || userActedSince(s.state.started);
    // A session with an empty run name is not tied to a run, so it cannot end for this reason.
    const bool runEnded = !s.run.empty() && !ctx_.sessions().exists(s.run);
    const auto reason = s.state.end(ctx_.scheduler().now(), ctx_.control().pauseReason(), human,
                                    runEnded, s.cardOpen, isFront(ctx_, s.app.pid));
    if (reason)
        end(active_, *reason);
    else
        armTick();
}

// The first reason wins: `ended` is written before anything else, and later calls return early.
// active_ stays set until the restoration is through, so session() still shows the ended session.
// If A's restoration is pending when B ends, B's entry takes over finishing_ and receives A's as
// `previous`.
void VisibleSessions::end(const Session &session, core::SessionEnd reason) {
    if (!session || session->ended) return;
    session->ended = reason;
    session->endedAt = ctx_.scheduler().now();
    if (timer_) ctx_.scheduler().cancel(timer_);
    timer_ = 0;
    presence::Presence::of(ctx_).setSessionMode(false);
    SessionTap::of(ctx_).disarm();
    core::helperLog("sichtbar", "Sitzung " + nameInText(session->app, {.fallback = "die App"}) +
                                    " endet: " + reason.label());
    // Restorations never overlap: each runs after the one before it.
    auto previous = std::move(finishing_);
    finishing_ = std::make_shared<Finishing>();
    asio::co_spawn(ctx_.scheduler().io(), finishAfter(std::move(previous), session, finishing_),
                   platform::logFailure("sichtbar"));
}

// The arguments are shared pointers by value, which keeps the session and both entries alive
// across the waits. `mine` is passed in because finishing_ may point to a later restoration by the
// time this one is done.
asio::awaitable<void> VisibleSessions::finishAfter(std::shared_ptr<Finishing> previous,
                                                   Session session,
                                                   std::shared_ptr<Finishing> mine) {
    std::weak_ptr<bool> alive = alive_;
    if (previous) co_await waitFor(previous);
    if (alive.expired()) co_return;
    co_await finish(session);
    if (alive.expired()) co_return;
    // The tap is released after the front app has been given back, and active_ is cleared before
    // the waiters wake, so a waiting begin() does not meet the old session. The comparison keeps a
    // different session in active_ untouched.
    SessionTap::of(ctx_).finished();
    if (active_ == session) active_.reset();
    complete(*mine);
}

asio::awaitable<void> VisibleSessions::finish(Session session) {
    std::weak_ptr<bool> alive = alive_;
    auto &sched = ctx_.scheduler();
    auto &control = ctx_.control();
    const Active &s = *session;

    // A step still running gets a moment to notice the end before pointer and front move.
    const double began = sched.now();
    // Polls every 50 ms for at most busyWait. A step that is still busy after that does not hold
    // up the restoration.
    while (s.state.busy > 0 && sched.now() - began < busyWait) {
        co_await sched.sleep(0.050);
        if (alive.expired()) co_return;
    }

    // The pointer goes back unless the user clicked or moved it himself.
    const bool humanMovedMouse = s.input == std::optional<std::string>("mouse") ||
                                 control.lastSignificantMove > s.state.started;
    if (core::VisibleSessionState::restorePointer(humanMovedMouse)) {
        if (auto *events = ctx_.desktop().events) {
            events->warpPointer(s.yours);
            events->associateMouseAndCursor(true);
        }
        control.anchorMouse(s.yours);
    }

    // The front goes back unless the user switched apps himself; the tap keeps the user's input
    // from the app until then, so a slow app is asked again until the tap's limit.
    bool gaveBack = false;
    if (s.hold) {
        // The tap's limit runs from the end of the session, so the wait for a busy step uses part
        // of it. With an end at 100.0 and the time now 100.6, hardCap minus 0.6 s is left; the
        // lower bound keeps an overrun from going negative.
        const double left = std::max(0.0, s.endedAt + core::TapGate::hardCap - sched.now());
        gaveBack = co_await presence::FrontKeeper::of(ctx_).giveBack(*s.hold, left);
        if (alive.expired()) co_return;
    }

    std::string outcome = "Ziel war schon vorn";
    if (s.previous)
        outcome = nameInText(*s.previous, {.fallback = "deine App"}) +
                  (gaveBack ? " zurück" : " nicht zurückgeholt");
    core::helperLog("sichtbar", "Sitzung " + nameInText(s.app, {.fallback = "die App"}) +
                                    " zu Ende — " + outcome);
}

// A null or completed entry returns at once, so a caller that comes late does not park itself
// where nothing would wake it.
asio::awaitable<void> VisibleSessions::waitFor(std::shared_ptr<Finishing> f) {
    if (!f || f->done) co_return;
    co_await park(f, f->waiters);
}

// `done` is set before the handlers go out, so whoever asks from now on does not wait. The
// handlers are posted instead of called, so the resumed coroutines do not run inside this loop.
void VisibleSessions::complete(Finishing &f) {
    f.done = true;
    auto waiters = std::move(f.waiters);
    f.waiters.clear();
    for (auto &h : waiters)
        asio::post(ctx_.scheduler().io(), [h = std::move(h)]() mutable { std::move(h)(); });
}

// Waits for the entry that is newest at the time of the call. It completes after its predecessors,
// so they are covered as well; sessions that end later are not.
asio::awaitable<void> VisibleSessions::restored() {
    co_await waitFor(finishing_);
}

// If the session has already ended, end() changes nothing and keeps the earlier reason, and the
// wait still covers the restoration under way.
asio::awaitable<void> VisibleSessions::endForExit(std::string reason) {
    if (active_) end(active_, core::SessionEnd::paused(std::move(reason)));
    co_await waitFor(finishing_);
}

// `input` is stored before end() because stop() and finish() read it: the one to report an
// interruption, the other to decide about the pointer. During a start there is no running session,
// and the report is dropped here.
void VisibleSessions::humanInput(const std::string &kind) {
    if (!active_ || active_->ended) return;
    active_->input = kind;
    core::helperLog("sichtbar", nameInText(active_->app, {.fallback = "die App"}) +
                                    ": Eingabe deines Menschen (" + kind +
                                    ") — verschluckt, Sitzung endet");
    end(active_, core::SessionEnd::humanInput());
}

// The flag is set even without a running session, since tapReady() and begin() read it to refuse a
// start whose tap failed.
void VisibleSessions::tapLost(const std::string &why) {
    tapLost_ = true;
    if (!active_ || active_->ended) return;
    core::helperLog("sichtbar",
                    nameInText(active_->app, {.fallback = "die App"}) + ": Ereignis-Tap " +
                        (why == "refused" ? "ließ sich nicht anlegen" : "vom System abgeschaltet") +
                        " — Sitzung endet");
    end(active_, core::SessionEnd::tapLost());
}

// An ended session counts as none here, although session() still returns it while it is being
// restored.
std::optional<helper::VisibleSessions::Active> VisibleSessions::active() const {
    if (!active_ || active_->ended) return std::nullopt;
    return helper::VisibleSessions::Active{active_->app.pid, active_->run, active_->agent,
                                           active_->cardOpen};
}

// Calls by other agents leave the session alone. A call that belongs to it renews its activity
// time, while one that ends it suspends until the restoration is done, so that it meets the user's
// own desktop.
asio::awaitable<void> VisibleSessions::observeCall(std::optional<std::int32_t> appPid,
                                                   std::string agent, bool targetsApp) {
    if (!active_ || active_->ended || active_->agent != agent) co_return;
    using Effect = core::VisibleSessionState::CallEffect;
    switch (core::VisibleSessionState::call(appPid, active_->app.pid, true, targetsApp)) {
    case Effect::hold:
        active_->state.touch(ctx_.scheduler().now());
        break;
    case Effect::end:
        // The call goes on once the user's front app is back.
        end(active_, core::SessionEnd::otherApp());
        co_await waitFor(finishing_);
        break;
    case Effect::none:
        break;
    }
}

// Works on whichever session is current; the overload it calls ignores one that has already ended.
void VisibleSessions::end(core::SessionEnd reason) {
    if (active_) end(active_, std::move(reason));
}

// Sets a flag and nothing more. The next tick() hands it to the state's end check, so the session
// may run on for up to 0.1 s.
void VisibleSessions::markCardOpen() {
    if (active_ && !active_->ended) active_->cardOpen = true;
}

} // namespace tarn::helper::visible
