#include "helper/spine/EmptyContentHint.h"

#include "helper/spine/Context.h"

namespace tarn::helper {

boost::asio::awaitable<std::optional<std::string>> EmptyContentAdvisor::hint(platform::RunningApp,
                                                                             Args) {
    co_return std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> emptyContentHint(const platform::RunningApp &app,
                                                                    const Args &args) {
    co_return co_await Context::current().emptyContent().hint(app, args);
}

} // namespace tarn::helper
