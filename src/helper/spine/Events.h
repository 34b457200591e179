#pragma once

#include "platform/Events.h"

#include <cstdint>
#include <optional>

namespace tarn::helper {

// Written into field 42 of every event the helper makes or posts, so that the input watch and
// the session tap can tell the helper's own events from the user's ("TRND").
inline constexpr std::int64_t helperEventMarker = 0x54524E44;

class Context;

struct Events {
    // The context's one event source of every synthetic event; empty when none could be made.
    static const platform::EventSource *source(Context &ctx);
    // Whether an event is one of the helper's own.
    static bool isOwn(const platform::Event &e) {
        return e.field(platform::evfield::EventSourceUserData) == helperEventMarker;
    }
};

} // namespace tarn::helper
