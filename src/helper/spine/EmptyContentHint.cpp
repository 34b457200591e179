#include "helper/spine/EmptyContentHint.h"

namespace tarn::helper {

// The app probes and relaunch decisions behind the hint are not part of this build yet; until
// they are, there is never a hint and locate falls back to its own "nothing found" text.
boost::asio::awaitable<std::optional<std::string>> emptyContentHint(const platform::RunningApp &,
                                                                    const Args &) {
    co_return std::nullopt;
}

} // namespace tarn::helper
