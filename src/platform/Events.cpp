/*
 * Builds input events as plain values and posts none of them. Each factory starts from fromSource,
 * which sets the type and the source's user data, then adds what its own kind needs.
 */
#include "platform/Events.h"
#include "platform/WindowServer.h"

namespace tarn::platform {

namespace {
Event fromSource(const EventSource *src, EventType type) {
    Event e;
    e.type = type;
    // Without a source the field is never added, so field() reads 0 for it.
    if (src) e.setField(evfield::EventSourceUserData, src->userData);
    return e;
}
} // namespace

Event Event::mouse(const EventSource *src, EventType type, Point at, int button) {
    Event e = fromSource(src, type);
    e.location = at;
    e.setField(evfield::MouseEventButtonNumber, button);
    // Presses, releases and drags count as a single click; a move gets no click state.
    if (type != EventType::MouseMoved) e.setField(evfield::MouseEventClickState, 1);
    return e;
}

Event Event::key(const EventSource *src, std::uint16_t keyCode, bool down) {
    Event e = fromSource(src, down ? EventType::KeyDown : EventType::KeyUp);
    e.setField(evfield::KeyboardEventKeycode, keyCode);
    return e;
}

Event Event::scroll(const EventSource *src, std::int32_t wheel1, std::int32_t wheel2) {
    Event e = fromSource(src, EventType::ScrollWheel);
    e.setField(evfield::ScrollWheelEventDeltaAxis1, wheel1);
    e.setField(evfield::ScrollWheelEventDeltaAxis2, wheel2);
    return e;
}

Event Event::flagsChanged(const EventSource *src, std::uint64_t flags) {
    Event e = fromSource(src, EventType::FlagsChanged);
    e.flags = flags;
    return e;
}

// Twenty bytes, little-endian whatever the host: pid at 0, zeros at 4, a constant at 8, elementId
// at 12. A pid of 258 starts 02 01 00 00.
std::vector<std::uint8_t> makeRemoteToken(std::int32_t pid, std::uint64_t elementId) {
    std::vector<std::uint8_t> t(20, 0);
    auto put = [&](std::size_t at, std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            t[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(0, static_cast<std::uint32_t>(pid), 4);
    put(8, 0x636F636F, 4);
    put(12, elementId, 8);
    return t;
}

} // namespace tarn::platform
