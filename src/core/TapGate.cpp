/*
 * Sorts input events into pass, swallow or first hit, and tells when the tap is no longer needed.
 * Keys, mouse buttons, scrolls and gestures go through hit, which uses up the armed state once and
 * afterwards swallows while swallowingDowns holds. The codes of swallowed presses are kept in keys
 * and buttons, so a release or drag shares the fate of its press. removable reads the same state,
 * so the tap stays while the gate is armed.
 */
#include "core/TapGate.h"

#include <algorithm>

namespace tarn::core {

namespace {
template <class A, class V> bool holds(const A &list, V v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}
} // namespace

TapGate::Event TapGate::Event::classify(std::uint32_t type, std::optional<std::int64_t> subtype) {
    if (holds(gestureTypes, type)) return gesture();
    // Type 29 is also in touchTypes, so this test must come first: subtype 8 makes it a gesture, a
    // missing or unlisted subtype a touch.
    if (type == gestureEventType && subtype && holds(gestureSubtypes, *subtype)) return gesture();
    if (holds(touchTypes, type)) return touch();
    return other();
}

bool TapGate::swallowingDowns(double now) const {
    auto from = since();
    // The limit is exclusive: counted from 10.0, presses are swallowed at 14.9 but not at 15.0,
    // when removable turns true.
    return from && !finished && now - *from < hardCap;
}

TapGate::Verdict TapGate::hit(std::string_view kind, double now) {
    if (armed && !firstHit) {
        firstHit = now;
        armed = false;
        return Verdict::first(kind);
    }
    return swallowingDowns(now) ? Verdict::swallow() : Verdict::pass();
}

TapGate::Verdict TapGate::handle(const Event &event, double now) {
    using K = Event::Kind;
    switch (event.kind) {
    case K::keyDown: {
        if (keys.contains(event.code)) return Verdict::swallow(); // auto-repeat of a swallowed key
        Verdict v = hit("key", now);
        if (v.swallows()) keys.insert(event.code);
        return v;
    }
    case K::keyUp:
        // erase answers 1 only for a remembered press, so its release is swallowed once, even
        // after the hard cap.
        return keys.erase(event.code) ? Verdict::swallow() : Verdict::pass();
    case K::mouseDown: {
        if (buttons.contains(event.code)) return Verdict::swallow();
        Verdict v = hit("mouse", now);
        if (v.swallows()) buttons.insert(event.code);
        return v;
    }
    case K::mouseUp:
        return buttons.erase(event.code) ? Verdict::swallow() : Verdict::pass();
    case K::mouseDragged:
        // A drag never starts anything; it is only swallowed while its press is.
        return buttons.contains(event.code) ? Verdict::swallow() : Verdict::pass();
    case K::scroll:
        return hit("scroll", now);
    case K::gesture:
        return hit("gesture", now);
    case K::touch:
        // A touch is never the first hit.
        return swallowingDowns(now) ? Verdict::swallow() : Verdict::pass();
    case K::modifier:
        if (armed && !firstHit) {
            firstHit = now;
            armed = false;
            return Verdict::firstThrough("key"); // the modifier change itself goes through
        }
        return Verdict::pass();
    case K::other:
        return Verdict::pass();
    }
    return Verdict::pass();
}

bool TapGate::removable(double now) const {
    if (armed) return false;
    auto from = since();
    if (!from) return true;
    const double elapsed = now - *from;
    if (elapsed >= hardCap) return true;
    if (!finished) return false;
    if (keys.empty() && buttons.empty()) return true;
    // A swallowed press is still held: with the count at 0.4 s the tap waits for the release, or
    // until 1.0 s.
    return elapsed >= maxSwallow;
}

bool TapGate::countsAsInput(const Event &event, const Verdict &verdict) {
    if (!verdict.swallows()) return false;
    using K = Event::Kind;
    switch (event.kind) {
    case K::keyDown:
    case K::mouseDown:
    case K::mouseDragged:
    case K::scroll:
    case K::gesture:
        return true;
    default:
        return false;
    }
}

} // namespace tarn::core
