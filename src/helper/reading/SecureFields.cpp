#include "helper/reading/SecureFields.h"

#include "core/Clock.h"
#include "helper/reading/OffSpace.h"
#include "helper/spine/Context.h"
#include "platform/Runtime.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tarn::helper {

namespace asio = boost::asio;
using platform::Rect;

namespace {

struct CacheKey {
    std::int32_t pid = 0;
    std::optional<std::uint32_t> window;
    friend auto operator<=>(const CacheKey &, const CacheKey &) = default;
};
struct CacheEntry {
    double at = 0;
    SecureFieldSearch::Rects rects;
};

// The password-field cache: its lock is held only for one lookup or one store, never during a
// search.
struct Cache {
    std::mutex lock;
    std::map<CacheKey, CacheEntry> entries;
};

// What a search uses, taken on the main thread by the code that starts it: the context waits
// for its jobs, so all of it outlives the search.
struct Services {
    platform::Accessibility *ax;
    const core::Clock &clock;
    Cache &cache;
    // Set when the search runs as a job: it gives up once the context ends.
    const platform::JobGroup *group;
    OffSpace::Searcher offSpace;

    static Services of(Context &ctx, const platform::JobGroup *group) {
        return {ctx.desktop().ax, ctx.scheduler(), ctx.store<Cache>(), group,
                OffSpace::searcher(ctx)};
    }
    bool stopping() const { return group && group->stopping(); }
};

// The private concurrent queue of the searches, so that a slow app never occupies the general
// worker pool. The scheduler owns it; the context's job group waits for the searches.
asio::thread_pool &queue(Context &ctx) {
    return ctx.scheduler().privatePool("tarn.helper.secure-fields",
                                       std::max(4u, std::thread::hardware_concurrency()));
}

struct SecureFieldWalk {
    const Services &use;
    platform::Accessibility &ax;
    double deadline;
    int maxDepth;
    int remaining;
    bool complete = true;
    SecureFieldSearch::Rects found;

    void visit(const Element &element, int depth) {
        if (!complete) return;
        if (remaining <= 0 || depth >= maxDepth || !(use.clock.now() < deadline) ||
            use.stopping()) {
            complete = false;
            return;
        }
        --remaining;
        Element el = element;
        ax.setMessagingTimeout(el, SecureFieldSearch::messagingTimeout);
        auto read = ax.copyMultiple(el, SecureFieldSearch::names(), false);
        if (!read) {
            // Gone: nothing to hide. Any other failure leaves the search incomplete.
            if (read.error() != platform::axerr::InvalidUIElement) complete = false;
            return;
        }
        const auto &values = *read;
        auto value = [&](std::size_t i) -> const platform::AttrValue * {
            return i < values.size() && values[i].ok() ? &values[i] : nullptr;
        };
        auto text = [&](std::size_t i) -> std::string {
            auto *v = value(i);
            return v && v->string() ? *v->string() : std::string();
        };
        const std::string role = text(0), subrole = text(1);
        if (role == "AXMenuBar") return;
        if (role == "AXSecureTextField" || subrole == "AXSecureTextField") {
            if (auto f = frame(ax, el))
                found.push_back(*f);
            else
                complete = false;
            return;
        }
        const std::vector<Element> *kids = nullptr;
        for (std::size_t i = 2; i <= 4 && !kids; ++i)
            if (auto *v = value(i)) kids = v->elements();
        if (!kids) return;
        for (const auto &child : *kids)
            if (!(child == el)) visit(child, depth + 1);
    }
};

using Answer = std::optional<SecureFieldSearch::Rects>;

Answer searchSecureFields(const Services &use, std::int32_t pid, double deadline, int budget,
                          int maxDepth, std::optional<std::uint32_t> window);

// A fresh stored answer for the key, if any.
std::optional<SecureFieldSearch::Rects> cached(const Services &use, std::int32_t pid,
                                               std::optional<std::uint32_t> window) {
    std::lock_guard lock(use.cache.lock);
    auto &entries = use.cache.entries;
    auto it = entries.find(CacheKey{pid, window});
    if (it != entries.end() && use.clock.now() - it->second.at < SecureFieldSearch::cacheLife)
        return it->second.rects;
    return std::nullopt;
}

// One search on the queue's thread; its deadline starts when the search does. A complete answer
// is stored; anything that goes wrong answers none.
Answer searchAndStore(const Services &use, std::int32_t pid, double timeout,
                      std::optional<std::uint32_t> window) {
    try {
        const double deadline = use.clock.now() + timeout;
        Answer out = searchSecureFields(use, pid, deadline, SecureFieldSearch::budget,
                                        SecureFieldSearch::maxDepth, window);
        if (out) {
            std::lock_guard lock(use.cache.lock);
            use.cache.entries[CacheKey{pid, window}] = CacheEntry{use.clock.now(), *out};
        }
        return out;
    } catch (...) {
        return std::nullopt; // fail closed
    }
}

// Searches for several apps, one after another in one job; resumes the caller when done.
struct Batch {
    std::vector<std::int32_t> pids;
    std::vector<Answer> answers;
};

// Each app's cached or searched answer in turn, up to the first none.
std::vector<Answer> inTurn(const Services &use, const std::vector<std::int32_t> &pids,
                           double timeout, std::optional<std::uint32_t> window) {
    std::vector<Answer> answers;
    for (auto pid : pids) {
        auto hit = cached(use, pid, window);
        answers.push_back(hit ? std::move(hit) : searchAndStore(use, pid, timeout, window));
        if (!answers.back()) break;
    }
    return answers;
}

// Kept out of the coroutine body: GCC 12 mishandles capturing lambdas inside co_await.
asio::awaitable<void> startInTurn(Context &ctx, std::shared_ptr<Batch> batch, double timeout,
                                  std::optional<std::uint32_t> window) {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&ctx, batch, timeout, window](auto handler) {
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            platform::Scheduler *s = &ctx.scheduler();
            s->jobStarted();
            Services use = Services::of(ctx, &ctx.jobs());
            ctx.jobs().post(queue(ctx), [s, use, batch, h, timeout, window](bool skipped) {
                // A slow app's wait then lets the main loop's timers run in their time.
                platform::Scheduler::WorkerScope scope(s, use.group);
                // Skipped: the context ended first; no answer, so no picture.
                if (!skipped) batch->answers = inTurn(use, batch->pids, timeout, window);
                s->deliver([s, h] {
                    s->jobFinished();
                    (*h)();
                });
            });
        },
        asio::use_awaitable);
}
} // namespace

const std::vector<std::string> &SecureFieldSearch::names() {
    static const std::vector<std::string> n{"AXRole", "AXSubrole", "AXVisibleRows",
                                            "AXVisibleChildren", "AXChildren"};
    return n;
}

asio::awaitable<std::optional<SecureFieldSearch::Rects>>
SecureFieldSearch::rects(Context &ctx, std::int32_t pid, double timeout,
                         std::optional<std::uint32_t> window) {
    std::vector<std::int32_t> one(1, pid);
    auto answers = co_await rectsInTurn(ctx, std::move(one), timeout, window);
    co_return answers.empty() ? std::nullopt : std::move(answers.front());
}

asio::awaitable<std::vector<std::optional<SecureFieldSearch::Rects>>>
SecureFieldSearch::rectsInTurn(Context &ctx, std::vector<std::int32_t> pids, double timeout,
                               std::optional<std::uint32_t> window) {
    // Stored answers are taken here, without a job; the rest are searched in turn on the queue.
    std::vector<Answer> answers;
    std::size_t k = 0;
    for (; k < pids.size(); ++k) {
        auto hit = cached(Services::of(ctx, nullptr), pids[k], window);
        if (!hit) break;
        answers.push_back(std::move(hit));
    }
    if (k == pids.size()) co_return answers;
    auto batch = std::make_shared<Batch>();
    batch->pids.assign(pids.begin() + static_cast<std::ptrdiff_t>(k), pids.end());
    co_await startInTurn(ctx, batch, timeout, window);
    for (auto &answer : batch->answers)
        answers.push_back(std::move(answer));
    co_return answers;
}

std::optional<SecureFieldSearch::Rects>
SecureFieldSearch::search(Context &ctx, std::int32_t pid, double deadline, int budget, int maxDepth,
                          std::optional<std::uint32_t> window) {
    return searchSecureFields(Services::of(ctx, nullptr), pid, deadline, budget, maxDepth, window);
}

namespace {
Answer searchSecureFields(const Services &use, std::int32_t pid, double deadline, int budget,
                          int maxDepth, std::optional<std::uint32_t> window) {
    auto *ax = use.ax;
    if (!ax) return std::nullopt;
    Element app = ax->application(pid);
    ax->setMessagingTimeout(app, SecureFieldSearch::messagingTimeout);

    std::vector<Element> candidates;
    auto listed = ax->copyAttribute(app, platform::axattr::Windows);
    if (listed.isError()) {
        int code = listed.errorCode();
        if (code != platform::axerr::NoValue && code != platform::axerr::AttributeUnsupported)
            return std::nullopt;
    } else if (auto *list = listed.elements()) {
        candidates = *list;
    }

    if (window) {
        auto more = OffSpace::hiddenWindows(use.offSpace, pid, candidates, OffSpace::searchBudget);
        candidates.insert(candidates.end(), more.begin(), more.end());
        if (candidates.empty()) return std::nullopt;
        bool has = false;
        for (const auto &c : candidates)
            if (OffSpace::windowID(use.offSpace.windows, c) == window) {
                has = true;
                break;
            }
        if (!has) return std::nullopt;
    }

    SecureFieldWalk walk{use, *ax, deadline, maxDepth, budget, true, {}};
    for (const auto &c : candidates)
        walk.visit(c, 1);
    if (!walk.complete) return std::nullopt;
    return std::move(walk.found);
}
} // namespace

void SecureFieldSearch::resetCache(Context &ctx) {
    auto &cache = ctx.store<Cache>();
    std::lock_guard lock(cache.lock);
    cache.entries.clear();
}

} // namespace tarn::helper
