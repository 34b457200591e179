/*
 * Collects what the relaunch policy weighs about an app into a core::AppFacts, either from a
 * running process or from the bundle id, path and names of one that is not running. Both overloads
 * draw on context stores: the https handlers, refreshed here, and the remembered refusals, which
 * contentState fills. For an app without a window, the answer of allMinimizedOffMain, asked on a
 * worker, is handed to noWindowKind, which adds the app's age and classifies the case.
 */
#include "helper/relaunch/AppFacts.h"

#include "core/AppLists.h"
#include "core/InputRules.h"
#include "core/UnicodeText.h"
#include "helper/operate/AppLink.h"
#include "helper/operate/Gate.h"
#include "helper/relaunch/ContentState.h"
#include "helper/spine/AX.h"
#include "helper/spine/Apps.h"
#include "helper/spine/BundleInfo.h"

#include <algorithm>

namespace tarn::helper {

const core::StringSet &BrowserHandlers::ids(Context &ctx) {
    auto &cache = ctx.store<Cache>();
    double now = ctx.scheduler().now();
    // Ids read at 100 s serve until just before 160 s. The test is on `at`, so an empty set is
    // kept for the minute too.
    if (cache.at && now - *cache.at < ttl) return cache.ids;
    core::StringSet found;
    if (auto *ws = ctx.desktop().workspace)
        for (const auto &path : ws->urlHandlers("https"))
            if (auto bundle = ws->bundle(path); bundle && bundle->bundleId)
                found.insert(*bundle->bundleId);
    cache.at = now;
    cache.ids = std::move(found);
    return cache.ids;
}

namespace {
bool rememberedUnsupported(Context &ctx, const std::string &bundleId) {
    return ctx.store<UnsupportedBundles>().ids.count(bundleId) > 0;
}
} // namespace

core::AppFacts appFacts(Context &ctx, const platform::RunningApp &app, const CallArgs &call,
                        std::optional<bool> tarnShown) {
    BundleInfo::Facts bundle;
    if (app.bundlePath) bundle = BundleInfo::of(ctx, *app.bundlePath);
    core::AppFacts f;
    f.bundleId = app.bundleId.value_or("");
    const bool tarn = tarnShown ? *tarnShown : showsTarn(AXWith::of(ctx), app);
    f.blocked = isBlocked(ctx, app) || tarn;
    f.explicitOnly = isExplicitOnly(ctx, app);
    f.browser =
        core::InputRules::isBrowser(app.bundleId, bundle.infoKeys, BrowserHandlers::ids(ctx));
    // A block wins over the app list, and the list is then not consulted.
    f.inAppList = !f.blocked && !allowedAppWith(ctx, app, call, tarn);
    f.cef = core::InputRules::isCEF(bundle.frameworks);
    f.rememberedUnsupported = rememberedUnsupported(ctx, f.bundleId);
    return f;
}

core::AppFacts appFacts(Context &ctx, const std::string &bundleId,
                        const std::optional<std::string> &bundlePath,
                        const std::vector<std::string> &names, const CallArgs &call) {
    BundleInfo::Facts bundle;
    if (bundlePath) bundle = BundleInfo::of(ctx, *bundlePath);
    core::AppFacts f;
    f.bundleId = bundleId;
    // Has to be set before the verdict below, whose lambda reads it from `f`.
    f.explicitOnly = isExplicitOnly(ctx, bundleId, bundlePath, names);
    f.blocked = core::BLOCKED_BUNDLES.contains(bundleId) ||
                std::any_of(names.begin(), names.end(),
                            [](const std::string &n) { return core::BLOCKED_NAMES.contains(n); });
    f.browser = core::InputRules::isBrowser(bundleId, bundle.infoKeys, BrowserHandlers::ids(ctx));
    // An app that is not running yet: the string entries of a mixed list still count.
    f.inAppList = core::AppGate::admits(
        core::AppGate::verdict(names, call.listedApps, [&] { return f.explicitOnly; }));
    f.cef = core::InputRules::isCEF(bundle.frameworks);
    f.rememberedUnsupported = rememberedUnsupported(ctx, bundleId);
    return f;
}

core::NoWindowKind noWindowKind(Context &ctx, const platform::RunningApp &app,
                                std::optional<bool> onlyElsewhere, bool allMinimized) {
    // Without a launch date the age stays unknown rather than zero. The launch date is wall-clock
    // time, so wallNow is the matching clock, not the now() that the caches use.
    std::optional<double> age;
    if (app.launchDate) age = ctx.scheduler().wallNow() - *app.launchDate;
    return core::NoWindowProbe::classify(app.hidden, allMinimized,
                                         app.finishedLaunching, age, onlyElsewhere);
}

boost::asio::awaitable<bool> allMinimizedOffMain(Context &ctx, std::int32_t pid) {
    return appMessages(ctx, [pid](const AppLink &link) { return link.reader().allMinimized(pid); });
}

} // namespace tarn::helper
