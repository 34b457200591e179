/*
 * Supplies the default hint: a coroutine that finishes at once without any text.
 */
#include "helper/spine/EmptyContentHint.h"

namespace tarn::helper {

boost::asio::awaitable<std::optional<std::string>> EmptyContentAdvisor::hint(platform::RunningApp,
                                                                             CallArgs) {
    co_return std::nullopt;
}

} // namespace tarn::helper
