#include "helper/background/AppMessages.h"

#include "helper/operate/Gate.h"
#include "helper/spine/Apps.h"
#include "helper/spine/Control.h"

namespace tarn::helper {

namespace {
// Enough for every agent's step to wait on a hung app at once, as agents are few.
constexpr unsigned kSegmentWorkers = 8;
} // namespace

AppLink AppLink::of(Context &ctx) {
    return {ctx.desktop(), ctx.desktop().ax, ctx.desktop().windows, &ctx.control()};
}

std::optional<std::string> AppLink::pauseReason() const {
    return control ? control->pauseReason() : std::nullopt;
}

boost::asio::thread_pool &appMessagePool(Context &ctx) {
    return ctx.scheduler().privatePool("tarn.helper.app-messages", kSegmentWorkers);
}

boost::asio::awaitable<std::optional<ToolResult>>
gateOffMain(Context &ctx, const platform::RunningApp &app, const Args &args) {
    auto look = [app](const AppLink &) { return showsTarn(app); };
    const bool tarn = co_await appMessages(ctx, std::move(look));
    co_return gateWith(app, args, tarn);
}

boost::asio::awaitable<void> enableTreeOffMain(Context &ctx, const platform::RunningApp &app) {
    if (!AX::needsTree(app) || !ctx.desktop().ax) co_return;
    auto send = [pid = app.pid](const AppLink &link) { return AX::switchTree(*link.ax, pid); };
    if (co_await appMessages(ctx, std::move(send))) AX::treeEnabled(app);
}

} // namespace tarn::helper
