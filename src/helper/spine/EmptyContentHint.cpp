#include "helper/spine/EmptyContentHint.h"

namespace tarn::helper {

boost::asio::awaitable<std::optional<std::string>> EmptyContentAdvisor::hint(platform::RunningApp,
                                                                             Args) {
    co_return std::nullopt;
}

} // namespace tarn::helper
