#pragma once

// Mouse events posted to one process only: the app gets a click at a point of its window while
// the user's pointer stays where it is and no other app (and no input watcher) sees a thing.
// Main thread.

#include "helper/operate/AppLink.h"
#include "helper/operate/Steps.h"
#include "helper/spine/Context.h"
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
    // What stopped the posting before a press (a pause, the step's check); ok when every click
    // went out.
    SentMessage stoppedBy;
};

// A pointer move, then per click a down, 15 ms, an up (40 ms between clicks), all carrying the
// helper's own-event marker, the click state and the window number. Every press goes on the
// road of the step's check, and the pause latch is asked before it too; an up always follows
// its down.
boost::asio::awaitable<PostedClickOutcome> postClick(Context &ctx, PostedClick click,
                                                     StopCheck stop, ActCheck check);

// One scroll-wheel event in lines at the point, wheel 1 = -dy, wheel 2 = -dx, on the road of
// the step's check.
SentMessage postScroll(Context &ctx, const ActCheck &check, platform::Point at, std::int32_t dy,
                       std::int32_t dx);

} // namespace tarn::helper
