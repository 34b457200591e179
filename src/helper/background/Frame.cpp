/*
 * Settles which app a background step acts on, judges right before the act whether it may still go
 * ahead, and ties up afterwards. A step gets its app from backgroundTarget, and the fingerprint
 * taken of its element is what stillSame later compares with a fresh read. StepEpilogue belongs
 * after that check, because its destructor reports the step as done whatever the outcome. The
 * front app is asked through the workspace service each time, so the answer can change between two
 * calls.
 */
#include "helper/background/Frame.h"

#include "core/ContentProbe.h"
#include "core/InputRules.h"
#include "core/Log.h"
#include "core/Stores.h"
#include "helper/operate/Approvals.h"
#include "helper/reading/OffSpace.h"
#include "helper/relaunch/ContentState.h"
#include "helper/spine/Apps.h"
#include "helper/spine/CallArgs.h"
#include "helper/spine/Control.h"
#include "helper/spine/Presence.h"
#include "helper/spine/Sessions.h"
#include "helper/spine/StepCheck.h"
#include "helper/spine/Tools.h"
#include "helper/visible/VisibleCard.h"

#include <vector>

namespace tarn::helper {

namespace axattr = platform::axattr;

namespace {

// Which fields of the signed fingerprint differ now; names only, never their contents, since
// title and context may carry what the user selected or typed.
std::string differingFields(const core::TargetFingerprint &was,
                            const std::optional<core::TargetFingerprint> &now) {
    // No fresh fingerprint means there is nothing to compare field by field, so the log says the
    // target is unreadable.
    if (!now) return "nicht mehr lesbar";
    std::vector<std::string> names;
    if (was.role != now->role) names.push_back("Rolle");
    if (was.title != now->title) names.push_back("Titel");
    if (was.frame != now->frame) names.push_back("Rahmen");
    if (was.window != now->window) names.push_back("Fenster");
    if (was.context != now->context) names.push_back("Kontext");
    // With role and frame changed, the result is "anders: Rolle, Rahmen": the comma goes before
    // each name but the first.
    std::string out = "anders: ";
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
    return out;
}

} // namespace

bool isFrontApp(Context &ctx, std::int32_t pid) {
    return isFrontApp(ctx.desktop().workspace, pid);
}

bool quietGateApplies(Context &ctx, std::int32_t pid) {
    return core::InputRules::gateApplies(false, isFrontApp(ctx, pid));
}

BackgroundTarget backgroundTarget(Context &ctx, const Args &args, const CallArgs &call) {
    auto it = args.find("app");
    // An `app` that is missing, not a string or empty falls through to the run's last app. A name
    // that is given but not found ends in an error instead, so a step meant for one app never
    // lands in another.
    if (it != args.end() && it->is_string() && !it->get_ref<const std::string &>().empty()) {
        const auto &name = it->get_ref<const std::string &>();
        if (auto app = findApp(ctx, name)) return {app, {}};
        return {std::nullopt, "App „" + name + "“ läuft nicht."};
    }
    auto run = ctx.sessions().run(call.runKey());
    if (run->lastApp) {
        // The copy in the run is as old as the step that set it; ask whether it still runs.
        auto *ws = ctx.desktop().workspace;
        // Without a workspace service this stays empty, and the call ends in the error below just
        // as for an app that has quit.
        auto now = ws ? ws->application(run->lastApp->pid) : std::nullopt;
        if (now && !now->terminated) return {now, {}};
    }
    return {std::nullopt, "Im Hintergrund braucht das die Ziel-App (`app`) — sonst träfe es, was "
                          "gerade bei deinem Menschen vorn liegt."};
}

core::TargetFingerprint fingerprint(const platform::Platform &desk, const Element &el,
                                    const std::string &title, const std::string &context) {
    const AXWith read{desk.ax};
    // An unreadable role becomes "" and an unreadable frame stays none. A frame that could be read
    // at signing but not now therefore counts as a difference.
    const std::string role = read.string(el, axattr::Role).value_or("");
    std::optional<core::Rect> rect;
    if (auto f = read.frame(el)) rect = core::Rect{f->x, f->y, f->width, f->height};
    std::uint32_t window = 0;
    if (auto w = read.window(el))
        if (auto n = OffSpace::windowID(desk.windows, *w)) window = *n;
    return core::TargetFingerprint(role, title, rect, window, context);
}

boost::asio::awaitable<std::optional<std::string>>
stillSame(Context &ctx, const platform::RunningApp &app, std::optional<std::string> effect,
          std::optional<core::TargetFingerprint> signedPrint, FingerprintNow now) {
    Control &control = ctx.control();
    // Pause, front and quiet are taken together before anything here suspends; the fingerprint is
    // read only through the reader handed to the check.
    const auto paused = control.pauseReason();
    const bool front = isFrontApp(ctx, app.pid);
    const bool quiet = core::QuietGate::isQuiet(control.lastUserAction, ctx.scheduler().now());
    std::optional<core::TargetFingerprint> current;
    FingerprintNow reader;
    // Wraps `now` to keep a copy of what the check read, which the log line below needs. The
    // lambda holds `current` and `now` by reference, which works because the check is awaited
    // within this frame. An empty `now` leaves the reader empty too.
    if (now)
        reader = [&]() -> boost::asio::awaitable<std::optional<core::TargetFingerprint>> {
            current = co_await now();
            co_return current;
        };
    auto abort = co_await stepAbortCheck(paused, effect, front, quiet, signedPrint, reader);
    if (!abort) co_return std::nullopt;
    const std::string name = app.localizedName.value_or("?");
    // Two kinds of abort are logged here; any other is only returned as text. For a changed target
    // the log gets the role and the names of the differing fields, not the title or context.
    if (abort->kind == core::StepAbort::Kind::humanWorking)
        core::helperLog("ziel", name + ": Mensch arbeitet in der Ziel-App — Schritt mit Wirkung "
                                       "nicht ausgeführt");
    else if (abort->kind == core::StepAbort::Kind::targetChanged && signedPrint)
        core::helperLog("ziel", name + ": Ziel hat sich seit der Freigabe geändert (" +
                                    signedPrint->role + ", " +
                                    differingFields(*signedPrint, current) + ")");
    co_return abort->text();
}

boost::asio::awaitable<std::optional<ToolResult>> contentFirst(Tools &tools,
                                                               const platform::RunningApp &app,
                                                               const CallArgs &call,
                                                               const VisibleAction &action) {
    Context &ctx = tools.context();
    auto *ax = ctx.desktop().ax;
    const bool session = call.shows("session");
    // The cheap conditions come first, so the awaited content read below happens only when a
    // visible session could be offered and the app has a bundle ID.
    if (!session || !ax || !ax->isTrusted(false) || !app.bundleId || app.bundleId->empty())
        co_return std::nullopt;
    const auto state = co_await contentState(ctx, app, false, true);
    if (!core::PointerRoute::contentFirst(session, state)) co_return std::nullopt;
    co_return co_await noContentResult(tools, app, call, action, true);
}

StepEpilogue::StepEpilogue(Context &ctx, platform::RunningApp target, std::string agent)
    : ctx_(ctx), target_(std::move(target)), started_(ctx.scheduler().now()),
      agent_(std::move(agent)) {
    // Without a workspace service `previous_` stays empty and `target_` stays as passed in; the
    // destructor then starts no watch.
    if (auto *ws = ctx.desktop().workspace) {
        previous_ = ws->frontmostApplication();
        // As the target is right before the step: the watch hides it again if it was hidden.
        if (auto now = ws->application(target_.pid)) target_ = *now;
    }
}

StepEpilogue::~StepEpilogue() {
    // Watched only when another app was in front at the start. If the target itself was in front,
    // both pids are equal and there is nothing to guard, but the lease below is still renewed.
    if (previous_ && previous_->pid != target_.pid)
        ctx_.foregroundWatch().watch(target_, previous_, started_, watchSeconds);
    ctx_.control().acted(agent_, target_);
}

} // namespace tarn::helper
