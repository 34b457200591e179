#include "helper/relaunch/Relaunch.h"

#include "core/Log.h"
#include "core/SpaceCard.h"
#include "core/UnicodeText.h"
#include "helper/operate/AppLink.h"
#include "helper/operate/Approvals.h"
#include "helper/operate/OpenApp.h"
#include "helper/presence/FrontKeeper.h"
#include "helper/reading/OffSpace.h"
#include "helper/relaunch/AppFacts.h"
#include "helper/relaunch/ContentState.h"
#include "helper/relaunch/Decision.h"
#include "helper/relaunch/ProcessState.h"
#include "helper/relaunch/SpaceCards.h"
#include "helper/spine/AX.h"
#include "helper/spine/Apps.h"
#include "helper/spine/Control.h"
#include "helper/spine/Presence.h"
#include "helper/spine/Sessions.h"
#include "helper/spine/Texts.h"
#include "helper/spine/Tools.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

namespace tarn::helper {

namespace asio = boost::asio;
using core::ContentState;
using core::InUse;
using Kind = core::RelaunchDecision::Kind;
using platform::RunningApp;

void QuitSnapshots::purge(double now) {
    std::erase_if(entries, [&](const auto &e) { return now - e.second.at >= life; });
}

namespace {

constexpr double launchWatch = 3.0;
// How long after its launch a hidden app that shows itself is hidden again.
constexpr double rehideWindow = 3.0;
constexpr double quitWatch = 6.0;
constexpr double quitPoll = 0.1;
constexpr double contentPoll = 0.5;
constexpr double keepHiddenPoll = 0.1;

// The app with this pid as the workspace sees it now; none once it has ended.
std::optional<RunningApp> runningNow(Context &ctx, std::int32_t pid) {
    auto *ws = ctx.desktop().workspace;
    auto now = ws ? ws->application(pid) : std::nullopt;
    if (now && now->terminated) return std::nullopt;
    return now;
}

std::string resolved(Context &ctx, const std::string &path) {
    auto *items = ctx.desktop().items;
    return items ? items->resolvingSymlinks(path) : path;
}

std::optional<core::CodeIdentity> diskCode(Context &ctx, const std::string &path) {
    auto *cs = ctx.desktop().codeSigning;
    if (!cs) return std::nullopt;
    return ProcessState::diskCode(*cs, path);
}

bool hasSwitch(Context &ctx, std::int32_t pid) {
    auto *ps = ctx.desktop().processes;
    return ps ? ProcessState::hasSwitch(*ps, pid) : true;
}

std::string changedOnDisk(const std::string &name) {
    return name +
           " wurde auf der Platte verändert, während sie beendet wurde (z. B. ein Update) "
           "— Tarnd startet sie deshalb nicht. Dein Mensch startet " +
           name + " selbst; danach geht open_app wieder.";
}

// What putting a relaunched app's windows back into the Dock came to.
struct DockedAgain {
    std::size_t windows = 0;
    // A pause latched before a write: that write and those after it were not sent.
    bool paused = false;
};

// On an app-message worker: every window of the app not yet in the Dock goes there.
DockedAgain dockAgain(const AppLink &link, std::int32_t pid) {
    DockedAgain out;
    if (!link.ax) return out;
    const AXWith read = link.reader();
    const auto windows = read.elements(link.ax->application(pid), platform::axattr::Windows);
    out.windows = windows.size();
    const AttrWrite write{std::string(platform::axattr::Minimized), platform::AttrValue(true)};
    for (const auto &w : windows) {
        if (read.boolean(w, platform::axattr::Minimized) == std::optional<bool>(true)) continue;
        if (sendWith(link, w, 0.25, &write).paused) {
            out.paused = true;
            break;
        }
    }
    return out;
}

// dockAgain on the workers. Not a coroutine: GCC 12 mishandles capturing lambdas inside co_await.
asio::awaitable<DockedAgain> dockAgainOffMain(Context &ctx, std::int32_t pid) {
    return appMessages(ctx, [pid](const AppLink &link) { return dockAgain(link, pid); });
}

// Puts a relaunched app back as the user had it: hidden, or its windows in the Dock, unless the
// user has worked in it since `since`: then it stays where his input goes. Its windows are asked
// and written on the app-message workers; after a stop none is written.
asio::awaitable<void> restore(Context &ctx, std::int32_t pid, std::string name, bool hidden,
                              bool minimized, double since) {
    if (!hidden && !minimized) co_return;
    auto now = runningNow(ctx, pid);
    if (!now) co_return;
    if (presence::FrontKeeper::of(ctx).userUsed(pid, since)) {
        core::helperLog("neustart", name + ": seit dem Start benutzt — bleibt, wie sie ist");
        co_return;
    }
    if (core::RelaunchPolicy::rehide(hidden, now->hidden, false)) {
        ctx.desktop().workspace->hide(pid);
        core::helperLog("neustart", name + " war ausgeblendet — wieder ausgeblendet");
    }
    if (!minimized || !ctx.desktop().ax) co_return;
    DockedAgain docked{0, ctx.control().pauseReason().has_value()};
    if (!docked.paused) docked = co_await dockAgainOffMain(ctx, pid);
    if (docked.paused)
        core::helperLog("neustart", name + " war minimiert — angehalten, Fenster nicht wieder "
                                           "ins Dock");
    else
        core::helperLog("neustart", name + " war minimiert — " + std::to_string(docked.windows) +
                                        " Fenster wieder ins Dock");
}

// A hidden app may show itself a moment after its launch: until `until` it is hidden again
// each time, unless the user's own input has gone into it since the launch (its coming forward
// by itself is no use of it).
asio::awaitable<void> keepHidden(Context &ctx, std::int32_t pid, std::string name, double since,
                                 double until) {
    auto &sched = ctx.scheduler();
    while (sched.now() < until && !ctx.control().pauseReason()) {
        co_await sched.sleep(keepHiddenPoll);
        auto now = runningNow(ctx, pid);
        if (!now) co_return;
        const bool used = presence::FrontKeeper::of(ctx).userUsed(pid, since);
        if (core::RelaunchPolicy::rehide(true, now->hidden, used)) {
            ctx.desktop().workspace->hide(pid);
            core::helperLog("neustart", name + " zeigte sich nach dem Start — wieder ausgeblendet");
        }
    }
}

// Probes the new process until it shows content, for at most the content wait; ends early on a
// pause or when the app is gone. True: content seen.
asio::awaitable<bool> waitForContent(Context &ctx, std::int32_t pid) {
    auto &sched = ctx.scheduler();
    const double deadline = sched.now() + core::RelaunchPolicy::contentAfterLaunch;
    while (sched.now() <= deadline && !ctx.control().pauseReason() && runningNow(ctx, pid)) {
        if (co_await contentSnapshot(ctx, pid, true) == ContentState::content) co_return true;
        co_await sched.sleep(contentPoll);
    }
    co_return false;
}

std::string changedSinceCard(const std::string &name) {
    return name + " wurde verändert, seit dein Mensch die Karte gesehen hat (anderes Bundle oder "
                  "andere Signatur) — Tarnd startet sie deshalb nicht neu. Ruf open_app noch "
                  "einmal auf; dann fragt Tarnd neu.";
}

// Right before the launch (its code compared just before): the checked path is still the
// bundle itself, outside the agent's folders, with the bundle id it had.
bool stillTheBundle(Context &ctx, const std::string &path, const CallArgs &call,
                    const std::optional<std::string> &bundleId) {
    if (resolved(ctx, path) != path) return false;
    const std::string home = ctx.desktop().files ? ctx.desktop().files->home() : "";
    if (core::RelaunchPolicy::inAllowedDirs(path, home, call.allowedDirs(),
                                            [&](const std::string &p) { return resolved(ctx, p); }))
        return false;
    auto *ws = ctx.desktop().workspace;
    auto facts = ws ? ws->bundle(path) : std::nullopt;
    return facts && facts->bundleId == bundleId;
}

} // namespace

bool startsAfterQuit(const std::optional<core::CodeIdentity> &before,
                     const std::optional<core::CodeIdentity> &after, bool confirmed) {
    return core::RelaunchPolicy::startAfterQuit(core::CodeIdentity::unchanged(before, after),
                                                confirmed);
}

asio::awaitable<ToolResult> launchAccessible(Tools &tools, std::string bundlePath, std::string name,
                                             CallArgs call, bool hidden, bool minimized,
                                             std::int32_t oldPid, std::string note) {
    Context &ctx = tools.context();
    auto &sched = ctx.scheduler();
    auto *ws = ctx.desktop().workspace;
    if (!ws)
        co_return ToolResult::error(
            name + " ließ sich nicht mit Bedienungshilfen starten: " + "kein Arbeitsbereich");
    const auto options = core::RelaunchConfig::accessible(hidden);
    platform::OpenConfiguration config;
    config.arguments = options.arguments;
    config.environment = options.environment;
    config.createsNewApplicationInstance = options.createsNewApplicationInstance;
    config.activates = options.activates;
    config.hides = options.hides;
    config.addsToRecentItems = options.addsToRecentItems;
    config.promptsUserIfNeeded = false;

    // The user's own input into the new app is what keeps it shown.
    presence::FrontKeeper::of(ctx).listen();
    const auto front = ws->frontmostApplication();
    auto box = std::make_shared<AppLaunch>();
    co_await openApplication(ctx, bundlePath, config, box);
    if (!box->app)
        co_return ToolResult::error(
            name + " ließ sich nicht mit Bedienungshilfen starten: " + box->error.value_or(""));
    const RunningApp launched = *box->app;
    if (front && front->pid != launched.pid)
        ctx.foregroundWatch().watch(launched, front, sched.now(), launchWatch);

    using Outcome = core::RelaunchPolicy::Outcome;
    switch (core::RelaunchPolicy::outcome(oldPid, launched.pid, hasSwitch(ctx, launched.pid))) {
    case Outcome::samePid:
        co_return ToolResult::error(name + " lief noch — Tarnd hat sie nicht neu gestartet.");
    case Outcome::noSwitch:
        co_return ToolResult::error(name + " läuft wieder, aber ohne Bedienungshilfen "
                                           "(vermutlich von woanders gestartet) — Tarnd startet "
                                           "sie nicht noch einmal neu.");
    case Outcome::ok:
        break;
    }
    const double launchedAt = sched.now();

    ctx.sessions().run(call.run.value_or(""))->lastApp = launched;
    ctx.control().acted(call.agent, launched);
    core::helperLog("neustart",
                    name + " läuft mit Bedienungshilfen (" + std::to_string(launched.pid) + ")");

    // A hidden app is watched while its content is awaited, so that it never stays shown for
    // the length of a probe.
    bool seen = false;
    if (hidden) {
        using namespace boost::asio::experimental::awaitable_operators;
        auto waiting = waitForContent(ctx, launched.pid);
        auto watching = keepHidden(ctx, launched.pid, name, launchedAt, launchedAt + rehideWindow);
        auto both = std::move(waiting) && std::move(watching);
        seen = co_await std::move(both);
    } else {
        seen = co_await waitForContent(ctx, launched.pid);
    }
    co_await restore(ctx, launched.pid, name, hidden, minimized, launchedAt);

    // Only an app that shows nothing is asked whether it lies on another Space; the answer
    // counts only while no pause latched meanwhile.
    std::optional<RunningApp> elsewhere;
    if (auto now = runningNow(ctx, launched.pid); !seen && now && !ctx.control().pauseReason() &&
                                                  now->bundleId && !now->bundleId->empty() &&
                                                  call.shows("space")) {
        const bool away = co_await OffSpace::onlyOnOtherSpaceOffMain(ctx, *now);
        if (away && !ctx.control().pauseReason()) elsewhere = std::move(now);
    }

    ToolResult result;
    bool card = false;
    if (seen) {
        result = ToolResult::text(note + " — im Hintergrund, nicht nach vorn geholt. locate "
                                         "findet jetzt ihren Inhalt.");
    } else if (elsewhere) {
        result = spaceCard(tools, *elsewhere, call, "open_app");
        card = true;
    } else {
        result = ToolResult::text(
            note +
            " — im Hintergrund, zeigt aber noch keinen Inhalt. Kurz warten und locate "
            "versuchen; bleibt es leer: " +
            visibleRequestHint(name));
    }
    // The card's own text says nothing of the launch: the note goes in as a text item too.
    if (card)
        addForegroundNote(result, note);
    else
        result.foreground = note;
    co_return result;
}

namespace {

// What the relaunch works with, read once when it begins.
struct RelaunchTarget {
    RunningApp app;
    std::string name;
    // The bundle's path with its links resolved: the place that is checked and started.
    std::string path;
    bool hidden = false;
    bool minimized = false;
};

// The windows are asked off the main loop; the caller reads the pause latch before it goes on.
asio::awaitable<RelaunchTarget> relaunchTargetOf(Context &ctx, RunningApp app, std::string name) {
    RelaunchTarget t;
    t.minimized = co_await allMinimizedOffMain(ctx, app.pid);
    const auto before = runningNow(ctx, app.pid);
    t.hidden = before ? before->hidden : app.hidden;
    t.path = resolved(ctx, *app.bundlePath);
    t.app = std::move(app);
    t.name = std::move(name);
    co_return t;
}

// Step: never an app in a folder the agents may write to.
std::optional<ToolResult> allowedDirRefusal(Context &ctx, const RelaunchTarget &t,
                                            const CallArgs &call) {
    const std::string home = ctx.desktop().files ? ctx.desktop().files->home() : "";
    auto resolve = [&](const std::string &p) { return resolved(ctx, p); };
    if (!core::RelaunchPolicy::inAllowedDirs(t.path, home, call.allowedDirs(), resolve))
        return std::nullopt;
    return ToolResult::error(t.name + " liegt in einem Ordner, den Agenten beschreiben "
                                      "dürfen — Tarnd startet sie nicht neu. Starte sie bei "
                                      "Bedarf selbst neu.");
}

// Step: a confirmed card agreed to the bundle as that card found it.
asio::awaitable<std::optional<ToolResult>>
changedSinceConfirmedCard(Context &ctx, const RelaunchTarget &t, const CallArgs &call,
                          RelaunchCardBundles::Entry agreed) {
    bool same = agreed.path == t.path && agreed.identity == diskCode(ctx, t.path);
    if (same && agreed.verified) same = co_await verifiedBundle(ctx, t.app, call);
    if (same) co_return std::nullopt;
    core::helperLog("neustart", t.name + ": Bundle seit der Karte verändert — kein Neustart");
    co_return ToolResult::error(changedSinceCard(t.name));
}

// Step: the bundle's code before the quit, kept across a wait for the user's answer.
QuitSnapshots::Entry quitSnapshot(Context &ctx, const RelaunchTarget &t, bool afterWaiting) {
    auto &snaps = ctx.store<QuitSnapshots>();
    const double now = ctx.scheduler().now();
    snaps.purge(now);
    const std::string key = launchKey(t.app.pid, t.app.launchDate);
    if (!afterWaiting || !snaps.entries.contains(key))
        snaps.entries[key] = {t.path, diskCode(ctx, t.path), now};
    return snaps.entries[key];
}

void dropQuitSnapshot(Context &ctx, const RelaunchTarget &t) {
    ctx.store<QuitSnapshots>().entries.erase(launchKey(t.app.pid, t.app.launchDate));
}

// Step: the app may still be quit: the same instance, not brought forward, not given the switch
// or content meanwhile, not in use (else the card), and no pause.
asio::awaitable<std::optional<ToolResult>> quitRefusal(Tools &tools, const RelaunchTarget &t,
                                                       const CallArgs &call, bool confirmed,
                                                       bool afterWaiting) {
    Context &ctx = tools.context();
    const RunningApp &app = t.app;
    const bool session = call.shows("session");
    ContentState state = ContentState::empty;
    if (!afterWaiting) state = co_await contentState(ctx, app, true, session);
    auto now = runningNow(ctx, app.pid);
    const bool sameInstance =
        now && now->launchDate == app.launchDate && now->bundleId == app.bundleId;
    if (!core::RelaunchPolicy::stillRelaunchable(sameInstance,
                                                 sameInstance && hasSwitch(ctx, app.pid),
                                                 afterWaiting ? ContentState::empty : state,
                                                 sameInstance && now->active, confirmed, session))
        co_return ToolResult::error(
            t.name + " hat sich seit der Prüfung verändert (neu gestartet, vorn, mit "
                     "Bedienungshilfen oder mit Inhalt) — Tarnd startet sie nicht neu. Versuch "
                     "locate noch einmal.");
    if (!confirmed)
        if (InUse verdict = inUse(ctx, *now); verdict != InUse::free)
            co_return relaunchCard(tools, app, call, verdict);
    if (auto reason = ctx.control().pauseReason())
        co_return ToolResult::error(pausedAbortText(*reason));
    co_return std::nullopt;
}

// Step: the polite request to quit and up to 5 s of waiting for it. The answer when the app is
// still there: the pause that ended the wait, the card that waits for the user's answer in the
// app, or the refusal; none once it quit.
asio::awaitable<std::optional<ToolResult>> quitPolitely(Tools &tools, const RelaunchTarget &t,
                                                        const CallArgs &call, bool confirmed,
                                                        bool afterWaiting) {
    Context &ctx = tools.context();
    auto &sched = ctx.scheduler();
    const RunningApp &app = t.app;
    const std::string &name = t.name;
    const std::int32_t pid = app.pid;
    auto *ws = ctx.desktop().workspace;
    const auto front = ws->frontmostApplication();
    core::helperLog("neustart",
                    name + " (" + std::to_string(pid) + ") wird beendet — " +
                        (confirmed ? "nach Karte" : "still, gerade nicht in Benutzung"));
    if (front && front->pid != pid)
        if (auto now = runningNow(ctx, pid))
            ctx.foregroundWatch().watch(*now, front, sched.now(), quitWatch);
    // The polite request only: the app decides, and may ask the user first.
    ws->terminate(pid);
    const double deadline = sched.now() + core::RelaunchPolicy::quitTimeout;
    std::optional<std::string> paused;
    while (runningNow(ctx, pid) && sched.now() < deadline) {
        if ((paused = ctx.control().pauseReason())) break;
        co_await sched.sleep(quitPoll);
    }
    if (!runningNow(ctx, pid)) co_return std::nullopt;
    if (paused) co_return ToolResult::error(pausedAbortText(*paused));
    core::helperLog("neustart", name + " hat sich nicht binnen 5 s beendet");
    if (!afterWaiting && call.shows("relaunch"))
        co_return kindApproval(
            tools, call, "relaunch", app.bundleId.value_or(""), relaunchSignature(app, true),
            name + " wartet auf eine Antwort (z. B. Sichern) — bitte dort beantworten",
            name +
                " hat sich nicht innerhalb von 5 s beendet — vermutlich fragt sie "
                "nach ungesicherter Arbeit. Beantworte das in " +
                name +
                " und bestätige dann hier; Tarnd startet sie danach mit Bedienungshilfen "
                "im Hintergrund neu. Tarnd beendet nichts gewaltsam.",
            {{"wait", "1"}});
    co_return ToolResult::error(
        name +
        " beendet sich nicht (wartet sie auf eine Antwort, z. B. Sichern?) — "
        "Tarnd beendet nichts gewaltsam. Dein Mensch beantwortet das in " +
        name +
        " oder beendet sie selbst; danach startet open_app sie mit "
        "Bedienungshilfen.");
}

// Step: the path that was checked is started again with accessibility, not a link that may point
// elsewhere by now, and only while it is still the same place with the same code. A pause that
// came after the quit still starts the app again, so the user does not lose it.
asio::awaitable<ToolResult> startAgain(Tools &tools, const RelaunchTarget &t, const CallArgs &call,
                                       const QuitSnapshots::Entry &snap, bool confirmed) {
    Context &ctx = tools.context();
    const std::string &name = t.name;
    if (!startsAfterQuit(snap.identity, diskCode(ctx, t.path), confirmed) ||
        !stillTheBundle(ctx, t.path, call, t.app.bundleId)) {
        core::helperLog("neustart", name + ": Bundle auf der Platte verändert, während die App "
                                           "beendet wurde — kein Start");
        co_return ToolResult::error(changedOnDisk(name));
    }
    if (auto reason = ctx.control().pauseReason()) {
        core::helperLog("neustart", name + ": Not-Aus während des Neustarts — App war schon "
                                           "beendet, wird wieder gestartet");
        co_await launchAccessible(tools, t.path, name, call, t.hidden, t.minimized, t.app.pid,
                                  name + " wieder gestartet");
        co_return ToolResult::error(pausedAbortText(*reason) + " " + name +
                                    " war schon beendet und läuft wieder.");
    }
    co_return co_await launchAccessible(tools, t.path, name, call, t.hidden, t.minimized, t.app.pid,
                                        name + " für Bedienungshilfen neu gestartet");
}

} // namespace

asio::awaitable<ToolResult> relaunch(Tools &tools, RunningApp app, CallArgs call, bool confirmed,
                                     bool afterWaiting,
                                     std::optional<RelaunchCardBundles::Entry> agreed) {
    Context &ctx = tools.context();
    const std::string name = nameInText(app, {.bundleId = true, .fallback = ""});
    if (auto refused = ctx.control().acquire(call.agent)) co_return ToolResult::error(*refused);
    if (!app.bundlePath || !ctx.desktop().workspace)
        co_return ToolResult::error(name + ": Programm nicht gefunden — nicht neu gestartet.");
    const RelaunchTarget target = co_await relaunchTargetOf(ctx, app, name);
    if (auto reason = ctx.control().pauseReason())
        co_return ToolResult::error(pausedAbortText(*reason));
    if (auto refused = allowedDirRefusal(ctx, target, call)) co_return *refused;
    if (agreed)
        if (auto changed =
                co_await changedSinceConfirmedCard(ctx, target, call, std::move(*agreed)))
            co_return *changed;

    const QuitSnapshots::Entry snap = quitSnapshot(ctx, target, afterWaiting);
    if (!core::CodeIdentity::unchanged(snap.identity, snap.identity)) {
        if (!confirmed) {
            dropQuitSnapshot(ctx, target);
            co_return relaunchCard(tools, app, call, InUse::unverified);
        }
        core::helperLog("neustart", name + ": ohne lesbare Signatur — Neustart nach bestätigter "
                                           "Karte, ohne Vergleich mit der Platte");
    }

    if (runningNow(ctx, app.pid)) {
        if (auto refused = co_await quitRefusal(tools, target, call, confirmed, afterWaiting)) {
            dropQuitSnapshot(ctx, target);
            co_return *refused;
        }
        // Still running: the snapshot stays for the answer after the user's.
        if (auto notQuit = co_await quitPolitely(tools, target, call, confirmed, afterWaiting))
            co_return *notQuit;
    }
    dropQuitSnapshot(ctx, target);
    co_return co_await startAgain(tools, target, call, snap, confirmed);
}

asio::awaitable<std::optional<ToolResult>> accessibleRelaunch(Tools &tools, RunningApp app,
                                                              CallArgs call) {
    Context &ctx = tools.context();
    const std::string name = nameInText(app, {.bundleId = true, .fallback = ""});
    const std::string bundle = app.bundleId.value_or("");
    // The confirmations are used up before anything long begins.
    if (call.shows("session") &&
        confirmedApproval(tools, call, core::SpaceCard::signature(bundle, app.pid, "open_app")))
        co_return co_await openAfterSpace(ctx, app, call);
    if (confirmedApproval(tools, call, relaunchSignature(app, true)))
        co_return co_await relaunch(tools, app, call, true, true);
    if (confirmedApproval(tools, call, relaunchSignature(app, false))) {
        // What this card showed, taken with its nonce before anything suspends; a card whose
        // bundle is not known matches no bundle.
        std::optional<RelaunchCardBundles::Entry> agreed =
            takeCardBundle(ctx, call.nonce.value_or("")).value_or(RelaunchCardBundles::Entry{});
        co_return co_await relaunch(tools, app, call, true, false, std::move(agreed));
    }

    auto [decision, facts] = co_await relaunchDecision(ctx, app, call);
    const std::string running = name + " läuft — bleibt im Hintergrund. ";
    switch (decision.kind) {
    case Kind::none:
        co_return std::nullopt;
    case Kind::relaunchSilently:
        if (!call.shows("relaunch")) co_return relaunchUnavailable(app);
        // Counted before the relaunch, whatever comes of it.
        ctx.store<RestartBudgetStore>().budget.record(facts.bundleId, call.run.value_or(""),
                                                      ctx.scheduler().now());
        co_return co_await relaunch(tools, app, call, false, false);
    case Kind::askRelaunch:
        co_return relaunchCard(tools, app, call, decision.inUse);
    case Kind::offerVisible:
        co_return ToolResult::text(running + visibleHint(name, call));
    case Kind::askSpace:
        if (!bundle.empty() && core::SpaceCard::mayAsk(call.shows("space"), call.confirmed, false))
            co_return spaceCard(tools, app, call, "open_app");
        co_return ToolResult::text(running + core::SpaceCard::hint(name));
    case Kind::refuse:
        co_return ToolResult::error(name + " ist für Agenten gesperrt.");
    }
    co_return std::nullopt;
}

asio::awaitable<std::optional<ToolResult>>
launchWithSwitchIfNeeded(Tools &tools, std::string bundlePath, std::string name, CallArgs call) {
    Context &ctx = tools.context();
    auto *ws = ctx.desktop().workspace;
    std::string bundleId;
    if (ws)
        if (auto facts = ws->bundle(bundlePath); facts && facts->bundleId)
            bundleId = *facts->bundleId;
    std::string stem = bundlePath.substr(bundlePath.rfind('/') + 1);
    if (auto dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
    std::vector<std::string> names{core::lowercased(name), core::lowercased(stem)};
    if (!bundleId.empty()) names.push_back(core::lowercased(bundleId));

    const auto facts = appFacts(ctx, bundleId, bundlePath, names, call);
    if (!core::RelaunchPolicy::eligible(facts)) co_return std::nullopt;

    const std::string path = resolved(ctx, bundlePath);
    auto &snaps = ctx.store<QuitSnapshots>();
    snaps.purge(ctx.scheduler().now());
    for (auto it = snaps.entries.begin(); it != snaps.entries.end(); ++it) {
        if (it->second.path != path) continue;
        auto before = it->second.identity;
        snaps.entries.erase(it);
        if (core::CodeIdentity::unchanged(before, diskCode(ctx, path)) ==
            std::optional<bool>(false)) {
            core::helperLog("neustart", name + ": Bundle auf der Platte verändert, seit Tarnd "
                                               "sie beendet hat — kein Start");
            co_return ToolResult::error(changedOnDisk(name));
        }
        break;
    }
    co_return co_await launchAccessible(tools, path, name, call, false, false, -1,
                                        name + " mit Bedienungshilfen gestartet");
}

} // namespace tarn::helper
