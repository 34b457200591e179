/*
 * Judges whether an app shows content by walking its windows' accessibility trees, and for a
 * Chromium-style app that looks empty writes up to two switches and polls for the tree to fill.
 * The main-thread side, contentState, looks in the cache, picks the route and hands a
 * ProbeServices to a worker. The worker side, ContentSnapshot, works with those services alone.
 * After the await, control is back with contentState, which records refusals and caches the
 * answer, unless a pause cut the probe short.
 */
#include "helper/relaunch/ContentState.h"

#include "core/AppLists.h"
#include "core/Log.h"
#include "helper/reading/OffSpace.h"
#include "helper/relaunch/Decision.h"
#include "helper/spine/AX.h"
#include "helper/spine/Apps.h"
#include "helper/spine/Control.h"

namespace tarn::helper {

using core::ContentProbe;
using core::ContentState;
using platform::AttrValue;
using platform::Element;
namespace axerr = platform::axerr;
namespace axattr = platform::axattr;

namespace {

// One snapshot's walk: the shared node budget and whether content was found.
struct ContentWalk {
    const ProbeServices &s;
    int budget = ContentProbe::maxNodes;
    bool found = false;
    bool cut = false;

    // Latches: once a stop was seen, `cut` stays true even if the pause is lifted meanwhile, so
    // the whole recursion unwinds and take can report it. Without a `stopped` function the walk is
    // not interruptible.
    bool stopped() {
        if (!cut && s.stopped && s.stopped()) cut = true;
        return cut;
    }

    core::AXNode node(const Element &el, const std::optional<std::string> &windowTitle, int depth) {
        // Counted before the read, so an element that fails to answer uses up budget as well.
        --budget;
        static const std::vector<std::string> names{
            std::string(axattr::Role), std::string(axattr::Subrole), std::string(axattr::Title),
            std::string(axattr::Value), std::string(axattr::Children)};
        std::vector<AttrValue> values(names.size());
        if (auto r = s.ax->copyMultiple(el, names, false)) values = std::move(*r);
        // The indexes below reach up to 4, so a reply with fewer values than names must be padded.
        values.resize(names.size());
        auto text = [&](std::size_t i) -> std::optional<std::string> {
            if (auto *str = values[i].string()) return *str;
            return std::nullopt;
        };
        core::AXNode n;
        n.role = text(0).value_or("");
        n.subrole = text(1);
        n.text = text(2) ? text(2) : text(3);
        // Depth 0 is the window itself, which does not count as content; the search starts with
        // its children.
        if (depth >= 1 && ContentProbe::isContent(n.role, n.subrole, n.text, windowTitle, depth)) {
            found = true;
            return n;
        }
        // Elements at depth 30 are still read, but their children are not.
        if (depth < 30 && !found) {
            const auto *kids = values[4].elements();
            // The window's own title is handed down unchanged to its descendants, so that
            // isContent can compare an element's text with it.
            const auto &title = depth == 0 ? n.text : windowTitle;
            if (kids)
                for (const auto &child : *kids) {
                    // An element that lists itself as a child would otherwise be walked again and
                    // again until the depth or the budget ran out.
                    if (child == el) continue;
                    if (budget < 1 || found || stopped()) break;
                    n.children.push_back(node(child, title, depth + 1));
                }
        }
        return n;
    }
};

} // namespace

// Sets `cutShort` to true when the walk was stopped but does not clear it, so the caller starts it
// at false, and one flag can gather the outcome of several snapshots.
ContentState ContentSnapshot::take(const ProbeServices &s, std::int32_t pid, bool allWindows,
                                   bool *cutShort) {
    Element app = s.ax->application(pid);
    AttrValue listed = s.ax->copyAttribute(app, axattr::Windows);
    std::vector<Element> windows;
    if (listed.isError()) {
        int code = listed.errorCode();
        // These two codes are taken as an app without listed windows, and the walk goes on with an
        // empty list to which hidden windows may still be added. Other errors mean the windows
        // could not be read, which is passed on as nullopt, distinct from an empty list.
        if (code != axerr::NoValue && code != axerr::AttributeUnsupported)
            return ContentProbe::state(std::nullopt, false);
    } else if (auto *list = listed.elements()) {
        windows = *list;
    }
    if (allWindows && s.hiddenWindows) {
        // The windows already listed go along, so that the search can leave them out and no tree
        // is walked twice on the shared budget.
        auto more = s.hiddenWindows(pid, windows, 0.15);
        windows.insert(windows.end(), more.begin(), more.end());
    }
    // The agent application's own windows are no content of the app.
    std::erase_if(windows, [&](const Element &w) {
        AttrValue t = s.ax->copyAttribute(w, axattr::Title);
        return t.string() && core::isTarnWindowTitle(*t.string());
    });
    ContentWalk walk{s};
    std::vector<core::AXNode> nodes;
    for (const auto &w : windows) {
        // The node budget spans the windows: what the first one uses is missing for the next.
        if (walk.budget < 1 || walk.found) break;
        nodes.push_back(walk.node(w, std::nullopt, 0));
    }
    // A walk that ends exactly on its last node also counts as truncated, since the budget is 0
    // then. Content found settles the matter whatever the budget.
    bool truncated = walk.budget <= 0 && !walk.found;
    if (cutShort && walk.cut) *cutShort = true;
    return ContentProbe::state(nodes, truncated);
}

ContentSnapshot::Probe ContentSnapshot::probe(const ProbeServices &s, std::int32_t pid,
                                              bool chromium, bool allWindows) {
    Probe p;
    p.state = take(s, pid, allWindows, &p.cutShort);
    // An app with content, without a window or of another kind gets no switch written; both codes
    // then stay empty.
    if (p.state != ContentState::empty || !chromium) return p;

    Element app = s.ax->application(pid);
    s.ax->setMessagingTimeout(app, 0.25);
    p.manual = s.ax->setAttribute(app, "AXManualAccessibility", AttrValue(true));
    double start = s.scheduler->now();
    auto elapsed = [&] { return s.scheduler->now() - start; };
    // Polling starts if one whole poll fits into the wait; the 0.001 keeps rounding from refusing
    // a poll that ends exactly at the limit.
    if (elapsed() + ContentProbe::poll <= ContentProbe::wait + 0.001) {
        do {
            if (s.stopped && s.stopped()) {
                p.state = ContentState::empty;
                // The state set above is a placeholder; this flag is what keeps contentState from
                // caching it or blaming the bundle.
                p.cutShort = true;
                break;
            }
            // The second switch is written at most once, and after the first has had enhancedAfter
            // to take effect without success.
            if (!p.enhanced && elapsed() >= ContentProbe::enhancedAfter) {
                s.ax->setMessagingTimeout(app, 0.25);
                p.enhanced = s.ax->setAttribute(app, "AXEnhancedUserInterface", AttrValue(true));
            }
            // The worker blocks for the poll, on the helper's clock.
            s.scheduler->consume(ContentProbe::poll);
            p.state = take(s, pid, allWindows, &p.cutShort);
        } while (ContentProbe::shouldRetry(p.state, elapsed()));
    }
    // A switch that was not written compares unequal to 0 and so counts as not accepted. The code
    // of the write below is dropped, so `enhanced` still holds the answer to switching on.
    if (ContentProbe::resetEnhanced(p.enhanced == 0, p.state)) {
        s.ax->setMessagingTimeout(app, 0.25);
        s.ax->setAttribute(app, "AXEnhancedUserInterface", AttrValue(false));
    }
    return p;
}

// The launch date keeps a restarted app, even under a reused pid, from getting its predecessor's
// answer. The ending separates answers that count other Spaces from those that do not.
std::string contentKey(const platform::RunningApp &app, bool allWindows) {
    return launchKey(app.pid, app.launchDate) + "-" + (allWindows ? "all" : "ax");
}

ProbeServices probeServices(Context &ctx) {
    ProbeServices s;
    s.ax = ctx.desktop().ax;
    s.scheduler = &ctx.scheduler();
    // Taken here, on the main thread: the worker reaches nothing of the context but these, and
    // the context's jobs end before the cache and the control do.
    s.hiddenWindows = [searcher = OffSpace::searcher(ctx)](std::int32_t pid,
                                                           const std::vector<Element> &known,
                                                           double budget) {
        return OffSpace::hiddenWindows(searcher, pid, known, budget);
    };
    platform::JobGroup *jobs = &ctx.jobs();
    Control *control = &ctx.control();
    s.stopped = [jobs, control] { return jobs->stopping() || control->pauseReason().has_value(); };
    return s;
}

namespace {
// The jobs are started outside the coroutines' bodies: a lambda made inside a co_await
// expression is destroyed twice by this compiler once its captures live on the heap.
boost::asio::awaitable<ContentState> snapshotJob(ProbeServices services, platform::JobGroup &jobs,
                                                 std::int32_t pid, bool allWindows) {
    return platform::offMain(jobs, [services = std::move(services), pid, allWindows] {
        return ContentSnapshot::take(services, pid, allWindows);
    });
}
boost::asio::awaitable<ContentSnapshot::Probe> probeJob(ProbeServices services,
                                                        platform::JobGroup &jobs, std::int32_t pid,
                                                        bool chromium, bool allWindows) {
    return platform::offMain(jobs, [services = std::move(services), pid, chromium, allWindows] {
        return ContentSnapshot::probe(services, pid, chromium, allWindows);
    });
}
} // namespace

// Neither reads nor fills the cache and writes no switch: the tree is judged as it stands.
boost::asio::awaitable<ContentState> contentSnapshot(Context &ctx, std::int32_t pid,
                                                    bool allWindows) {
    ProbeServices services = probeServices(ctx);
    co_return co_await snapshotJob(std::move(services), ctx.jobs(), pid, allWindows);
}

namespace {
std::string code(const std::optional<std::int32_t> &c) {
    return c ? std::to_string(*c) : "-";
}
} // namespace

boost::asio::awaitable<ContentState> contentState(Context &ctx, platform::RunningApp app,
                                                  bool fresh, bool allWindows) {
    std::string key = contentKey(app, allWindows);
    auto &cache = ctx.store<ContentCache>().entries;
    double now = ctx.scheduler().now();
    // With a life of 5 s, an answer stored at 100 s is reused at 104.9 s and probed anew at 105 s.
    if (!fresh)
        if (auto it = cache.find(key); it != cache.end() && now - it->second.at < ContentCache::ttl)
            co_return it->second.state;

    bool chromium = AX::route(ctx, app) == core::InputRoute::accessibility;
    ProbeServices services = probeServices(ctx);
    auto probe = co_await probeJob(std::move(services), ctx.jobs(), app.pid, chromium, allWindows);

    // A probe cut short says nothing sure about the app: it is not kept and not held against it.
    if (probe.cutShort) co_return probe.state;
    // An empty id must not be remembered: appFacts uses "" for an app without a bundle id, so one
    // entry would mark them all as unsupported.
    if (ContentProbe::unsupported(probe.manual, probe.enhanced, probe.state) && app.bundleId &&
        !app.bundleId->empty()) {
        // The insertion succeeds once per bundle, so the log line is written once too.
        if (ctx.store<UnsupportedBundles>().ids.insert(*app.bundleId).second) {
            std::string name = app.localizedName.value_or(*app.bundleId);
            core::helperLog("neustart", name + ": Bedienungshilfen-Schalter unbekannt (" +
                                            code(probe.manual) + "/" + code(probe.enhanced) +
                                            ") — gemerkt");
        }
    }
    // The clock is read again because the probe took time: the answer's life counts from when it
    // was made. Dropping stale entries here keeps ended apps from piling up in the map.
    now = ctx.scheduler().now();
    std::erase_if(cache, [&](const auto &e) { return now - e.second.at >= ContentCache::ttl; });
    cache[key] = {now, probe.state};
    co_return probe.state;
}

} // namespace tarn::helper
