#include "helper/spine/VisibleSession.h"

namespace tarn::helper {

namespace {
std::unique_ptr<VisibleSessions> &slot() {
    static std::unique_ptr<VisibleSessions> v = std::make_unique<VisibleSessions>();
    return v;
}
} // namespace

VisibleSessions &VisibleSessions::shared() {
    return *slot();
}
void VisibleSessions::install(std::unique_ptr<VisibleSessions> v) {
    if (v) slot() = std::move(v);
}

boost::asio::awaitable<void> VisibleSessions::observeCall(std::optional<std::int32_t>, std::string,
                                                          bool) {
    co_return;
}

} // namespace tarn::helper
