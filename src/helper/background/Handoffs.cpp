/*
 * Bundles what the steps of one background call share, and asks the optional hand-overs so that
 * callers need not test whether one was filled in.
 */
#include "helper/background/Handoffs.h"

#include "helper/spine/Tools.h"

namespace tarn::helper {

// Holds `tools`, `args` and `handoffs` by reference, so the caller's objects must outlive this
// one; only the parsed CallArgs is its own.
BgCall::BgCall(Tools &tools, const Args &args, const BgHandoffs &handoffs)
    : tools(tools), ctx(tools.context()), args(args), call(CallArgs::of(args)),
      handoffs(handoffs) {}

boost::asio::awaitable<std::optional<ToolResult>> askOffer(const BgHandoffs::Offer &offer,
                                                           Tools &tools,
                                                           const platform::RunningApp &app,
                                                           const CallArgs &call,
                                                           const VisibleAction &action) {
    // Calling an empty std::function throws, so this test must stay ahead of the call.
    if (!offer) co_return std::nullopt;
    co_return co_await offer(tools, app, call, action);
}

boost::asio::awaitable<std::optional<ToolResult>>
askNoContent(const BgHandoffs::NoContent &answer, Tools &tools, const platform::RunningApp &app,
             const CallArgs &call, const VisibleAction &action, bool offerRelaunch) {
    if (!answer) co_return std::nullopt;
    co_return co_await answer(tools, app, call, action, offerRelaunch);
}

} // namespace tarn::helper
