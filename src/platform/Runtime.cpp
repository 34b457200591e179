#include "platform/Runtime.h"

#include "core/Log.h"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <thread>

namespace tarn::platform {

namespace {
std::atomic<Scheduler *> currentScheduler{nullptr};

// The off-main work this thread runs now, if any (Scheduler::WorkerScope).
thread_local Scheduler *workerScheduler = nullptr;
thread_local const JobGroup *workerGroup = nullptr;

// How often a sleeping worker looks whether its owner ends.
constexpr auto kSleepSlice = std::chrono::milliseconds(5);

unsigned workerCount(unsigned asked) {
    if (asked) return asked;
    unsigned hw = std::thread::hardware_concurrency();
    return hw < 4 ? 4 : hw;
}
} // namespace

Scheduler::Scheduler(asio::io_context &io, Mode mode, double virtualWallStart, unsigned workers)
    : io_(io), mode_(mode), workers_(workerCount(workers)), wallOffset_(virtualWallStart - 1000.0) {
}

Scheduler::~Scheduler() {
    joinWorkers();
    Scheduler *self = this;
    currentScheduler.compare_exchange_strong(self, nullptr);
}

void Scheduler::joinWorkers() {
    // Sleeping workers give up: nobody moves the clock for them any more.
    joining_.store(true);
    {
        std::lock_guard lock(mu_);
        sleepCv_.notify_all();
    }
    // Every worker that may still hand work back ends before the state it hands it to.
    {
        std::unique_lock lock(mu_);
        auto pools = std::move(privatePools_);
        lock.unlock();
        for (auto &[name, pool] : pools)
            pool->join();
    }
    // Joined in place: a worker may still reach pool() while it ends.
    asio::thread_pool *general = nullptr;
    {
        std::lock_guard lock(poolMu_);
        general = poolOwner_.get();
    }
    if (general) general->join();
}

asio::thread_pool &Scheduler::pool() {
    if (auto *p = pool_.load(std::memory_order_acquire)) return *p;
    std::lock_guard lock(poolMu_);
    if (!poolOwner_) {
        poolOwner_ = std::make_unique<asio::thread_pool>(workers_);
        pool_.store(poolOwner_.get(), std::memory_order_release);
    }
    return *poolOwner_;
}

void JobGroup::enter() {
    std::lock_guard lock(mu_);
    ++jobs_;
}

void JobGroup::leave() {
    std::lock_guard lock(mu_);
    if (--jobs_ == 0) idle_.notify_all();
}

void JobGroup::stopAndJoin() {
    stopping_.store(true);
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return jobs_ == 0; });
}

Scheduler *Scheduler::current() {
    return currentScheduler.load();
}
void Scheduler::setCurrent(Scheduler *s) {
    currentScheduler.store(s);
}

double Scheduler::now() const {
    if (mode_ == Mode::Real) return core::SystemClock::instance().now();
    std::lock_guard lock(mu_);
    return virtualMono_;
}

double Scheduler::wallNow() const {
    if (mode_ == Mode::Real) return core::SystemClock::instance().wallNow();
    std::lock_guard lock(mu_);
    return virtualMono_ + wallOffset_;
}

Scheduler::TimerId Scheduler::after(double seconds, std::function<void()> fn) {
    if (seconds < 0) seconds = 0;
    std::unique_lock lock(mu_);
    TimerId id = nextId_++;
    if (timersDropped_) {
        lock.unlock();
        fn = nullptr; // outside the lock: what it holds may ask for timers as it ends
        return id;
    }
    if (mode_ == Mode::Virtual) {
        double deadline = virtualMono_ + seconds;
        virtualTimers_.emplace(std::make_pair(deadline, id), std::move(fn));
        virtualIndex_.emplace(id, deadline);
        return id;
    }
    auto timer = std::make_shared<asio::steady_timer>(io_);
    realTimers_.emplace(id, timer);
    lock.unlock();
    // Armed on the main thread, in order with a cancel that follows, from whichever thread.
    asio::dispatch(io_, [this, id, timer, seconds, fn = std::move(fn)]() mutable {
        {
            std::lock_guard l(mu_);
            if (!realTimers_.count(id)) return; // cancelled before it was armed
        }
        timer->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds)));
        timer->async_wait([this, id, timer, fn = std::move(fn)](boost::system::error_code ec) {
            {
                std::lock_guard l(mu_);
                realTimers_.erase(id);
            }
            if (!ec) fn();
        });
    });
    return id;
}

void Scheduler::cancel(TimerId id) {
    std::shared_ptr<void> real;
    {
        std::lock_guard lock(mu_);
        if (mode_ == Mode::Virtual) {
            auto it = virtualIndex_.find(id);
            if (it == virtualIndex_.end()) return;
            virtualTimers_.erase({it->second, id});
            virtualIndex_.erase(it);
            return;
        }
        auto it = realTimers_.find(id);
        if (it == realTimers_.end()) return;
        real = it->second;
        realTimers_.erase(it);
    }
    // On the timer's executor, after an arming queued before it.
    asio::dispatch(io_, [real] { std::static_pointer_cast<asio::steady_timer>(real)->cancel(); });
}

void Scheduler::dropTimers() {
    for (;;) {
        std::map<std::pair<double, TimerId>, std::function<void()>> virtualTimers;
        std::map<TimerId, std::shared_ptr<void>> realTimers;
        {
            std::lock_guard lock(mu_);
            timersDropped_ = true;
            virtualTimers.swap(virtualTimers_);
            virtualIndex_.clear();
            realTimers.swap(realTimers_);
        }
        if (virtualTimers.empty() && realTimers.empty()) return;
        // A real timer's work is held by its wait in the loop, which dropPending() ends.
        for (auto &[id, timer] : realTimers)
            std::static_pointer_cast<asio::steady_timer>(timer)->cancel();
    }
}

asio::awaitable<void> Scheduler::sleep(double seconds) {
    // Not a coroutine itself: returns the operation's awaitable directly.
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this, seconds](auto handler) {
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            after(seconds, [h]() mutable { (*h)(); });
        },
        asio::use_awaitable);
}

Scheduler::WorkerScope::WorkerScope(Scheduler *s, const JobGroup *group)
    : prevScheduler_(workerScheduler), prevGroup_(workerGroup) {
    workerScheduler = s;
    workerGroup = group;
}

Scheduler::WorkerScope::~WorkerScope() {
    workerScheduler = prevScheduler_;
    workerGroup = prevGroup_;
}

void Scheduler::consume(double seconds) {
    if (seconds <= 0) return;
    const bool worker = workerScheduler == this;
    if (mode_ == Mode::Real) {
        sleepReal(seconds, worker ? workerGroup : nullptr);
        return;
    }
    if (worker) {
        sleepVirtual(seconds, workerGroup);
        return;
    }
    std::lock_guard lock(mu_);
    virtualMono_ += seconds;
    sleepCv_.notify_all();
}

void Scheduler::sleepReal(double seconds, const JobGroup *group) {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
    if (!group) {
        std::this_thread::sleep_until(end);
        return;
    }
    // In slices, so that an owner that ends need not wait out a hung app.
    for (auto now = std::chrono::steady_clock::now(); now < end && !group->stopping() && !joining_;
         now = std::chrono::steady_clock::now())
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(end - now, kSleepSlice));
}

void Scheduler::sleepVirtual(double seconds, const JobGroup *group) {
    std::unique_lock lock(mu_);
    const double wake = virtualMono_ + seconds;
    auto mine = sleepers_.insert(wake);
    // The loop may be waiting for this worker: tell it that it sleeps now.
    jobsCv_.notify_all();
    while (virtualMono_ < wake && !joining_ && !(group && group->stopping()))
        sleepCv_.wait_for(lock, kSleepSlice);
    sleepers_.erase(mine);
}

void Scheduler::jobStarted() {
    std::lock_guard lock(mu_);
    ++jobsInFlight_;
}

void Scheduler::deliver(std::function<void()> continuation) {
    asio::post(io_, std::move(continuation));
    // Notified under the lock: once the continuation ran, the scheduler may end at any moment.
    std::lock_guard lock(mu_);
    ++delivered_;
    jobsCv_.notify_all();
}

void Scheduler::jobFinished() {
    std::lock_guard lock(mu_);
    --jobsInFlight_;
    jobsCv_.notify_all();
}

asio::thread_pool &Scheduler::privatePool(const std::string &name, unsigned threads) {
    std::lock_guard lock(mu_);
    auto &pool = privatePools_[name];
    if (!pool) pool = std::make_unique<asio::thread_pool>(threads ? threads : 1);
    return *pool;
}

void Scheduler::drainReady() {
    // poll() returns when no handler is ready; restart() lets it run again after that.
    io_.restart();
    io_.poll();
}

// One round: run ready work; wait for workers; else fire due or next timers. False when idle.
bool Scheduler::step(double stopAt, bool &advanced) {
    advanced = false;
    drainReady();
    {
        std::unique_lock lock(mu_);
        // Workers asleep in consume() until a later time; the others still compute.
        const auto asleep =
            static_cast<int>(std::distance(sleepers_.upper_bound(virtualMono_), sleepers_.end()));
        if (jobsInFlight_ > asleep) {
            // A finished job posts its continuation to io_ before jobFinished(): wait until one
            // is delivered (or briefly, for work that posts without deliver()), then poll again.
            jobsCv_.wait_for(lock, std::chrono::milliseconds(1),
                             [this] { return delivered_ != seenDelivered_; });
            seenDelivered_ = delivered_;
            return true;
        }
        const std::optional<double> wake =
            asleep > 0 ? std::optional<double>(*sleepers_.upper_bound(virtualMono_)) : std::nullopt;
        if (wake && (virtualTimers_.empty() || *wake < virtualTimers_.begin()->first.first)) {
            // Every job sleeps and no timer comes first: the first sleeper's answer is next.
            if (*wake > stopAt) return false;
            virtualMono_ = *wake;
            advanced = true;
            sleepCv_.notify_all();
            jobsCv_.wait_for(lock, std::chrono::milliseconds(1),
                             [this] { return delivered_ != seenDelivered_; });
            seenDelivered_ = delivered_;
            return true;
        }
        if (virtualTimers_.empty()) return false;
        auto it = virtualTimers_.begin();
        double deadline = it->first.first;
        if (deadline > stopAt) return false;
        if (deadline > virtualMono_) {
            virtualMono_ = deadline;
            advanced = true;
            sleepCv_.notify_all();
        }
        auto fn = std::move(it->second);
        virtualIndex_.erase(it->first.second);
        virtualTimers_.erase(it);
        lock.unlock();
        asio::post(io_, std::move(fn));
    }
    return true;
}

bool Scheduler::runUntilIdle(double limit) {
    double stopAt = now() + limit;
    bool advanced = false;
    while (step(stopAt, advanced)) {
    }
    std::lock_guard lock(mu_);
    return virtualTimers_.empty() && jobsInFlight_ == 0;
}

void Scheduler::runFor(double seconds) {
    double stopAt = now() + seconds;
    bool advanced = false;
    while (step(stopAt, advanced)) {
    }
    std::lock_guard lock(mu_);
    if (virtualMono_ < stopAt) virtualMono_ = stopAt;
    sleepCv_.notify_all();
}

bool Scheduler::runUntil(const std::function<bool()> &pred, double limit) {
    double stopAt = now() + limit;
    bool advanced = false;
    for (;;) {
        drainReady();
        if (pred()) return true;
        if (!step(stopAt, advanced)) {
            drainReady();
            return pred();
        }
    }
}

void LogFailure::operator()(std::exception_ptr e) const {
    if (!e) return;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &x) {
        core::helperLog("fehler", std::string(what) + ": " + x.what());
    } catch (...) {
        core::helperLog("fehler", std::string(what) + ": unbekannter Fehler");
    }
}

RunLoop::~RunLoop() {
    std::deque<Item> left;
    {
        std::lock_guard lock(mu_);
        left.swap(queue_);
    }
    for (auto &item : left)
        if (item.counted) finishJob();
}

void RunLoop::finishJob() {
    if (!scheduler_) return;
    // Ended on the main thread, behind whatever the work posted there.
    Scheduler *s = scheduler_;
    s->deliver([s] { s->jobFinished(); });
}

void RunLoop::run() {
    {
        std::lock_guard lock(mu_);
        started_ = true;
        thread_ = std::this_thread::get_id();
    }
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) break;
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        item.fn();
        if (item.counted) finishJob();
    }
    std::deque<Item> left;
    {
        std::lock_guard lock(mu_);
        ended_ = true;
        left.swap(queue_);
    }
    cv_.notify_all();
    for (auto &item : left)
        if (item.counted) finishJob();
}

void RunLoop::stop() {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // A loop that never ran ends here: nobody waits for it.
    if (!started_) ended_ = true;
    cv_.notify_all();
}

bool RunLoop::running() const {
    std::lock_guard lock(mu_);
    return started_ && !stopping_ && !ended_;
}

bool RunLoop::perform(std::function<void()> fn) {
    {
        std::lock_guard lock(mu_);
        if (ended_ || stopping_) return false;
        if (scheduler_) scheduler_->jobStarted();
        queue_.push_back({std::move(fn), scheduler_ != nullptr});
    }
    cv_.notify_all();
    return true;
}

bool RunLoop::performAndWait(const std::function<void()> &fn) {
    bool done = false, ran = false;
    {
        std::unique_lock lock(mu_);
        if (stopping_ || ended_) return false;
        if (started_ && thread_ == std::this_thread::get_id()) {
            lock.unlock();
            fn();
            return true;
        }
        queue_.push_back({[&] {
                              fn();
                              std::lock_guard l(mu_);
                              ran = true;
                              done = true;
                              cv_.notify_all();
                          },
                          false});
        cv_.notify_all();
        // Also woken when the loop stops with the block still queued: it is dropped then.
        cv_.wait(lock, [&] { return done || ended_; });
    }
    return ran;
}

void onMain(std::function<void()> fn) {
    Scheduler *s = Scheduler::current();
    if (!s) {
        fn();
        return;
    }
    if (s->io().get_executor().running_in_this_thread()) {
        fn();
        return;
    }
    asio::post(s->io(), std::move(fn));
}

} // namespace tarn::platform
