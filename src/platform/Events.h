#pragma once

#include "platform/Geometry.h"
#include "platform/Runtime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarn::platform {

// The platform's event type numbers.
enum class EventType : std::uint32_t {
    Null = 0,
    LeftMouseDown = 1,
    LeftMouseUp = 2,
    RightMouseDown = 3,
    RightMouseUp = 4,
    MouseMoved = 5,
    LeftMouseDragged = 6,
    RightMouseDragged = 7,
    KeyDown = 10,
    KeyUp = 11,
    FlagsChanged = 12,
    Rotate = 18,
    BeginGesture = 19,
    EndGesture = 20,
    ScrollWheel = 22,
    OtherMouseDown = 25,
    OtherMouseUp = 26,
    OtherMouseDragged = 27,
    Gesture = 29,
    Magnify = 30,
    Swipe = 31,
    SmartMagnify = 32,
    TapDisabledByTimeout = 0xFFFFFFFE,
    TapDisabledByUserInput = 0xFFFFFFFF
};

inline constexpr std::uint64_t eventMaskBit(EventType t) {
    return std::uint64_t{1} << static_cast<std::uint32_t>(t);
}

// Integer event fields by the platform's numbers.
namespace evfield {
inline constexpr int MouseEventNumber = 0;
inline constexpr int MouseEventClickState = 1;
inline constexpr int MouseEventButtonNumber = 3;
inline constexpr int KeyboardEventAutorepeat = 8;
inline constexpr int KeyboardEventKeycode = 9;
inline constexpr int ScrollWheelEventDeltaAxis1 = 11;
inline constexpr int ScrollWheelEventDeltaAxis2 = 12;
inline constexpr int EventSourceUserData = 42;
// 1 (the HID system state) on the user's own input.
inline constexpr int EventSourceStateID = 45;
inline constexpr int MouseEventWindowUnderMousePointer = 91;
inline constexpr int MouseEventWindowUnderMousePointerThatCanHandleThisEvent = 92;
inline constexpr int MouseEventSubtype = 110;
} // namespace evfield

// Modifier bits of event flags.
namespace evflag {
inline constexpr std::uint64_t AlphaShift = 0x10000;
inline constexpr std::uint64_t Shift = 0x20000;
inline constexpr std::uint64_t Control = 0x40000;
inline constexpr std::uint64_t Option = 0x80000;
inline constexpr std::uint64_t Command = 0x100000;
inline constexpr std::uint64_t SecondaryFn = 0x800000;
inline constexpr std::uint64_t DeviceIndependentMask = 0xFFFF0000;
} // namespace evflag

// An event source; events made from it carry its user data in field 42.
struct EventSource {
    std::int64_t userData = 0;
};

// One input event: made by the helper (from a source) or the user's own.
struct Event {
    EventType type = EventType::Null;
    Point location; // global top-left
    std::uint64_t flags = 0;
    double timestamp = 0;   // seconds on the monotonic clock
    std::u16string unicode; // key events: the text the key types
    std::vector<std::pair<int, std::int64_t>> fields;

    std::int64_t field(int f) const {
        for (auto &[k, v] : fields)
            if (k == f) return v;
        return 0;
    }
    void setField(int f, std::int64_t v) {
        for (auto &[k, old] : fields)
            if (k == f) {
                old = v;
                return;
            }
        fields.emplace_back(f, v);
    }
    bool isMouseDown() const {
        return type == EventType::LeftMouseDown || type == EventType::RightMouseDown ||
               type == EventType::OtherMouseDown;
    }

    // Constructors of the platform's event kinds. `src` may be absent (no source).
    static Event mouse(const EventSource *src, EventType type, Point at, int button = 0);
    static Event key(const EventSource *src, std::uint16_t keyCode, bool down);
    // Scroll in line units with two wheels.
    static Event scroll(const EventSource *src, std::int32_t wheel1, std::int32_t wheel2);
    static Event flagsChanged(const EventSource *src, std::uint64_t flags);
};

// When the user's own input last reached one app, on the scheduler's clock: his key presses
// (into the app with the key focus) and his mouse presses (into the app whose window was under
// the pointer); far in the past when none did.
struct UserInputTimes {
    double key = -1e18;
    double press = -1e18;
    // His mouse presses that put the app's focus into one of its fields.
    double fieldPress = -1e18;
    // His input brought the app forward or chose it: a press into one of its windows, its Dock
    // icon, the app switcher, its menu in the menu bar.
    double chose = -1e18;
    // What moves the app's focus: his keys (Tab among them) and his clicks into a field.
    double focusMove() const { return key > fieldPress ? key : fieldPress; }
    double any() const { return key > press ? key : press; }
};

// Where posted events enter.
enum class EventTapLocation { HID, Session, AnnotatedSession };

// Synthetic input, the pointer and the user's input as a global monitor sees it.
class EventService {
public:
    virtual ~EventService() = default;
    using MonitorId = std::uint64_t;

    // An event source with private state; empty when none can be made.
    virtual std::optional<EventSource> createSource(std::int64_t userData) = 0;

    // Posts into the system's input stream; the front app and the global monitor get it.
    virtual void post(EventTapLocation where, const Event &e) = 0;
    // Posts to one process only; no monitor sees it.
    virtual void postToPid(std::int32_t pid, const Event &e) = 0;

    // The user's own input into the app with this pid, as the system delivered it. Any thread.
    virtual UserInputTimes userInputTo(std::int32_t pid) = 0;
    // The app the user's own input chose last (UserInputTimes::chose) and when; recorded as the
    // system delivered the input, so an activation that lands later changes nothing. Any thread.
    struct UserChoice {
        std::int32_t pid = 0;
        double at = -1e18;
    };
    virtual std::optional<UserChoice> lastUserChoice() = 0;

    virtual Point pointerLocation() = 0;
    // Moves the pointer without an event.
    virtual void warpPointer(Point to) = 0;
    virtual void associateMouseAndCursor(bool connected) = 0;
    // The current modifier flags of the combined session state.
    virtual std::uint64_t modifierFlags() = 0;

    // A global monitor of the user's input (and of events posted at HID level) of the kinds in
    // `mask` (eventMaskBit). Delivered on the main thread.
    virtual MonitorId addGlobalMonitor(std::uint64_t mask,
                                       std::function<void(const Event &)> fn) = 0;
    virtual void removeMonitor(MonitorId id) = 0;

    // An active event tap at the session level. It sees the user's input and the events posted
    // at the HID and session levels, ahead of the hot key, the apps and the monitors (events
    // posted to one process pass it by). Its callback runs on the thread of the run loop it was
    // added to, while the event waits for the answer: drop, and the event reaches nothing
    // more. A disabled tap lets everything pass; when the system disables it (the callback took
    // too long) the callback gets a TapDisabledByTimeout notice with an empty event.
    using TapId = std::uint64_t;
    enum class TapAnswer { pass, drop };
    using TapCallback = std::function<TapAnswer(EventType, const Event &)>;
    // Inserted ahead of the installed taps, for the types in `mask` (eventMaskBit); none when
    // the system refuses it. It sees nothing before it is added to a run loop and enabled.
    virtual std::optional<TapId> createSessionTap(std::uint64_t mask, TapCallback callback) = 0;
    // The tap keeps the loop (not its thread) while it is installed.
    virtual void addTapToRunLoop(TapId tap, std::shared_ptr<RunLoop> loop) = 0;
    virtual void enableTap(TapId tap, bool enable) = 0;
    virtual bool tapEnabled(TapId tap) = 0;
    // Removes the tap for good; called on its run loop's thread, its callback never runs again.
    virtual void invalidateTap(TapId tap) = 0;
};

} // namespace tarn::platform
