#include "helper/spine/BundleInfo.h"

#include "helper/spine/Context.h"

#include <map>
#include <mutex>

namespace tarn::helper {

namespace {
// Kept with the helper's context; one lock for both maps.
struct Caches {
    std::mutex lock;
    std::map<std::string, BundleInfo::Facts> facts;
    std::map<std::string, std::vector<std::string>> executables;
};
} // namespace

BundleInfo::Facts BundleInfo::of(Context &ctx, const std::string &bundlePath) {
    auto &[lock, cache, executableCache] = ctx.store<Caches>();
    (void)executableCache;
    {
        std::lock_guard l(lock);
        if (auto it = cache.find(bundlePath); it != cache.end()) return it->second;
    }
    // The disk read happens without the lock; two threads missing at once both read and the
    // later store wins (both hold the same facts).
    Facts facts;
    if (auto *ws = ctx.desktop().workspace) {
        if (auto b = ws->bundle(bundlePath)) {
            facts.frameworks = b->frameworks;
            if (b->info.is_object())
                for (auto it = b->info.begin(); it != b->info.end(); ++it)
                    facts.infoKeys.insert(it.key());
        }
    }
    std::lock_guard l(lock);
    cache[bundlePath] = facts;
    return facts;
}

std::vector<std::string> BundleInfo::executables(Context &ctx, const std::string &bundlePath) {
    auto &[lock, cache, executableCache] = ctx.store<Caches>();
    (void)cache;
    {
        std::lock_guard l(lock);
        if (auto it = executableCache.find(bundlePath); it != executableCache.end())
            return it->second;
    }
    std::vector<std::string> names;
    if (auto *ws = ctx.desktop().workspace)
        if (auto b = ws->bundle(bundlePath)) names = b->executables;
    std::lock_guard l(lock);
    executableCache[bundlePath] = names;
    return names;
}

void BundleInfo::forget(Context &ctx) {
    auto &all = ctx.store<Caches>();
    std::lock_guard l(all.lock);
    all.facts.clear();
    all.executables.clear();
}

} // namespace tarn::helper
