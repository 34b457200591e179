/*
 * Decides whether an agent may operate an app and puts a refusal into words. One private check
 * runs its rules in a fixed order and stops at the first that refuses. The public functions only
 * differ in what they make of its outcome: bare text, or an error result that can also carry a
 * request for the user to permit the app.
 */
#include "helper/operate/Gate.h"

#include "core/AppGate.h"
#include "helper/operate/Approvals.h"
#include "helper/spine/Apps.h"
#include "helper/spine/Texts.h"

namespace tarn::helper {

namespace {
struct Refusal {
    std::string text;
    // Refused by the agent's app list only: the user may add the app.
    bool listed = false;
};

std::string shownAppName(const platform::RunningApp &app) {
    return nameInText(app, {.fallback = "Diese App"});
}

std::optional<Refusal> refusal(Context &ctx, const std::optional<platform::RunningApp> &app,
                               const CallArgs &call, std::optional<bool> tarnShown = std::nullopt) {
    if (!app) return Refusal{"Keine App im Vordergrund."};
    const std::vector<std::string> names = appNames(*app);
    if (isBlocked(ctx, *app, names))
        return Refusal{shownAppName(*app) + " ist für Agenten gesperrt."};
    // A value handed in is used as it stands, false included; only an absent one has showsTarn ask
    // here.
    if (tarnShown ? *tarnShown : showsTarn(AXWith::of(ctx), *app))
        return Refusal{"Das Fenster zeigt Tarnd — Tarnd selbst bedient kein Agent."};
    // The explicit-only test goes in as a callable, which leaves it to verdict whether to run it.
    const auto verdict = core::AppGate::verdict(names, call.allowedApps(),
                                                [&] { return isExplicitOnly(ctx, *app); });
    // Only this refusal is marked listed, because none of the checks above looks at the agent's
    // list.
    if (auto text = core::AppGate::refusal(verdict, shownAppName(*app)))
        return Refusal{std::move(*text), true};
    return std::nullopt;
}
} // namespace

std::optional<std::string> allowedAppWith(Context &ctx,
                                          const std::optional<platform::RunningApp> &app,
                                          const CallArgs &call, bool tarnShown) {
    if (auto r = refusal(ctx, app, call, tarnShown)) return std::move(r->text);
    return std::nullopt;
}

std::optional<ToolResult> gate(Context &ctx, const std::optional<platform::RunningApp> &app,
                               const CallArgs &call) {
    return gateWith(ctx, app, call, std::nullopt);
}

std::optional<ToolResult> gateWith(Context &ctx, const std::optional<platform::RunningApp> &app,
                                   const CallArgs &call, std::optional<bool> tarnShown) {
    auto r = refusal(ctx, app, call, tarnShown);
    if (!r) return std::nullopt;
    ToolResult result = ToolResult::error(r->text);
    // A listed refusal implies that app holds a value, as a missing app is refused first and
    // unlisted; the dereference relies on that.
    if (r->listed) {
        result.request = appRequest(nameInText(*app, {.bundleId = true, .fallback = "App"}));
    }
    return result;
}

} // namespace tarn::helper
