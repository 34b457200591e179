#include "helper/spine/VisibleSession.h"

#include "helper/spine/Context.h"

namespace tarn::helper {

VisibleSessions &VisibleSessions::shared() {
    return Context::current().visibleSessions();
}

boost::asio::awaitable<void> VisibleSessions::observeCall(std::optional<std::int32_t>, std::string,
                                                          bool) {
    co_return;
}

} // namespace tarn::helper
