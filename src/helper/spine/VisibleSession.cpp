/*
 * Supplies the default observeCall(), a coroutine that finishes without waiting or reading its
 * arguments.
 */
#include "helper/spine/VisibleSession.h"

namespace tarn::helper {

boost::asio::awaitable<void> VisibleSessions::observeCall(std::optional<std::int32_t>, std::string,
                                                          bool) {
    co_return;
}

} // namespace tarn::helper
