/*
 * Decides how a background tool goes on when an app shows accessibility no content, and carries
 * out the step once the user has agreed. The first call goes through noContentResult, which takes
 * the relaunch decision and turns it into no answer, an error text, the Space card or the visible
 * card. The repeated call goes through visibleConfirmedStep, which rebuilds the signatures from
 * its own arguments and runs the step only when a confirmed card matches. The signature is the
 * link between the two calls, so a change to its format must reach both sides.
 */
#include "helper/visible/VisibleCard.h"

#include "core/ApprovalRules.h"
#include "core/Digest.h"
#include "core/InputRules.h"
#include "core/SpaceCard.h"
#include "helper/operate/Approvals.h"
#include "helper/relaunch/Decision.h"
#include "helper/relaunch/SpaceCards.h"
#include "helper/spine/Apps.h"
#include "helper/spine/Texts.h"
#include "helper/spine/Tools.h"
#include "helper/visible/InputPath.h"
#include "helper/visible/VisibleRefusals.h"

#include <vector>

namespace tarn::helper {

namespace {

using Kind = core::RelaunchDecision::Kind;

// An empty bundle id counts as none; both coroutines below then give no answer of their own.
std::optional<std::string> bundleOf(const platform::RunningApp &app) {
    if (!app.bundleId || app.bundleId->empty()) return std::nullopt;
    return app.bundleId;
}

// A missing key and a value that is not a string both give nothing, so an odd Info.plist does not
// throw here.
std::optional<std::string> infoString(const nlohmann::json &info, const char *key) {
    auto it = info.find(key);
    if (it == info.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Only an app whose bundle can be read and shows no sign of messaging is surely no messenger.
bool surelyNotMessaging(Tools &tools, const platform::RunningApp &app) {
    std::optional<platform::BundleFacts> bundle;
    if (auto *ws = tools.context().desktop().workspace; ws && app.bundlePath)
        bundle = ws->bundle(*app.bundlePath);
    std::vector<std::string> names;
    if (app.localizedName) names.push_back(*app.localizedName);
    if (auto stem = bundleFileStem(app.bundlePath)) names.push_back(*stem);
    std::optional<std::string> category;
    if (bundle) {
        if (auto executable = infoString(bundle->info, "CFBundleExecutable"))
            names.push_back(*executable);
        category = infoString(bundle->info, "LSApplicationCategoryType");
    }
    // The last argument tells the rule whether the bundle was read at all; without it, an
    // unreadable bundle would look like one that merely names no category.
    return core::InputRules::surelyNotMessaging(app.bundleId, names, category, bundle.has_value());
}

// The Space card a visible session step asks carries the step behind "visible|".
std::string visibleSpaceSignature(const std::string &bundle, const platform::RunningApp &app,
                                  const VisibleAction &action) {
    return core::SpaceCard::signature(bundle, app.pid,
                                      core::SpaceCard::visibleStep(action.signature()));
}

} // namespace

// The pid is part of it, so a card agreed to for pid 412 no longer fits once the app has restarted
// as pid 530.
std::string visibleSignature(const platform::RunningApp &app, const VisibleAction &action) {
    return "visible|" + core::signatureField(app.bundleId.value_or("")) + "|" +
           std::to_string(app.pid) + "|" + action.signature();
}

// The noMessaging mark is set only when surelyNotMessaging says yes; in doubt it is left out
// altogether.
ToolResult visibleApproval(Tools &tools, const platform::RunningApp &app, const CallArgs &call,
                           const VisibleAction &action) {
    const std::string name = nameInText(app, {.bundleId = true});
    std::map<std::string, std::string> extra;
    if (surelyNotMessaging(tools, app)) extra["noMessaging"] = "1";
    return kindApproval(
        tools, call, std::string(core::CardKind::visible), app.bundleId.value_or(""),
        visibleSignature(app, action),
        name + " sichtbar bedienen — Tarnd übernimmt dabei kurz Maus und Fokus",
        name + " zeigt Tarnd keinen Inhalt über die Bedienungshilfen. Erster Schritt: " +
            action.detail() + ".",
        extra);
}

// The app, call and action are taken by value because they must survive the suspensions; tools is
// a reference and has to outlive the coroutine.
boost::asio::awaitable<std::optional<ToolResult>>
visibleConfirmedStep(Tools &tools, platform::RunningApp app, CallArgs call, VisibleAction action,
                     VisibleStepFrames frames) {
    if (!call.confirmed) co_return std::nullopt;
    const auto bundle = bundleOf(app);
    if (!bundle) co_return std::nullopt;
    const bool visibleConfirmed = confirmedApproval(tools, call, visibleSignature(app, action));
    // The visible card is enough on its own, while the Space card counts only when the call shows
    // "session".
    if (!visibleConfirmed &&
        !(call.shows("session") &&
          confirmedApproval(tools, call, visibleSpaceSignature(*bundle, app, action))))
        co_return std::nullopt;
    // With the grant every background call answers visible: this makes sure it is one.
    if (inputPath(tools.context(), app, call, true) != core::InputPath::visible)
        co_return std::nullopt;
    // !visibleConfirmed is true just when the Space card let the call through, which is what the
    // session frame expects as spaceConfirmed.
    if (call.shows("session"))
        co_return co_await frames.session(app, call, action, !visibleConfirmed);
    co_return co_await frames.brief(app, call, action);
}

boost::asio::awaitable<std::optional<ToolResult>> noContentResult(Tools &tools,
                                                                  platform::RunningApp app,
                                                                  CallArgs call,
                                                                  VisibleAction action,
                                                                  bool offerRelaunch) {
    const auto bundle = bundleOf(app);
    if (!bundle) co_return std::nullopt;
    Context &ctx = tools.context();
    const bool session = call.shows("session");

    bool spaceConfirmed = false;
    // With a confirmed Space card the call first waits for the app on this Space, and a problem
    // there ends it before a decision is taken. The flag then goes into emptyDecision and rules
    // out a second Space card below.
    if (session && confirmedApproval(tools, call, visibleSpaceSignature(*bundle, app, action))) {
        if (auto problem = co_await waitOnThisSpace(ctx, app))
            co_return ToolResult::error(*problem);
        spaceConfirmed = true;
    }

    const auto decided = co_await emptyDecision(ctx, app, call, false, false, spaceConfirmed);
    if (!decided) co_return std::nullopt;
    const std::string name = nameInText(app, {.fallback = decided->facts.bundleId});

    switch (decided->decision.kind) {
    case Kind::none:
        co_return std::nullopt;
    case Kind::offerVisible:
        // The refusal is asked before the card, so that the user is not asked to agree to a step
        // that is refused anyway, such as a drag outside a session.
        if (auto refused = co_await visibleActionRefusal(ctx, action, app, session))
            co_return ToolResult::error(*refused);
        if (call.shows("visible")) co_return visibleApproval(tools, app, call, action);
        // Without the "visible" card the hint is the notice that it needs a newer version.
        if (offerRelaunch) co_return ToolResult::error(visibleHint(name, call));
        co_return std::nullopt;
    case Kind::askSpace:
        if (!spaceConfirmed && core::SpaceCard::mayAsk(call.shows("space"), call.confirmed, false))
            co_return spaceCard(tools, app, call, action.signature());
        co_return ToolResult::error(core::SpaceCard::hint(name));
    case Kind::refuse:
        co_return ToolResult::error(name + " ist für Agenten gesperrt.");
    // Both relaunch kinds end in the same hint: nothing is relaunched from here, even for
    // relaunchSilently.
    case Kind::askRelaunch:
    case Kind::relaunchSilently:
        if (!offerRelaunch) co_return std::nullopt;
        co_return ToolResult::error(relaunchHint(name));
    }
    co_return std::nullopt;
}

} // namespace tarn::helper
