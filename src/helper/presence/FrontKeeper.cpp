#include "helper/presence/FrontKeeper.h"

#include "core/Log.h"
#include "core/Stores.h"
#include "helper/presence/Foreground.h"
#include "helper/presence/SessionTap.h"
#include "helper/spine/Apps.h"
#include "helper/spine/Context.h"
#include "helper/spine/Control.h"
#include "helper/spine/Events.h"
#include "helper/spine/Texts.h"
#include "helper/spine/WindowList.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tarn::helper::presence {

namespace asio = boost::asio;
using platform::EventType;
using platform::RunningApp;

namespace {

constexpr std::uint64_t inputMask = platform::eventMaskBit(EventType::KeyDown) |
                                    platform::eventMaskBit(EventType::LeftMouseDown) |
                                    platform::eventMaskBit(EventType::RightMouseDown) |
                                    platform::eventMaskBit(EventType::OtherMouseDown) |
                                    platform::eventMaskBit(EventType::ScrollWheel);
constexpr double scrollGap = 0.5;

bool isMouseDown(EventType t) {
    return t == EventType::LeftMouseDown || t == EventType::RightMouseDown ||
           t == EventType::OtherMouseDown;
}

std::string named(const RunningApp &app) {
    return nameInText(app, {.fallback = "die App"});
}

} // namespace

FrontKeeper::FrontKeeper(Context &ctx) : ctx_(ctx) {}

FrontKeeper::~FrontKeeper() {
    *alive_ = false;
    if (timer_) ctx_.scheduler().cancel(*timer_);
    if (monitor_)
        if (auto *events = ctx_.desktop().events) events->removeMonitor(*monitor_);
    if (observer_)
        if (auto *ws = ctx_.desktop().workspace) ws->removeObserver(*observer_);
}

FrontKeeper &FrontKeeper::of(Context &ctx) {
    struct Slot {
        std::once_flag once;
        std::unique_ptr<FrontKeeper> keeper;
    };
    auto &slot = ctx.store<Slot>();
    std::call_once(slot.once, [&] { slot.keeper = std::make_unique<FrontKeeper>(ctx); });
    return *slot.keeper;
}

void FrontKeeper::listen() {
    if (!monitor_)
        if (auto *events = ctx_.desktop().events)
            monitor_ = events->addGlobalMonitor(
                inputMask, [this, alive = std::weak_ptr<bool>(alive_)](const platform::Event &e) {
                    if (!alive.expired()) observe(e);
                });
    if (!observer_)
        if (auto *ws = ctx_.desktop().workspace)
            observer_ = ws->observe([this, alive = std::weak_ptr<bool>(alive_)](
                                        const platform::WorkspaceNotification &n) {
                using Kind = platform::WorkspaceNotification::Kind;
                if (alive.expired()) return;
                if (n.kind == Kind::ActiveSpaceDidChange) lastSpace_ = ctx_.scheduler().now();
                if (n.kind != Kind::DidActivateApplication || !n.app) return;
                activated(n.app->pid);
                // Behind the input already queued: what the user did is recorded before the
                // holds look at the new front.
                asio::post(ctx_.scheduler().io(), [this, alive] {
                    if (!alive.expired() && !holds_.empty()) tick();
                });
            });
}

void FrontKeeper::observe(const platform::Event &e) {
    // The helper's own events are no input of the user's.
    if (Events::isOwn(e)) return;
    const double now = ctx_.scheduler().now();
    auto *ws = ctx_.desktop().workspace;
    std::optional<std::int32_t> used;
    if (e.type == EventType::KeyDown) {
        const bool cmd = e.flags & platform::evflag::Command;
        const bool ctrl = e.flags & platform::evflag::Control;
        const bool opt = e.flags & platform::evflag::Option;
        const int code = static_cast<int>(e.field(platform::evfield::KeyboardEventKeycode));
        // Keys go to the front app; a switching key goes to the switcher.
        if (!core::SwitchLog::isSwitchKey(code, cmd, ctrl, opt))
            used = ws ? ws->frontmostPid() : std::nullopt;
    } else if (e.type == EventType::ScrollWheel) {
        // A scroll comes as a stream of events: one a while is enough to know where it went.
        if (now - lastScroll_ < scrollGap) return;
        lastScroll_ = now;
        used = WindowList::owner(ctx_, e.location);
    } else if (isMouseDown(e.type)) {
        used = WindowList::owner(ctx_, e.location);
        if (used && dockPids(ctx_.desktop()).contains(*used)) used.reset();
    } else {
        return;
    }
    if (used) lastUse_[*used] = now;
}

void FrontKeeper::activated(std::int32_t pid) {
    const double now = ctx_.scheduler().now();
    // One request of the helper's for the app landed: the oldest still on its way.
    for (auto &[id, h] : holds_)
        if (auto it = h.pending.find(pid); it != h.pending.end()) {
            auto oldest = it;
            for (; it != h.pending.end() && it->first == pid; ++it)
                if (it->second < oldest->second) oldest = it;
            h.pending.erase(oldest);
            // What lands within the bound is put right, also just past it.
            h.until = std::max(h.until, now + landedGrace);
        }
    // An app that comes forward on the Space the user just went to himself is his choice; a
    // Space change with no input of his around it is the app's own activation pulling him along.
    if (now - lastSpace_ <= spaceLag &&
        ctx_.control().lastUserAction >= std::min(lastSpace_, now - spaceLag)) {
        choices_.push_back({now, pid});
        if (choices_.size() > recordSize) choices_.pop_front();
    }
}

bool FrontKeeper::userChose(std::int32_t pid, double since) const {
    // His choices come from the system's record of his input, taken as it was delivered: what
    // is in front when the main loop gets to see his input may already be a request's landing.
    if (auto *events = ctx_.desktop().events; events && events->userInputTo(pid).chose > since)
        return true;
    return std::any_of(choices_.begin(), choices_.end(),
                       [&](const Choice &c) { return c.at > since && c.pid == pid; });
}

bool FrontKeeper::userUsed(std::int32_t pid, double since) const {
    auto it = lastUse_.find(pid);
    return (it != lastUse_.end() && it->second > since) || userChose(pid, since);
}

std::optional<std::int32_t> FrontKeeper::lastChoice(double since) const {
    std::optional<Choice> last;
    if (auto *events = ctx_.desktop().events)
        if (auto c = events->lastUserChoice()) last = Choice{c->at, c->pid};
    if (!choices_.empty() && (!last || choices_.back().at > last->at)) last = choices_.back();
    if (!last || !(last->at > since)) return std::nullopt;
    return last->pid;
}

std::optional<RunningApp> FrontKeeper::appNow(std::int32_t pid) const {
    auto *ws = ctx_.desktop().workspace;
    auto app = ws ? ws->application(pid) : std::nullopt;
    if (app && app->terminated) return std::nullopt;
    return app;
}

bool FrontKeeper::isFront(std::int32_t pid) const {
    return isFrontApp(ctx_.desktop().workspace, pid);
}

FrontKeeper::Hold *FrontKeeper::find(Id id) {
    auto it = holds_.find(id);
    return it == holds_.end() ? nullptr : &it->second;
}

FrontKeeper::Hold FrontKeeper::newHold(const App &app, App back, double since, bool wasHidden) {
    Hold h;
    h.id = next_++;
    h.app = app;
    h.first = back;
    h.back = std::move(back);
    h.since = since;
    h.until = ctx_.scheduler().now() + holdLimit;
    h.wasHidden = wasHidden;
    h.asked.insert(app.pid);
    return h;
}

FrontKeeper::Id FrontKeeper::ask(App app, App back, bool wasHidden) {
    listen();
    // This request takes the app over from an earlier one.
    std::vector<Id> earlier;
    for (const auto &[id, h] : holds_)
        if (h.app.pid == app.pid) earlier.push_back(id);
    for (Id id : earlier)
        end(id, "neu angefragt");
    const double now = ctx_.scheduler().now();
    Hold h = newHold(app, std::move(back), now, wasHidden);
    const Id id = h.id;
    if (!isFront(app.pid)) h.pending.emplace(app.pid, now);
    // The tap is in place before the app can land: while it is in front and not the user's
    // choice, his keys never reach it, also while the step uses it.
    h.tapped.insert(app.pid);
    holds_.emplace(id, std::move(h));
    SessionTap::of(ctx_).hold(app.pid);
    return id;
}

FrontKeeper::Id FrontKeeper::cameForward(App app, App back, double since, bool wasHidden) {
    listen();
    Hold h = newHold(app, std::move(back), since, wasHidden);
    const Id id = h.id;
    h.inUse = false;
    holds_.emplace(id, std::move(h));
    tick();
    return id;
}

void FrontKeeper::letGo(Id id) {
    Hold *h = find(id);
    if (!h || !h->inUse) return;
    h->inUse = false;
    h->until = ctx_.scheduler().now() + holdLimit;
    tick();
}

asio::awaitable<bool> FrontKeeper::giveBack(Id id, double limit) {
    std::weak_ptr<bool> alive = alive_;
    auto &sched = ctx_.scheduler();
    const double until = sched.now() + limit;
    letGo(id);
    std::optional<App> back;
    for (;;) {
        if (alive.expired()) co_return false;
        Hold *h = find(id);
        if (!h) break;
        back = h->back;
        const auto app = appNow(h->app.pid);
        const bool hidden = !h->wasHidden || !app || app->hidden || h->back.pid == h->app.pid;
        if ((isFront(h->back.pid) && hidden) || sched.now() >= until) break;
        co_await sched.sleep(poll);
    }
    co_return back &&isFront(back->pid);
}

void FrontKeeper::release(Id id) {
    end(id, "");
}

bool FrontKeeper::holding(std::int32_t pid) const {
    for (const auto &[id, h] : holds_)
        if (h.app.pid == pid) return true;
    return false;
}

asio::awaitable<void> FrontKeeper::settle() {
    std::weak_ptr<bool> alive = alive_;
    for (auto &[id, h] : holds_)
        if (h.inUse) {
            h.inUse = false;
            h.until = ctx_.scheduler().now() + holdLimit;
        }
    tick();
    while (!alive.expired() && !holds_.empty())
        co_await ctx_.scheduler().sleep(poll);
}

void FrontKeeper::schedule() {
    if (timer_ || holds_.empty()) return;
    timer_ = ctx_.scheduler().after(poll, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired()) return;
        timer_.reset();
        tick();
    });
}

void FrontKeeper::tick() {
    auto *ws = ctx_.desktop().workspace;
    const auto front = ws ? ws->frontmostPid() : std::nullopt;
    const double now = ctx_.scheduler().now();
    std::vector<Id> ids;
    for (const auto &[id, h] : holds_)
        ids.push_back(id);
    for (Id id : ids) {
        if (Hold *h = find(id); h && !h->inUse) check(*h, front, now);
    }
    schedule();
}

void FrontKeeper::check(Hold &h, std::optional<std::int32_t> front, double now) {
    if (!appNow(h.app.pid)) return end(h.id, "beendet");
    // The app the user chose last is the one the front belongs to, the asked app too.
    if (auto chosen = lastChoice(h.since); chosen && *chosen != h.back.pid)
        if (auto app = appNow(*chosen)) h.back = *app;
    // The app he chose quit: the front goes back to the app it belonged to.
    if (!appNow(h.back.pid) && h.back.pid != h.first.pid)
        if (auto app = appNow(h.first.pid)) h.back = *app;
    std::erase_if(h.pending, [&](const auto &p) { return now - p.second > holdLimit; });

    // Held: every app this hold asked for but the one the front belongs to.
    std::set<std::int32_t> held;
    for (std::int32_t pid : h.asked)
        if (pid != h.back.pid) held.insert(pid);
    syncTap(h, held);

    if (front && held.contains(*front)) {
        if (now >= h.until) return end(h.id, "Frist vorbei");
        // One round of requests for the user's app: each may still land, however late.
        if (!h.requesting && now - h.lastAsk >= reaskGap && !h.pending.contains(h.back.pid)) {
            if (auto from = appNow(*front)) {
                h.requesting = true;
                h.lastAsk = now;
                asio::co_spawn(ctx_.scheduler().io(), request(h.id, *from),
                               platform::logFailure("vorn"));
            }
        }
        return;
    }
    // A hidden app that stayed behind is hidden again.
    if (auto app = appNow(h.app.pid); app && h.wasHidden && !app->hidden && !app->active)
        if (auto *ws = ctx_.desktop().workspace) {
            ws->hide(h.app.pid);
            core::helperLog("vorn", named(h.app) + " war ausgeblendet — wieder ausgeblendet");
        }
    // Nothing held in front, and no request on its way that could take the front from the
    // user's app: the request is over.
    const bool onItsWay = std::any_of(h.pending.begin(), h.pending.end(),
                                      [&](const auto &p) { return p.first != h.back.pid; });
    if (!onItsWay)
        return end(h.id, h.back.pid == h.app.pid ? "von dir gewählt — bleibt"
                         : front == h.back.pid   ? "zurück"
                                                 : "vorbei");
}

void FrontKeeper::syncTap(Hold &h, const std::set<std::int32_t> &want) {
    auto &tap = SessionTap::of(ctx_);
    for (std::int32_t pid : want)
        if (h.tapped.insert(pid).second) tap.hold(pid);
    for (auto it = h.tapped.begin(); it != h.tapped.end();)
        if (!want.contains(*it)) {
            tap.release(*it);
            it = h.tapped.erase(it);
        } else {
            ++it;
        }
}

void FrontKeeper::end(Id id, const char *why) {
    auto it = holds_.find(id);
    if (it == holds_.end()) return;
    Hold h = std::move(it->second);
    holds_.erase(it);
    auto &tap = SessionTap::of(ctx_);
    std::set<std::int32_t> pids = h.tapped;
    pids.insert(h.app.pid);
    for (std::int32_t pid : pids) {
        // Another hold may keep the same app.
        bool other = false;
        for (const auto &[oid, o] : holds_)
            other = other || o.app.pid == pid || o.tapped.contains(pid);
        if (!other) tap.release(pid);
    }
    if (*why)
        core::helperLog("vorn", named(h.app) + ": Anfrage vorbei (" + why + "), vorn: " +
                                    (isFront(h.back.pid) ? named(h.back) : std::string("?")));
}

asio::awaitable<void> FrontKeeper::request(Id id, App from) {
    std::weak_ptr<bool> alive = alive_;
    Hold *h = find(id);
    if (!h) co_return;
    const App back = h->back;
    const double since = h->since;
    h->asked.insert(back.pid);
    core::helperLog("vorn", named(from) + " ist vorn, ohne dass du es gewählt hast — " +
                                named(back) + " zurück");
    // Asked again before each request: what the user chose meanwhile stands.
    std::function<bool()> chose = [this, alive, id, since, back] {
        if (alive.expired() || !find(id)) return true;
        auto chosen = lastChoice(since);
        return chosen && *chosen != back.pid;
    };
    std::function<void()> asked = [this, alive, id, pid = back.pid] {
        if (Hold *now = alive.expired() ? nullptr : find(id))
            now->pending.emplace(pid, ctx_.scheduler().now());
    };
    co_await Foreground::giveBack(ctx_, back, from, chose, asked);
    if (alive.expired()) co_return;
    if (Hold *after = find(id)) after->requesting = false;
    tick();
}

} // namespace tarn::helper::presence
