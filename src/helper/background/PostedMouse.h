#pragma once

// Mouse events posted to one process only: the app gets a click at a point of its window while
// the user's pointer stays where it is and no other app (and no input watcher) sees a thing.
// Main thread.

#include "helper/spine/Context.h"
#include "helper/operate/Steps.h"
#include "helper/spine/Control.h"
#include "platform/Events.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tarn::helper {

struct PostedClick {
    std::int32_t pid = 0;
    platform::Point at;
    // The window under the point: fields 91 and 92 of every event.
    std::uint32_t window = 0;
    bool right = false;
    // 2 for a double click.
    int count = 1;
};

struct PostedClickOutcome {
    // Clicks posted whole (down and up).
    int done = 0;
    // The pause that stopped the posting before a press; none when every click went out.
    std::optional<std::string> stoppedBy;
};

// A pointer move, then per click a down, 15 ms, an up (40 ms between clicks), all carrying the
// helper's own-event marker, the click state and the window number. The pause latch is asked
// before every press; an up always follows its down.
boost::asio::awaitable<PostedClickOutcome> postClick(Context &ctx, PostedClick click,
                                                     StopCheck stop);

// One scroll-wheel event in lines at the point, wheel 1 = -dy, wheel 2 = -dx.
void postScroll(Context &ctx, std::int32_t pid, platform::Point at, std::int32_t dy,
                std::int32_t dx);

} // namespace tarn::helper
