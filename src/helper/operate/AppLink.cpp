#include "helper/operate/AppLink.h"

#include "helper/operate/Gate.h"
#include "helper/spine/Apps.h"
#include "helper/spine/Control.h"

namespace tarn::helper {

namespace {
boost::asio::awaitable<bool> tarnShownBy(Context &ctx, const platform::RunningApp &app) {
    return appMessages(ctx, [app](const AppLink &link) { return showsTarn(link.reader(), app); });
}
} // namespace

AppLink AppLink::of(Context &ctx) {
    return {ctx.desktop(), ctx.desktop().ax, ctx.desktop().windows, &ctx.control()};
}

std::optional<std::string> AppLink::pauseReason() const {
    return control ? control->pauseReason() : std::nullopt;
}

SentMessage sendWith(const AppLink &link, platform::Element el, double timeout,
                     const AttrWrite *write) {
    SentMessage out;
    out.paused = link.pauseReason();
    if (out.paused) return out;
    if (!link.ax) {
        out.code = platform::axerr::Failure;
        return out;
    }
    link.ax->setMessagingTimeout(el, timeout);
    if (!write)
        out.code = link.ax->performAction(el, platform::axaction::Press);
    else if (write->guard)
        out.code = link.ax->setAttributeIf(el, write->attr, write->value, *write->guard);
    else
        out.code = link.ax->setAttribute(el, write->attr, write->value);
    return out;
}

ActCheck ActCheck::now(Context &ctx, const platform::RunningApp &app) {
    return {app.pid, app.localizedName.value_or("der App"), ctx.scheduler().now(),
            !isFrontApp(ctx.desktop().workspace, app.pid)};
}

std::string actStopText(ActStop stop, const std::string &appName) {
    if (stop == ActStop::focusMoved)
        return "Der Fokus in " + appName +
               " hat sich bewegt, während Tarnd das Feld vorbereitete — nichts eingegeben. Mit "
               "locate oder screenshot nachsehen.";
    return "Dein Mensch arbeitet gerade selbst in " + appName +
           " — Tarnd hat nichts eingegeben, damit sich nichts vermischt.";
}

namespace {
bool userActed(const AppLink &link, const ActCheck &check) {
    if (check.behind && isFrontApp(link.services.workspace, check.pid)) return true;
    if (!link.services.events) return false;
    const auto input = link.services.events->userInputTo(check.pid);
    return (check.focusMovesOnly ? input.focusMove() : input.any()) > check.since;
}
} // namespace

SentMessage actCheck(const AppLink &link, const ActCheck &check) {
    SentMessage out;
    out.paused = link.pauseReason();
    if (!out.paused && userActed(link, check)) out.stop = ActStop::userActs;
    return out;
}

SentMessage sendAct(const AppLink &link, const ActCheck &check, platform::Element el,
                    double timeout, const AttrWrite *write) {
    SentMessage out = actCheck(link, check);
    if (out.stopped()) return out;
    if (!write) return sendWith(link, el, timeout, nullptr);
    AttrWrite guarded = *write;
    if (!guarded.guard) guarded.guard = platform::WriteGuard{.behind = false, .judgesFocus = false};
    guarded.guard->behind = guarded.guard->behind || check.behind;
    guarded.guard->quietSince = check.since;
    guarded.guard->focusMovesOnly = check.focusMovesOnly;
    out = sendWith(link, el, timeout, &guarded);
    if (out.code == platform::GuardNotMet) {
        // Asked afresh which of the guard's conditions failed: the user's act, else the focus.
        out.stop = userActed(link, check) ? ActStop::userActs : ActStop::focusMoved;
        out.code = 0;
    }
    return out;
}

SentMessage postAct(const AppLink &link, const ActCheck &check,
                    const std::vector<platform::Event> &events) {
    SentMessage out = actCheck(link, check);
    if (out.stopped()) return out;
    if (!link.services.events) {
        out.code = platform::axerr::Failure;
        return out;
    }
    for (const auto &e : events)
        link.services.events->postToPid(check.pid, e);
    return out;
}

boost::asio::awaitable<SentMessage> actOffMain(Context &ctx, ActCheck check, platform::Element el,
                                               double timeout, std::optional<AttrWrite> write) {
    return appMessages(ctx, [check = std::move(check), el, timeout,
                             write = std::move(write)](const AppLink &link) {
        return sendAct(link, check, el, timeout, write ? &*write : nullptr);
    });
}

boost::asio::awaitable<SentMessage> sendOffMain(Context &ctx, platform::Element el, double timeout,
                                                std::optional<AttrWrite> write) {
    return appMessages(ctx, [el, timeout, write = std::move(write)](const AppLink &link) {
        return sendWith(link, el, timeout, write ? &*write : nullptr);
    });
}

boost::asio::awaitable<std::optional<ToolResult>>
gateOffMain(Context &ctx, const std::optional<platform::RunningApp> &app, const CallArgs &call) {
    if (!app || isBlocked(ctx, *app)) co_return gate(ctx, app, call);
    const bool tarn = co_await tarnShownBy(ctx, *app);
    co_return gateWith(ctx, app, call, tarn);
}

} // namespace tarn::helper
