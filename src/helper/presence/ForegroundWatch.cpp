#include "helper/presence/ForegroundWatch.h"

#include "core/Log.h"
#include "helper/presence/Foreground.h"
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

// A change of Space this close before the watched app is seen in front, with no input of the
// user in between, is the app's own activation pulling the user along, not his switch.
constexpr double kOwnSpaceLag = 0.5;

// One give-back on its own task; `line` is the log line up to its outcome. An app the user had
// hidden is hidden again once the user's app is back in front.
// `userChose` is asked again before each request for the user's app.
asio::awaitable<void> sendBack(Context &ctx, platform::Workspace *workspace, RunningApp previous,
                               RunningApp app, double started, std::string line,
                               std::function<bool()> userChose) {
    const bool back = co_await Foreground::giveBack(ctx, previous, app, std::move(userChose));
    if (auto now = workspace ? workspace->application(app.pid) : std::nullopt;
        back && app.hidden && now && !now->terminated && !now->hidden && !now->active) {
        workspace->hide(app.pid);
        core::helperLog("vorn", nameOrUnknown(app.localizedName) +
                                    " war ausgeblendet — wieder ausgeblendet");
    }
    core::helperLog("vorn", line + (back ? "true" : "false") + " nach " +
                                std::to_string(millisSince(started, ctx.scheduler().now())) +
                                " ms");
}

} // namespace

ForegroundWatch::ForegroundWatch(Context &context)
    : ctx_(context), scheduler_(context.scheduler()), workspace_(context.desktop().workspace) {}

ForegroundWatch::~ForegroundWatch() {
    *alive_ = false;
    if (timer_) scheduler_.cancel(*timer_);
    // The observer is kept for the helper's life; the helper's life ends here.
    if (observer_ && workspace_) workspace_->removeObserver(*observer_);
}

void ForegroundWatch::watch(const RunningApp &app, const std::optional<RunningApp> &previous,
                            double started, double duration) {
    if (!previous || previous->pid == app.pid) return;
    watches_[app.pid] = Watch{app, *previous, started, scheduler_.now() + duration, false};
    ensureRunning();
    check();
}

void ForegroundWatch::unwatch(std::int32_t pid) {
    watches_.erase(pid);
}

void ForegroundWatch::watchAny() {
    auto front = workspace_ ? workspace_->frontmostApplication() : std::nullopt;
    if (!front) return;
    anyWatch_ = AnyWatch{*front, scheduler_.now(), std::numeric_limits<double>::infinity(), {}};
    ensureRunning();
    check();
}

void ForegroundWatch::endAny() {
    if (anyWatch_) anyWatch_->until = scheduler_.now() + anyTail;
}

void ForegroundWatch::clear() {
    watches_.clear();
    anyWatch_.reset();
}

void ForegroundWatch::ensureRunning() {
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
    const auto snapshot = watches_;
    for (const auto &[pid, w] : snapshot) {
        auto current = workspace_ ? workspace_->application(pid) : std::nullopt;
        if (now > w.until || paused || !current || current->terminated) {
            watches_.erase(pid);
            continue;
        }
        if (front && front->pid == pid) {
            watches_.erase(pid);
            const std::string name = nameOrUnknown(w.app.localizedName);
            const std::string prev = nameOrUnknown(w.previous.localizedName);
            const double ownFrom =
                control.lastUserAction < now - kOwnSpaceLag
                    ? now - kOwnSpaceLag
                    : std::numeric_limits<double>::infinity();
            if (control.userSwitched(w.started, w.previous.pid, ownFrom)) {
                core::helperLog("vorn", name +
                                            " ist vorn — du hast seit dem Schritt selbst "
                                            "gewechselt (Klick außerhalb von " +
                                            prev + ", Kürzel oder Schreibtisch), bleibt so");
                continue;
            }
            std::string line = name + " kam von selbst nach vorn (" +
                               std::to_string(millisSince(w.started, now)) +
                               " ms nach dem Schritt) → " + prev + " zurück: ";
            // The same question before each request: a click or switch of the user's after
            // this pass stands.
            std::function<bool()> userChose = [&control, started = w.started, from = w.previous.pid,
                                               ownFrom] {
                return control.userSwitched(started, from, ownFrom);
            };
            asio::co_spawn(scheduler_.io(),
                           sendBack(ctx_, workspace_, w.previous, w.app, w.started, std::move(line),
                                    std::move(userChose)),
                           platform::logFailure("vorn"));
            continue;
        }
        // One raise at a time: while one waits on the user's app, this pass leaves it be.
        if (!w.raised && now - w.started >= raiseAfter && !*raising_) {
            auto entry = watches_.find(pid);
            if (entry == watches_.end()) continue;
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
    if (now > anyWatch_->until || control.pauseReason() || !previous || previous->terminated) {
        anyWatch_.reset();
        return;
    }
    if (!front || front->pid == anyWatch_->previous.pid ||
        !anyWatch_->handled.insert(front->pid).second)
        return;
    const std::string name = nameOrUnknown(front->localizedName);
    const std::string prev = nameOrUnknown(anyWatch_->previous.localizedName);
    if (control.userSwitched(anyWatch_->started, anyWatch_->previous.pid)) {
        core::helperLog(
            "vorn", name + " ist vorn — du hast während des Skripts selbst gewechselt, bleibt so");
        return;
    }
    std::string line =
        name + " kam während eines Skripts/Kurzbefehls nach vorn → " + prev + " zurück: ";
    std::function<bool()> userChose = [&control, started = anyWatch_->started,
                                       from = anyWatch_->previous.pid] {
        return control.userSwitched(started, from);
    };
    asio::co_spawn(scheduler_.io(),
                   sendBack(ctx_, workspace_, anyWatch_->previous, *front, anyWatch_->started,
                            std::move(line), std::move(userChose)),
                   platform::logFailure("vorn"));
}

} // namespace tarn::helper::presence
