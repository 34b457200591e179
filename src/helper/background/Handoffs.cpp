#include "helper/background/Handoffs.h"

namespace tarn::helper {

boost::asio::awaitable<std::optional<ToolResult>> askOffer(const BgHandoffs::Offer &offer,
                                                           Tools &tools,
                                                           const platform::RunningApp &app,
                                                           const CallArgs &call,
                                                           const VisibleAction &action) {
    if (!offer) co_return std::nullopt;
    co_return co_await offer(tools, app, call, action);
}

boost::asio::awaitable<std::optional<ToolResult>>
askNoContent(const BgHandoffs::NoContent &answer, Tools &tools, const platform::RunningApp &app,
             const CallArgs &call, const VisibleAction &action, bool offerRelaunch) {
    if (!answer) co_return std::nullopt;
    co_return co_await answer(tools, app, call, action, offerRelaunch);
}

std::int32_t frontPid(Context &ctx) {
    auto *ws = ctx.desktop().workspace;
    if (!ws) return 0;
    const auto front = ws->frontmostApplication();
    return front ? front->pid : 0;
}

} // namespace tarn::helper
