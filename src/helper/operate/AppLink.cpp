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
