#include "helper/app/Shutdown.h"

#include "core/Log.h"
#include "helper/presence/ClipboardSwap.h"
#include "helper/presence/FrontKeeper.h"
#include "helper/spine/Context.h"
#include "helper/spine/Control.h"
#include "helper/spine/Tools.h"
#include "helper/visible/VisibleSessions.h"
#include "platform/Runtime.h"

#include <boost/asio/co_spawn.hpp>

#include <csignal>
#include <string>
#include <utility>

namespace tarn::helper {

namespace asio = boost::asio;

asio::awaitable<void> giveEverythingBack(Context &ctx) {
    // Steps stop before anything goes back, so none acts on the user's front afterwards; what
    // they started (a script's processes) ends as at the emergency stop.
    ctx.control().pauseForEnd(ProcessEnd::pauseReason);
    // The clipboard needs no wait: the user's items go back first.
    presence::ClipboardSwap::restoreNow(ctx);
    if (auto *sessions = dynamic_cast<visible::VisibleSessions *>(&ctx.visibleSessions())) {
        std::string reason = ProcessEnd::pauseReason;
        co_await sessions->endForExit(std::move(reason));
    }
    // Every app the helper asked forward, or sent back after it came by itself: the front goes
    // back and what was hidden is hidden again.
    co_await presence::FrontKeeper::of(ctx).settle();
}

namespace {

asio::awaitable<void> giveBackThen(Context &ctx, std::weak_ptr<bool> alive,
                                   std::function<void()> then) {
    co_await giveEverythingBack(ctx);
    if (!alive.expired()) then();
}

} // namespace

ProcessEnd::ProcessEnd(Context &ctx, std::function<void(int status)> done)
    : ctx_(ctx), scheduler_(ctx.scheduler()), done_(std::move(done)),
      signals_(ctx.scheduler().io()) {}

ProcessEnd::~ProcessEnd() {
    *alive_ = false;
    if (limitTimer_) scheduler_.cancel(limitTimer_);
    boost::system::error_code ignored;
    signals_.cancel(ignored);
}

void ProcessEnd::catchSignals() {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        boost::system::error_code ec;
        signals_.add(sig, ec);
        if (ec) core::helperLog("ende", "Signal " + std::to_string(sig) + " nicht abgefangen");
    }
    awaitSignal();
}

void ProcessEnd::awaitSignal() {
    signals_.async_wait(
        [this, alive = std::weak_ptr<bool>(alive_)](const boost::system::error_code &ec, int sig) {
            if (ec || alive.expired()) return;
            // Still caught while the end runs: a second signal must not cut the give-back short.
            awaitSignal();
            if (begun_) return;
            core::helperLog("ende", "Signal " + std::to_string(sig) + " — gebe alles zurück");
            begin(0);
        });
}

void ProcessEnd::begin(int status) {
    if (begun_) return;
    begun_ = true;
    status_ = status;
    if (auto connection = connection_.lock()) connection->stop();
    std::weak_ptr<bool> alive = alive_;
    limitTimer_ = scheduler_.after(limit, [this, alive] {
        if (alive.expired()) return;
        limitTimer_ = 0;
        if (!givenBack_) core::helperLog("ende", "Rückgabe dauerte zu lange — Ende");
        finish();
    });
    asio::co_spawn(scheduler_.io(), giveBackThen(ctx_, alive, [this] { givenBack(); }),
                   platform::logFailure("ende"));
}

void ProcessEnd::givenBack() {
    givenBack_ = true;
    auto connection = connection_.lock();
    if (!connection) {
        finish();
        return;
    }
    // The steps saw the pause and unwind; each call answers as its step ends.
    connection->whenCallsEnded([this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired()) finish();
    });
}

void ProcessEnd::finish() {
    if (finished_) return;
    finished_ = true;
    if (limitTimer_) scheduler_.cancel(limitTimer_);
    limitTimer_ = 0;
    auto connection = connection_.lock();
    if (!connection) {
        done_(status_);
        return;
    }
    if (auto left = connection->runningCalls())
        core::helperLog("ende", std::to_string(left) + " Aufruf(e) noch unterwegs — beantwortet");
    // Every call gets its one answer before the connection goes.
    connection->answerRunning(ToolResult::error(Control::pausedText(pauseReason)), answerLimit,
                              [this, alive = std::weak_ptr<bool>(alive_)] {
                                  if (!alive.expired()) done_(status_);
                              });
}

void endInOrder(platform::MainLoop &loop, std::shared_ptr<NodeConnection> &connection,
                std::unique_ptr<Tools> &tools) {
    auto &scheduler = tools->scheduler();
    // No more heartbeats; the object itself goes with the last call that holds it.
    if (connection) connection->stop();
    connection.reset();
    // The work on the pools ends first: the context's jobs give up, a worker waiting for a slow
    // app wakes, and what they hand back waits in the loop.
    tools->context().jobs().stopAndJoin();
    scheduler.joinWorkers();
    // A step still suspended ends now, while everything it uses lives: with its timer, or with
    // the answer waiting for it in the loop.
    scheduler.dropTimers();
    loop.dropPending();
    tools.reset();
    scheduler.joinWorkers();
}

} // namespace tarn::helper
