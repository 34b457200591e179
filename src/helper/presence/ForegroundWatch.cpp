/*
 * Notices when an app comes to the front after a background step or during a script, and has the
 * keeper give the front back unless the user switched himself. Watches per pid and one watch for
 * any app share a poll timer and a workspace observer, and both lead into the same pass, check().
 * A pass drops watches that ended, starts give-backs as separate tasks, and may have the user's
 * window raised over an app that stayed behind. Everything runs on the scheduler's loop, so a pass
 * is not interrupted by another one.
 */
#include "helper/presence/ForegroundWatch.h"

#include "core/Log.h"
#include "helper/presence/Foreground.h"
#include "helper/presence/FrontKeeper.h"
#include "helper/spine/Context.h"
#include "helper/spine/Control.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <functional>
#include <limits>
#include <string>
#include <utility>

namespace tarn::helper::presence {

namespace asio = boost::asio;
using platform::RunningApp;

namespace {

std::string nameOrUnknown(const std::optional<std::string> &name) {
    return name ? *name : std::string("?");
}

long long millisSince(double started, double now) {
    return static_cast<long long>((now - started) * 1000.0);
}

// One give-back through the keeper on its own task; `line` is the log line up to its outcome.
asio::awaitable<void> sendBack(Context &ctx, FrontKeeper::Id hold, double started,
                               std::string line) {
    // Waits for the outcome, so the logged time runs from the start of the step to the end of the
    // give-back.
    const bool back = co_await FrontKeeper::of(ctx).giveBack(hold, FrontKeeper::holdLimit);
    core::helperLog("vorn", line + (back ? "true" : "false") + " nach " +
                                std::to_string(millisSince(started, ctx.scheduler().now())) +
                                " ms");
}

} // namespace

ForegroundWatch::ForegroundWatch(Context &context)
    : ctx_(context), scheduler_(context.scheduler()), workspace_(context.desktop().workspace) {
    // What the user does during a step decides, once it ends, whether an app he clicked is his.
    FrontKeeper::of(ctx_).listen();
}

ForegroundWatch::~ForegroundWatch() {
    *alive_ = false;
    if (timer_) scheduler_.cancel(*timer_);
    // The observer is kept for the helper's life; the helper's life ends here.
    if (observer_ && workspace_) workspace_->removeObserver(*observer_);
}

void ForegroundWatch::watch(const RunningApp &app, const std::optional<RunningApp> &previous,
                            double started, double duration) {
    // Without another app to return to there is nothing to give back.
    if (!previous || previous->pid == app.pid) return;
    // The end counts from now, not from `started`, which may lie earlier. A second call for the
    // same pid replaces the entry and so allows a new raise.
    watches_[app.pid] = Watch{app, *previous, started, scheduler_.now() + duration, false};
    ensureRunning();
    // The app may already be in front; this pass catches it without waiting for the first poll.
    check();
}

void ForegroundWatch::unwatch(std::int32_t pid) {
    watches_.erase(pid);
}

void ForegroundWatch::watchAny() {
    auto front = workspace_ ? workspace_->frontmostApplication() : std::nullopt;
    if (!front) return;
    // With an infinite end the watch cannot time out until endAny() sets a real one.
    anyWatch_ = AnyWatch{*front, scheduler_.now(), std::numeric_limits<double>::infinity(), {}};
    ensureRunning();
    check();
}

void ForegroundWatch::endAny() {
    // Apps may still come forward just after the script: ended at 10.0, the watch runs until 11.5.
    if (anyWatch_) anyWatch_->until = scheduler_.now() + anyTail;
}

void ForegroundWatch::clear() {
    // The timer may stay armed; its next tick finds nothing to watch and does not arm again.
    watches_.clear();
    anyWatch_.reset();
}

void ForegroundWatch::ensureRunning() {
    // Registered once and kept while idle; the timer, in contrast, is armed anew for new watches.
    if (!observer_ && workspace_)
        observer_ = workspace_->observe([this,
                                         alive = alive_](const platform::WorkspaceNotification &n) {
            if (!*alive || n.kind != platform::WorkspaceNotification::Kind::DidActivateApplication)
                return;
            // Behind the input already queued on the loop: the click that activated the app
            // must be in the switch log before the pass asks whether the user switched.
            asio::post(scheduler_.io(), [this, alive] {
                if (*alive) check();
            });
        });
    if (!timer_) arm();
}

void ForegroundWatch::arm() {
    timer_ = scheduler_.after(poll, [this, alive = alive_] {
        if (*alive) tick();
    });
}

void ForegroundWatch::tick() {
    // This timer has fired, so its id is dropped before the pass, which would otherwise cancel a
    // spent one when it ends idle.
    timer_.reset();
    check();
    if (!idle() && !timer_) arm();
}

void ForegroundWatch::check() {
    const double now = scheduler_.now();
    const auto front = workspace_ ? workspace_->frontmostApplication() : std::nullopt;
    checkAny(front, now);

    auto &control = ctx_.control();
    const bool paused = control.pauseReason().has_value();
    // A copy, because the loop erases from watches_, which would invalidate the iterator of a loop
    // over the map itself.
    const auto snapshot = watches_;
    for (const auto &[pid, w] : snapshot) {
        auto current = workspace_ ? workspace_->application(pid) : std::nullopt;
        if (now > w.until || paused || !current || current->terminated) {
            watches_.erase(pid);
            continue;
        }
        if (front && front->pid == pid) {
            // Erased before the outcome is known, so later passes do not start a second give-back
            // for the same watch.
            watches_.erase(pid);
            const std::string name = nameOrUnknown(w.app.localizedName);
            const std::string prev = nameOrUnknown(w.previous.localizedName);
            auto &keeper = FrontKeeper::of(ctx_);
            if (keeper.userChose(pid, w.started)) {
                core::helperLog("vorn", name +
                                            " ist vorn — du hast seit dem Schritt selbst "
                                            "gewechselt (Klick außerhalb von " +
                                            prev + ", Kürzel oder Schreibtisch), bleibt so");
                continue;
            }
            std::string line = name + " kam von selbst nach vorn (" +
                               std::to_string(millisSince(w.started, now)) +
                               " ms nach dem Schritt) → " + prev + " zurück: ";
            const auto hold = keeper.cameForward(w.app, w.previous, w.started, w.app.hidden);
            // The task gets its arguments by value, so it does not depend on the snapshot, which
            // ends with this pass.
            asio::co_spawn(scheduler_.io(), sendBack(ctx_, hold, w.started, std::move(line)),
                           platform::logFailure("vorn"));
            continue;
        }
        // One raise at a time: while one waits on the user's app, this pass leaves it be.
        if (!w.raised && now - w.started >= raiseAfter && !*raising_) {
            // `w` belongs to the copy, so the mark must go on the live entry to be seen by the
            // next pass.
            auto entry = watches_.find(pid);
            if (entry == watches_.end()) continue;
            // Set before the task runs: the watch gets one attempt, even if keepOnTop finds
            // nothing to raise.
            entry->second.raised = true;
            *raising_ = true;
            asio::co_spawn(scheduler_.io(), Foreground::keepOnTop(ctx_, w.previous, w.app),
                           [raising = raising_](std::exception_ptr e) {
                               *raising = false;
                               if (e) platform::logFailure("vorn")(e);
                           });
        }
    }
    if (idle() && timer_) {
        scheduler_.cancel(*timer_);
        timer_.reset();
    }
}

void ForegroundWatch::checkAny(const std::optional<RunningApp> &front, double now) {
    if (!anyWatch_) return;
    auto previous = workspace_ ? workspace_->application(anyWatch_->previous.pid) : std::nullopt;
    auto &control = ctx_.control();
    // A pause, or the end of the app to return to, drops the watch just as its time limit does.
    if (now > anyWatch_->until || control.pauseReason() || !previous || previous->terminated) {
        anyWatch_.reset();
        return;
    }
    // The insert comes last, so the user's own app is never recorded. For another pid it succeeds
    // once: the first pass that sees it goes on, later ones return here, also when the user chose
    // that app.
    if (!front || front->pid == anyWatch_->previous.pid ||
        !anyWatch_->handled.insert(front->pid).second)
        return;
    const std::string name = nameOrUnknown(front->localizedName);
    const std::string prev = nameOrUnknown(anyWatch_->previous.localizedName);
    auto &keeper = FrontKeeper::of(ctx_);
    if (keeper.userChose(front->pid, anyWatch_->started)) {
        core::helperLog(
            "vorn", name + " ist vorn — du hast während des Skripts selbst gewechselt, bleibt so");
        return;
    }
    std::string line =
        name + " kam während eines Skripts/Kurzbefehls nach vorn → " + prev + " zurück: ";
    const auto hold =
        keeper.cameForward(*front, anyWatch_->previous, anyWatch_->started, front->hidden);
    asio::co_spawn(scheduler_.io(), sendBack(ctx_, hold, anyWatch_->started, std::move(line)),
                   platform::logFailure("vorn"));
}

} // namespace tarn::helper::presence
