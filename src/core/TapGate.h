#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

namespace tarn::core {

// State of the visible session's event tap. While a session runs the gate is armed; the user's
// first input is the first hit, which ends the session. From the first hit, or from the end of a
// session however it ended, until the restoration is finished (at most 5 s) the gate swallows
// every press, so that nothing of the user's reaches the agent's app while it still holds the
// front; it swallows the release of every press it swallowed, and says when the tap may be
// removed (at the latest 5 s after the first hit or the end).
//
// Not thread-safe by design: `handle` runs on the tap's thread, the other members on the main
// thread, and the owner (the session tap) holds its own lock around every call. The gate takes
// no lock itself, so the tap's callback never waits on anything but that one lock. Times are
// monotonic seconds.
struct TapGate {
    static constexpr double maxSwallow = 1.0;
    static constexpr double hardCap = 5.0;

    bool armed = false;
    std::optional<double> firstHit;
    // When the session ended (or its start failed) and its restoration began.
    std::optional<double> ended;
    bool finished = false;
    // Keys and mouse buttons whose press was swallowed and whose release is still to come.
    std::set<std::int64_t> keys;
    std::set<std::int64_t> buttons;

    friend bool operator==(const TapGate &, const TapGate &) = default;

    struct Event {
        enum class Kind {
            keyDown,
            keyUp,
            mouseDown,
            mouseUp,
            mouseDragged,
            scroll,
            gesture,
            touch,
            modifier,
            other
        };
        Kind kind = Kind::other;
        // Key code or mouse-button number; 0 for the kinds without one.
        std::int64_t code = 0;

        friend bool operator==(const Event &, const Event &) = default;

        static Event keyDown(std::int64_t c) { return {Kind::keyDown, c}; }
        static Event keyUp(std::int64_t c) { return {Kind::keyUp, c}; }
        static Event mouseDown(std::int64_t b) { return {Kind::mouseDown, b}; }
        static Event mouseUp(std::int64_t b) { return {Kind::mouseUp, b}; }
        static Event mouseDragged(std::int64_t b) { return {Kind::mouseDragged, b}; }
        static Event scroll() { return {Kind::scroll, 0}; }
        static Event gesture() { return {Kind::gesture, 0}; }
        static Event touch() { return {Kind::touch, 0}; }
        static Event modifier() { return {Kind::modifier, 0}; }
        static Event other() { return {Kind::other, 0}; }

        // Quartz event types the tap adds to its mask for gestures and touches.
        static constexpr std::array<std::uint32_t, 4> gestureTypes{18, 30, 31, 32};
        static constexpr std::array<std::uint32_t, 3> touchTypes{19, 20, 29};
        static constexpr std::uint32_t gestureEventType = 29;
        // The event field that holds the subtype of an event of type 29.
        static constexpr std::uint32_t gestureSubtypeField = 110;
        static constexpr std::array<std::int64_t, 3> gestureSubtypes{5, 8, 23};

        // For the event types the tap does not map itself (presses, releases, drags, modifier
        // changes and scrolls it maps on its own).
        static Event classify(std::uint32_t type, std::optional<std::int64_t> subtype);
    };

    struct Verdict {
        enum class Kind { first, firstThrough, pass, swallow };
        Kind kind = Kind::pass;
        // "key", "mouse", "scroll" or "gesture" for first and firstThrough; empty otherwise.
        std::string_view input;

        friend bool operator==(const Verdict &, const Verdict &) = default;

        static Verdict first(std::string_view k) { return {Kind::first, k}; }
        static Verdict firstThrough(std::string_view k) { return {Kind::firstThrough, k}; }
        static Verdict pass() { return {Kind::pass, {}}; }
        static Verdict swallow() { return {Kind::swallow, {}}; }

        bool swallows() const { return kind == Kind::first || kind == Kind::swallow; }
        std::optional<std::string_view> firstKind() const {
            if (kind == Kind::first || kind == Kind::firstThrough) return input;
            return std::nullopt;
        }
    };

    // The first hit or the end, whichever came first: the swallowing counts from there.
    std::optional<double> since() const {
        if (firstHit && ended) return std::min(*firstHit, *ended);
        return firstHit ? firstHit : ended;
    }
    std::optional<double> hardDeadline() const {
        auto from = since();
        if (!from) return std::nullopt;
        return *from + hardCap;
    }

    void arm() {
        armed = true;
        firstHit.reset();
        ended.reset();
        finished = false;
    }
    // The session ended or its start failed: no first hit any more, and until `finish` the
    // user's presses are kept from the app that still holds the front.
    void disarm(double now) {
        armed = false;
        if (!finished && !ended) ended = now;
    }
    void finish() { finished = true; }
    // The tap is gone: no release will come through it.
    void removed() {
        keys.clear();
        buttons.clear();
    }

    bool swallowingDowns(double now) const;
    Verdict handle(const Event &event, double now);
    bool removable(double now) const;

    // Whether a swallowed event is reported to the main thread as the user's input.
    static bool countsAsInput(const Event &event, const Verdict &verdict);

private:
    Verdict hit(std::string_view kind, double now);
};

} // namespace tarn::core
