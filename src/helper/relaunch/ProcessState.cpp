/*
 * Gathers the facts a relaunch depends on from the platform's process, audio, power and
 * code-signing queries. ProcessState turns each raw query into a small answer, where an absent
 * value means "could not be told" and is kept apart from false. inUse combines the process answers
 * over the app's process family into one verdict, while verifiedBundle chains location, signature
 * and code identity and stops at the first that fails. Only the signature check leaves the main
 * thread: validOnDisk races a worker against a timer, and the state they share lets one of them
 * answer.
 */
#include "helper/relaunch/ProcessState.h"

#include "core/ContentProbe.h"
#include "core/Log.h"
#include "helper/spine/Control.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cmath>
#include <memory>
#include <mutex>

namespace tarn::helper {

namespace asio = boost::asio;

// An empty argument area and one that does not parse both come back absent, so callers cannot
// mistake a failed read for a process without arguments.
std::optional<std::vector<std::string>> ProcessState::argv(platform::Processes &ps,
                                                           std::int32_t pid) {
    auto area = ps.argumentArea(pid);
    if (!area || area->empty()) return std::nullopt;
    auto parsed = core::ProcArgs::parse(std::span<const std::uint8_t>(*area));
    if (!parsed) return std::nullopt;
    return parsed->argv;
}

bool ProcessState::hasSwitch(platform::Processes &ps, std::int32_t pid) {
    if (auto args = argv(ps, pid)) return core::ProcArgs::hasSwitch(*args);
    // quitRefusal and launchAccessible both act on this answer, so an unreadable command line
    // looks to them like an app that already has the switch.
    core::helperLog("neustart", "Argumente von " + std::to_string(pid) +
                                    " nicht lesbar — gilt als „läuft mit Schalter“");
    return true;
}

// Maps each pid to its parent's pid, the form inUse hands to ProcessTree::descendants. An empty
// table counts as a failed read, which leaves sound and power unknown there instead of quiet.
std::optional<std::unordered_map<std::int32_t, std::int32_t>>
ProcessState::parents(platform::Processes &ps) {
    auto table = ps.processTable();
    if (!table || table->empty()) return std::nullopt;
    std::unordered_map<std::int32_t, std::int32_t> out;
    out.reserve(table->size());
    for (const auto &e : *table)
        out[e.pid] = e.parentPid;
    return out;
}

std::optional<bool> ProcessState::audioActive(platform::Processes &ps,
                                              const std::set<std::int32_t> &pids) {
    auto objects = ps.audioProcesses();
    if (!objects) return std::nullopt;
    // A read that failed may hide sound: it leaves the answer open rather than silent.
    bool unsure = false;
    for (const auto &o : *objects) {
        // An audio object without a pid could belong to the family, so it rules out a firm
        // "silent".
        if (!o.pid) {
            unsure = true;
            continue;
        }
        if (!pids.count(*o.pid)) continue;
        // One sure sign of sound settles it, even after failed reads. With pids 10 and 11, an
        // unreadable output on 10 and a running output on 11 give true; if 11 is idle, the answer
        // is absent.
        if (o.runningOutput.value_or(false) || o.runningInput.value_or(false)) return true;
        if (!o.runningOutput || !o.runningInput) unsure = true;
    }
    if (unsure) return std::nullopt;
    return false;
}

std::optional<bool> ProcessState::powerAssertion(platform::Processes &ps,
                                                 const std::set<std::int32_t> &pids) {
    auto byProcess = ps.powerAssertionsByProcess();
    if (!byProcess) return std::nullopt;
    // A process listed with no assertions does not count as holding one.
    for (const auto &[pid, list] : *byProcess)
        if (pids.count(pid) && !list.empty()) return true;
    return false;
}

namespace {
// Keeps only team and cdhash, so disk and running code are compared on the same two values.
std::optional<core::CodeIdentity> identity(const std::optional<platform::SigningInfo> &info) {
    if (!info) return std::nullopt;
    return core::CodeIdentity{info->team, info->cdhash};
}
} // namespace

std::optional<core::CodeIdentity> ProcessState::diskCode(platform::CodeSigning &cs,
                                                         const std::string &bundlePath) {
    return identity(cs.staticInfo(bundlePath));
}

std::optional<core::CodeIdentity> ProcessState::runningCode(platform::CodeSigning &cs,
                                                            std::int32_t pid) {
    return identity(cs.runningInfo(pid));
}

namespace {

// One signature check and its time limit: the first of the two to take it answers.
struct Once {
    std::mutex lock;
    bool done = false;
    std::function<void(bool)> resume; // runs on the main thread
    platform::Scheduler::TimerId timer = 0;

    // The waiting caller's continuation, for the one that comes first; empty for the other.
    std::function<void(bool)> take() {
        // The worker's callback may come on any thread while the timer fires, so testing and
        // setting done must be one step under the lock.
        std::lock_guard l(lock);
        if (done) return {};
        done = true;
        return std::move(resume);
    }
};

// The checks this context waits for. Main thread. When the context ends, every wait ends
// without an answer and its time limit is cancelled; a check still running later finds its
// Once taken and drops its answer.
struct SignatureChecks {
    platform::Scheduler *scheduler = nullptr;
    // Holds the checks still in flight: validOnDisk adds one before it waits and erases it after
    // its answer.
    std::set<std::shared_ptr<Once>> waiting;
    // Read on the main thread only: an answer already on its way finds it false and is dropped.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    ~SignatureChecks() {
        *alive = false;
        // alive is already false here, so an answer posted earlier does nothing. Taking each
        // continuation destroys it uncalled and leaves a late timer or worker nothing to resume.
        for (const auto &once : waiting) {
            auto dropped = once->take();
            if (scheduler) scheduler->cancel(once->timer);
        }
    }
};

// "/Applications/Foo.app/" gives "Foo.app": trailing slashes go first, or the part after the last
// slash would be empty.
std::string lastComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

asio::awaitable<bool> ProcessState::validOnDisk(Context &ctx, std::string bundlePath,
                                                double within) {
    platform::CodeSigning *cs = ctx.desktop().codeSigning;
    if (!cs) co_return false;
    platform::Scheduler *sched = &ctx.scheduler();
    auto &checks = ctx.store<SignatureChecks>();
    checks.scheduler = sched;
    auto once = std::make_shared<Once>();
    checks.waiting.insert(once);
    asio::io_context *io = &sched->io();

    bool valid = co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
        [&](auto handler) {
            // std::function needs a copyable target and the handler can only be moved, hence the
            // shared pointer.
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            // Must be set before the timer and the worker start, since either may take it from
            // then on.
            once->resume = [h, alive = checks.alive](bool v) {
                if (*alive) (*h)(v);
            };
            std::string name = lastComponent(bundlePath);
            once->timer = sched->after(within, [once, io, name, within] {
                if (auto resume = once->take()) {
                    core::helperLog("neustart", "Signaturprüfung von " + name +
                                                    " dauert länger als " +
                                                    std::to_string(std::lround(within)) +
                                                    " s — gilt als nicht geprüft");
                    asio::post(*io, [resume = std::move(resume)] { resume(false); });
                }
            });
            // The check blocks a worker on the real platform; it counts as work in flight
            // until it has started, so virtual time does not pass it by.
            sched->jobStarted();
            // Captures by value and leaves out the context, because the check can outlast both the
            // waiting coroutine and the context.
            asio::post(sched->pool(), [cs, sched, io, once, path = bundlePath] {
                cs->checkValidity(path, [io, once](bool ok) {
                    // Any thread; a late answer finds the Once taken and ends here.
                    if (auto resume = once->take())
                        asio::post(*io, [resume = std::move(resume), ok] { resume(ok); });
                });
                sched->deliver([sched] { sched->jobFinished(); });
            });
        },
        asio::use_awaitable);
    // Reached only while the context lives, as resume is blocked once alive is false; that keeps
    // the checks reference valid here.
    sched->cancel(once->timer);
    checks.waiting.erase(once);
    co_return valid;
}

core::InUse inUse(Context &ctx, const platform::RunningApp &app) {
    platform::Processes *ps = ctx.desktop().processes;
    std::optional<std::set<std::int32_t>> family;
    if (ps)
        if (auto parents = ProcessState::parents(*ps))
            family = core::ProcessTree::descendants(app.pid, *parents);
    // The verdict is asked of a copy, so it leaves the control's own log as it was.
    core::UsageLog usage = ctx.control().usage;
    std::optional<bool> audio, power;
    // A family exists only if ps was set, so the dereferences below hold. Without one, both values
    // stay absent and the verdict has to deal with the unknown.
    if (family) {
        audio = ProcessState::audioActive(*ps, *family);
        power = ProcessState::powerAssertion(*ps, *family);
    }
    return usage.verdict(app.pid, app.active, audio, power, ctx.scheduler().now(),
                         core::UsageLog::window);
}

asio::awaitable<bool> verifiedBundle(Context &ctx, platform::RunningApp app, CallArgs call) {
    if (!app.bundlePath) co_return false;
    auto &desk = ctx.desktop();
    std::string name = app.localizedName.value_or("?");
    auto refuse = [&](const std::string &why) {
        core::helperLog("neustart", name + ": " + why);
        return false;
    };
    auto resolve = [&](const std::string &p) {
        return desk.items ? desk.items->resolvingSymlinks(p) : p;
    };
    // Links are resolved once, so location, signature and disk code are all judged on the same
    // path.
    std::string url = resolve(*app.bundlePath);

    std::string home = desk.files ? desk.files->home() : std::string();
    if (!core::RelaunchPolicy::trustedLocation(url, home, call.allowedDirs(), resolve))
        co_return refuse("liegt nicht in einem Programme-Ordner (" + url + ") — nur mit Karte");

    bool valid =
        co_await ProcessState::validOnDisk(ctx, url, core::RelaunchPolicy::signatureCheckTimeout);
    if (!valid) co_return refuse("Signatur des Bundles nicht gültig — nur mit Karte");

    // Compared after the wait, so the disk code is read as it stands once the signature check is
    // over. A valid signature alone does not show that the running process came from this bundle,
    // for instance after an update in place.
    if (!desk.codeSigning ||
        !core::CodeIdentity::same(ProcessState::runningCode(*desk.codeSigning, app.pid),
                                  ProcessState::diskCode(*desk.codeSigning, url)))
        co_return refuse(
            "laufender Code ≠ Bundle auf der Platte (oder nicht lesbar) — nur mit Karte");
    co_return true;
}

} // namespace tarn::helper
