#include "helper/spine/AppMessagePool.h"

namespace tarn::helper {

namespace {
// Enough for every agent's step to wait on a hung app at once, as agents are few.
constexpr unsigned kAppMessageWorkers = 8;
} // namespace

boost::asio::thread_pool &appMessagePool(Context &ctx) {
    return ctx.scheduler().privatePool("tarn.helper.app-messages", kAppMessageWorkers);
}

} // namespace tarn::helper
