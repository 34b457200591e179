/*
 * Decides what to do about an app that shows no content to accessibility, and words the outcome as
 * an approval card, an error or a hint. emptyDecision and relaunchDecision both read the focused
 * window on a worker first and then share decideEmpty. relaunchDecision goes on to test a silent
 * relaunch against use, bundle check and restart budget. relaunchCard files the bundle the user is
 * asked about under the card's nonce, and takeCardBundle hands it out once. decidedContentHint
 * turns a decision into text and reaches other code through the advisor installed at the end.
 */
#include "helper/relaunch/Decision.h"

#include "core/Digest.h"
#include "core/Log.h"
#include "core/SpaceCard.h"
#include "helper/operate/AppLink.h"
#include "helper/operate/Approvals.h"
#include "helper/reading/OffSpace.h"
#include "helper/relaunch/AppFacts.h"
#include "helper/relaunch/ContentState.h"
#include "helper/relaunch/ProcessState.h"
#include "helper/spine/Apps.h"
#include "helper/spine/EmptyContentHint.h"
#include "helper/spine/Texts.h"
#include "helper/spine/Tools.h"

namespace tarn::helper {

namespace asio = boost::asio;
using core::ContentState;
using core::InUse;
using core::RelaunchDecision;
using Kind = core::RelaunchDecision::Kind;

namespace {

std::string_view kindName(Kind k) {
    switch (k) {
    case Kind::askRelaunch: return "askRelaunch";
    case Kind::none: return "none";
    case Kind::relaunchSilently: return "relaunchSilently";
    case Kind::offerVisible: return "offerVisible";
    case Kind::askSpace: return "askSpace";
    case Kind::refuse: return "refuse";
    }
    // Reached just for a value outside the enumerators; leaving out a default lets the compiler
    // point at a new kind that lacks a name.
    return "?";
}

const char quote = '"';

// Whether the app's focused window shows Tarnd, read on the workers of the steps' app messages:
// a hung app holds one of them for its messaging time-out, never the main loop. Made outside
// the coroutine: a lambda made inside a co_await expression is destroyed twice by this compiler.
asio::awaitable<bool> tarnShownOffMain(Context &ctx, const platform::RunningApp &app) {
    return appMessages(ctx,
                       [app](const AppLink &link) { return showsTarn(link.reader(), app); });
}

// The decision for an app that shows no content, with the app's window already read.
asio::awaitable<std::optional<Decided>> decideEmpty(Context &ctx, platform::RunningApp app,
                                                    CallArgs call, bool anyList, bool openApp,
                                                    bool fresh, bool tarnShown) {
    core::AppFacts facts = appFacts(ctx, app, call, tarnShown);
    if (facts.blocked) co_return Decided{RelaunchDecision::refuse(), facts};
    // `anyList` sets aside the call's app list, but not the block, which has already been
    // answered.
    if (anyList) facts.inAppList = true;
    // An empty answer means that the question does not arise for this app; a Decided holding none
    // or refuse is a verdict. relaunchDecision turns the empty answer into none.
    if (!facts.inAppList) co_return std::nullopt;
    auto *ax = ctx.desktop().ax;
    // Without the accessibility permission an empty tree would say nothing about the app itself.
    if (facts.explicitOnly || facts.browser || !ax || !ax->isTrusted(false))
        co_return std::nullopt;

    const bool session = call.shows("session");
    ContentState state = co_await contentState(ctx, app, fresh, session);
    // An app without a window is pursued just when the call shows "session", because only then did
    // the probe look at other Spaces. Otherwise the window might simply be on one of them.
    if (!(state == ContentState::empty || (state == ContentState::noWindow && session)))
        co_return std::nullopt;
    // The probe may just have learnt that the bundle refuses the switches.
    facts.rememberedUnsupported = ctx.store<UnsupportedBundles>().ids.count(facts.bundleId) > 0;

    std::optional<bool> onlyElsewhere;
    if (session) onlyElsewhere = OffSpace::onlyElsewhere(ctx.desktop(), app.pid);
    // The windows are asked once, off the main loop, and only when an answer hangs on them.
    bool minimized = false;
    // Example: a visible app with state empty whose windows are all elsewhere is asked; if they
    // are not all elsewhere, or the app is hidden, it is not, and `minimized` stays false.
    if (state == ContentState::noWindow ||
        (onlyElsewhere == std::optional<bool>(true) && !app.hidden))
        minimized = co_await allMinimizedOffMain(ctx, app.pid);
    std::optional<core::NoWindowKind> kind;
    if (state == ContentState::noWindow) kind = noWindowKind(ctx, app, onlyElsewhere, minimized);
    const bool otherSpace =
        session && core::SpaceCard::isElsewhere(onlyElsewhere, app.hidden, minimized);
    // Without a process service the switch counts as present, so its absence is not claimed
    // unread.
    const bool hasSwitch =
        ctx.desktop().processes ? ProcessState::hasSwitch(*ctx.desktop().processes, app.pid) : true;

    // Use and budget are passed as if nothing stood in the way. A relaunchSilently from here
    // therefore means that a relaunch would help, not that it may happen now; relaunchDecision
    // asks again with the real values.
    RelaunchDecision d = core::RelaunchPolicy::decide(facts, state, hasSwitch, InUse::free, true,
                                                      kind, openApp, otherSpace);
    // Asking about another Space makes sense only if the windows were found to be there.
    if (d.kind == Kind::askSpace && !otherSpace) d = RelaunchDecision::none();
    if (kind)
        core::helperLog("neustart",
                        nameInText(app, {.bundleId = true, .fallback = facts.bundleId}) +
                            ": kein Fenster (" + std::string(core::name(*kind)) + ") → " +
                            std::string(kindName(d.kind)));
    co_return Decided{d, facts};
}

} // namespace

// The cheaper question, without the checks of use, bundle and budget: enough for a hint, not for
// acting on relaunchSilently.
asio::awaitable<std::optional<Decided>> emptyDecision(Context &ctx, platform::RunningApp app,
                                                      CallArgs call, bool anyList, bool openApp,
                                                      bool fresh) {
    const bool tarnShown = co_await tarnShownOffMain(ctx, app);
    co_return co_await decideEmpty(ctx, std::move(app), std::move(call), anyList, openApp, fresh,
                                   tarnShown);
}

asio::awaitable<Decided> relaunchDecision(Context &ctx, platform::RunningApp app, CallArgs call) {
    // The app's window is read once, off the main loop, for the decision and its fallback.
    const bool tarnShown = co_await tarnShownOffMain(ctx, app);
    auto decided = co_await decideEmpty(ctx, app, call, false, true, false, tarnShown);
    // The caller gets the facts even when no decision was due; handing over `tarnShown` spares the
    // app a second message.
    if (!decided) co_return Decided{RelaunchDecision::none(), appFacts(ctx, app, call, tarnShown)};
    // The other kinds do not restart the app unasked, so they need no further checks.
    if (decided->decision.kind != Kind::relaunchSilently) co_return *decided;

    const core::AppFacts &facts = decided->facts;
    // Called after the bundle check has been awaited, so budget and clock are read at that later
    // moment. The budget is kept per bundle and run; calls without a run share the empty one.
    auto again = [&](InUse verdict) {
        bool budget = ctx.store<RestartBudgetStore>().budget.allows(
            facts.bundleId, call.run.value_or(""), ctx.scheduler().now());
        return core::RelaunchPolicy::decide(facts, ContentState::empty, false, verdict, budget,
                                            std::nullopt, false, false);
    };
    InUse verdict = inUse(ctx, app);
    // The bundle is checked on the card's road too: the card then names the reason that holds.
    if (!co_await verifiedBundle(ctx, app, call)) verdict = InUse::unverified;
    co_return Decided{again(verdict), facts};
}

// Moves the entry out and erases it, so a second call with the same nonce gets nothing, just like
// an unknown nonce.
std::optional<RelaunchCardBundles::Entry> takeCardBundle(Context &ctx, const std::string &nonce) {
    auto &byNonce = ctx.store<RelaunchCardBundles>().byNonce;
    auto it = byNonce.find(nonce);
    if (it == byNonce.end()) return std::nullopt;
    RelaunchCardBundles::Entry entry = std::move(it->second);
    byNonce.erase(it);
    return entry;
}

// Pid and launch date tie the signature to one process: for pid 412 it contains "|412|" followed
// by the launch time, and a later start of the app has its own. The first field keeps the waiting
// form apart from the plain one.
std::string relaunchSignature(const platform::RunningApp &app, bool waiting) {
    return std::string(waiting ? "relaunch-wait" : "relaunch") + "|" +
           core::signatureField(app.bundleId.value_or("")) + "|" + std::to_string(app.pid) + "|" +
           launchText(app.launchDate);
}

// The answer for a caller that cannot show relaunch cards: the user may quit the app, after which
// open_app starts it with accessibility on.
ToolResult relaunchUnavailable(const platform::RunningApp &app) {
    std::string name = nameInText(app, {.bundleId = true});
    return ToolResult::error(name +
                             " zeigt Tarnd seinen Inhalt erst nach einem Neustart mit "
                             "Bedienungshilfen — den macht Tarnd erst mit einer neueren "
                             "Tarnd-Version. Dein Mensch kann " +
                             name + " selbst beenden; danach startet open_app sie mit "
                                    "Bedienungshilfen.");
}

// Returns a card in place of the relaunch; nothing is restarted here. The bundle is read before
// the card is made and filed afterwards, since the nonce comes with the card.
ToolResult relaunchCard(Tools &tools, const platform::RunningApp &app, const CallArgs &call,
                        InUse verdict) {
    if (!call.shows("relaunch")) return relaunchUnavailable(app);
    std::string name = nameInText(app, {.bundleId = true, .fallback = ""});
    std::string why = core::reason(verdict, name);
    core::helperLog("neustart", name + ": " + why + " — Karte statt stillem Neustart");
    // What the user agrees to is this bundle as it is now, kept with this card alone.
    Context &ctx = tools.context();
    RelaunchCardBundles::Entry entry;
    // Records whether the bundle check had failed, so that whoever takes the entry later can tell
    // the two cases apart.
    entry.verified = verdict != InUse::unverified;
    if (app.bundlePath) {
        auto *items = ctx.desktop().items;
        // Links are resolved first, so the path kept and the identity read from it describe the
        // same bundle. Without a code-signing service the identity stays unset.
        entry.path = items ? items->resolvingSymlinks(*app.bundlePath) : *app.bundlePath;
        if (auto *cs = ctx.desktop().codeSigning)
            entry.identity = ProcessState::diskCode(*cs, entry.path);
    }
    ToolResult card =
        kindApproval(tools, call, "relaunch", app.bundleId.value_or(""),
                     relaunchSignature(app, false), name + " neu starten?",
                     why + " — deshalb fragt Tarnd, statt " + name + " still neu zu starten.");
    // Entries of cards no longer pending (used, expired or pushed out) go: the store stays
    // within the pending cards' bound.
    auto &byNonce = ctx.store<RelaunchCardBundles>().byNonce;
    // Must follow the making of the card, which can push out an older one, and precede the
    // insertion below. Entries whose nonce is still among the approvals stay.
    std::erase_if(byNonce, [&](const auto &e) { return !tools.approvals.contains(e.first); });
    // Relies on kindApproval having returned an approval that carries a nonce.
    byNonce[card.approval->at("nonce")] = std::move(entry);
    return card;
}

std::string relaunchHint(const std::string &name) {
    return name +
           " zeigt Tarnd seinen Inhalt erst nach einem Neustart mit Bedienungshilfen — ruf "
           "open_app {app: " +
           quote + name + quote + "} auf. Benutzt dein Mensch " + name +
           " gerade nicht, startet Tarnd sie still im Hintergrund neu; sonst fragt eine Karte.";
}

std::string visibleRequestHint(const std::string &name) {
    return name +
           " zeigt Tarnd keinen Inhalt über die Bedienungshilfen — sichtbar bedienen "
           "anfragen: screenshot {app: " +
           quote + name + quote +
           "}, dann click oder scroll mit x, y und app (type/key mit app). Tarnd fragt "
           "deinen Menschen per Karte, ob es " +
           name + " sichtbar bedienen darf (Maus und Fokus kurz bei Tarnd, ohne Schutzregeln).";
}

// A caller that does not show "visible" could not follow the request steps, so it is told that the
// app cannot be operated here.
std::string visibleHint(const std::string &name, const CallArgs &call) {
    if (call.shows("visible")) return visibleRequestHint(name);
    return name +
           " zeigt Tarnd keinen Inhalt über die Bedienungshilfen. Sichtbar bedienen geht erst "
           "mit einer neueren Tarnd-Version — hier kann Tarnd " +
           name + " nicht bedienen.";
}

asio::awaitable<std::optional<std::string>>
decidedContentHint(Context &ctx, platform::RunningApp app, CallArgs call) {
    // The app list is set aside, so an app outside it can get a hint as well. A cached content
    // state will do, as this only yields text.
    auto decided = co_await emptyDecision(ctx, app, call, true, false, false);
    if (!decided) co_return std::nullopt;
    std::string name = nameInText(app, {.fallback = decided->facts.bundleId});
    switch (decided->decision.kind) {
    case Kind::none:
    // A refused app yields no hint either, so the caller cannot tell it from one that needs
    // nothing.
    case Kind::refuse: co_return std::nullopt;
    // Both kinds share one text because use and budget were not checked on this road; the wording
    // leaves open whether a silent restart or a card follows.
    case Kind::askRelaunch:
    case Kind::relaunchSilently:
        co_return relaunchHint(name);
    case Kind::offerVisible:
        co_return visibleHint(name, call);
    case Kind::askSpace: co_return core::SpaceCard::hint(name);
    }
    co_return std::nullopt;
}

namespace {
// Lets code that knows just the EmptyContentAdvisor interface obtain these hints. Both arguments
// are taken by value, so they stay valid while the coroutine is suspended.
class RelaunchHint final : public EmptyContentAdvisor {
public:
    explicit RelaunchHint(Context &ctx) : ctx_(ctx) {}
    asio::awaitable<std::optional<std::string>> hint(platform::RunningApp app,
                                                     CallArgs call) override {
        co_return co_await decidedContentHint(ctx_, std::move(app), std::move(call));
    }

private:
    Context &ctx_;
};
} // namespace

void installEmptyContentHint(Context &ctx) {
    // The context takes ownership of the advisor, which refers back to that same context.
    ctx.install(std::make_unique<RelaunchHint>(ctx));
}

} // namespace tarn::helper
