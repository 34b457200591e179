/*
 * Carries out one visible step in an app (a click, scroll, typed text, key press or drag) by
 * posting synthetic input events. performVisible is the way in: it tests whether the step may run
 * and hands it to one coroutine per kind, which shows the agent's cursor, brings the pointer into
 * place, posts the events and words the result. Pointer and wheel events enter at the HID tap, key
 * events go to the app's process, and both are marked by own() on the way. In the helpers that
 * give back an optional text, a text is the reason to end the step and nullopt means go on. Waits
 * and off-main lookups give the desktop time to change, so the stop test and the refusal checks
 * are repeated along the way.
 */
#include "helper/visible/Perform.h"

#include "core/KeyNames.h"
#include "core/Screens.h"
#include "core/UnicodeText.h"
#include "core/VisibleRules.h"
#include "helper/operate/KeyMap.h"
#include "helper/operate/KeyPosting.h"
#include "helper/operate/Steps.h"
#include "helper/operate/Targets.h"
#include "helper/presence/AgentCursor.h"
#include "helper/presence/Presence.h"
#include "helper/spine/AX.h"
#include "helper/spine/Control.h"
#include "helper/spine/Events.h"
#include "helper/spine/Presence.h"
#include "helper/spine/Texts.h"
#include "helper/spine/WindowList.h"
#include "helper/visible/VisibleRefusals.h"

#include <array>

namespace tarn::helper {

using core::DragGesture;
using core::ScreenPoint;
using platform::Event;
using platform::EventType;

namespace {

// Every event comes from the helper's source and carries the own-event marker, also when no
// source could be made, so that no watcher ever takes it for the user's.
Event own(Event e) {
    // The event was taken by value, so the marker goes onto the copy that is posted and the
    // caller's event stays as it was.
    e.setField(platform::evfield::EventSourceUserData, helperEventMarker);
    return e;
}

// Posts into the stream that real mice feed, where the event's own position or the pointer decides
// who gets it. Without an event service it does nothing and reports nothing.
void postHID(Context &ctx, const Event &e) {
    if (auto *events = ctx.desktop().events) events->post(platform::EventTapLocation::HID, own(e));
}

} // namespace

// The route for keys and modifier changes: the process is named, so the event does not depend on
// where the pointer is. Like postHID it does nothing without an event service.
void postTo(Context &ctx, std::int32_t pid, const Event &e) {
    if (auto *events = ctx.desktop().events) events->postToPid(pid, own(e));
}

// A sleep that fails with a system_error just ends early, and the caller goes on with its next
// line; in clickAt that is the release of the button. The caller is not told, so it has to run its
// own stop test where a stop matters.
boost::asio::awaitable<void> waitThrough(Context &ctx, double seconds) {
    // A cancelled sleep is no reason to leave a step half done.
    try {
        co_await ctx.scheduler().sleep(seconds);
    } catch (const boost::system::system_error &) {
    }
}

namespace {

// The three event types of one button with its number. The number is what tells the middle button
// apart, since the OtherMouse types stand for every button beyond left and right.
struct DragButtons {
    EventType down, dragged, up;
    int number;
};

DragButtons dragButtonsOf(DragGesture::Button b) {
    switch (b) {
    case DragGesture::Button::right:
        return {EventType::RightMouseDown, EventType::RightMouseDragged, EventType::RightMouseUp, 1};
    case DragGesture::Button::middle:
        return {EventType::OtherMouseDown, EventType::OtherMouseDragged, EventType::OtherMouseUp, 2};
    case DragGesture::Button::left:
        break;
    }
    // The left button leaves the switch by its break and ends here, so every path returns a value.
    return {EventType::LeftMouseDown, EventType::LeftMouseDragged, EventType::LeftMouseUp, 0};
}

// The flags are written even when they are 0, so the event carries exactly the modifiers the
// caller passed and none it may have been created with.
Event mouse(Context &ctx, EventType type, core::Point at, int button, std::uint64_t flags = 0) {
    Event e = Event::mouse(Events::source(ctx), type, toPlatform(at), button);
    e.flags = flags;
    return e;
}

// The modifier keys of a drag, pressed in this order and let go in the reverse one.
struct ModifierKey {
    // A pointer to the member of Modifiers that says whether this key is wanted; the loops in
    // performDrag read it as `mods.*k.held`, so one table serves both pressing and letting go.
    bool DragGesture::Modifiers::*held;
    std::uint16_t code;
    std::uint64_t flag;
};
constexpr std::array<ModifierKey, 4> modifierKeys{{
    {&DragGesture::Modifiers::cmd, 55, core::KeyNames::command},
    {&DragGesture::Modifiers::shift, 56, core::KeyNames::shift},
    {&DragGesture::Modifiers::opt, 58, core::KeyNames::option},
    {&DragGesture::Modifiers::ctrl, 59, core::KeyNames::control},
}};

// macOS reports modifier keys as FlagsChanged rather than as key down or up, so the type is
// replaced after the key event is made. `flags` is the state after the change: it includes the
// key's own flag on a press and lacks it on a release.
Event modifierEvent(Context &ctx, std::uint16_t code, bool down, std::uint64_t flags) {
    Event e = Event::key(Events::source(ctx), code, down);
    e.type = EventType::FlagsChanged;
    e.flags = flags;
    return e;
}

} // namespace

// Shows the agent's cursor for a step at a point and posts no input. The parameters are references
// held across a suspension, so callers await it at once with objects that live in their own frame.
boost::asio::awaitable<std::optional<std::string>>
pointPreparation(Context &ctx, const platform::RunningApp &app, const presence::AgentLook &look,
                 core::Point point, presence::CursorAction action, const VisibleStop &stop) {
    const auto at = toPlatform(point);
    const auto window = co_await windowAtOffMain(ctx, app, at);
    // The lookup left the main thread and took time; testing here means a step stopped meanwhile
    // does not change the cursor display any more.
    if (auto text = stop()) co_return text;
    const auto shown = cursorPoint(ctx.desktop(), app, at, window);
    presence::Presence::of(ctx).update(app, window, look, shown, action);
    co_return std::nullopt;
}

// The counterpart of pointPreparation for steps without a click: the cursor is shown at the app's
// resting place instead of at a point. `chars` only feeds the cursor's typing action; a key press
// counts as 1.
boost::asio::awaitable<std::optional<std::string>>
keyboardPreparation(Context &ctx, const platform::RunningApp &app, const presence::AgentLook &look,
                    int chars, const VisibleStop &stop) {
    const RestingPlace place = co_await restingPlaceOffMain(ctx, app);
    if (auto text = stop()) co_return text;
    showResting(ctx, app, place.window, place.focus, look, presence::CursorAction::type(chars),
                nullptr);
    co_return std::nullopt;
}

namespace {

// The pointer to the point: the point check, the move, 40 ms, then the stop test.
boost::asio::awaitable<std::optional<std::string>>
moveTo(Context &ctx, const platform::RunningApp &app, core::Point point, const VisibleStop &stop) {
    // A refused point returns before the move, so the pointer stays where it was.
    if (auto refused = visiblePointRefusal(ctx, app, point, std::nullopt)) co_return refused;
    postPointerMove(ctx, point);
    co_await waitThrough(ctx, VisibleTimings::afterMove);
    // Without a text the pointer has been moved and the step may go on. The point itself is not
    // checked again after the wait; clickAt, visibleScroll and performDrag do that right before
    // they act on it.
    co_return stop();
}

// For a keyboard step without a point: the pointer into the app's window when it lies outside.
// A window centre the point check refuses leaves the pointer where it is; typing goes on.
boost::asio::awaitable<std::optional<std::string>>
pointerIntoWindow(Context &ctx, const platform::RunningApp &app, const VisibleStop &stop) {
    const auto window = co_await focusedWindowOffMain(ctx, app);
    if (auto text = stop()) co_return text;
    platform::Point pointer{};
    if (auto *events = ctx.desktop().events) pointer = events->pointerLocation();
    std::optional<core::Rect> frame;
    if (window) frame = toCore(window->frame);
    // No target means the pointer can stay where it is, and the keyboard step goes on without a
    // move.
    const auto target = core::SessionPointer::target(toCore(pointer), frame);
    if (!target) co_return std::nullopt;
    // Tested here although moveTo tests it too: moveTo would return the refusal as a reason to end
    // the step, while here it only means that the pointer is not moved.
    if (visiblePointRefusal(ctx, app, *target, std::nullopt)) co_return std::nullopt;
    co_return co_await moveTo(ctx, app, *target, stop);
}

// A point named by the call is binding, so its refusal ends the step. Without one the move into
// the window is a help only, and a refused window centre is passed over.
boost::asio::awaitable<std::optional<std::string>>
keyboardStart(Context &ctx, const platform::RunningApp &app,
              const std::optional<core::Point> &at, const VisibleStop &stop) {
    if (at) co_return co_await moveTo(ctx, app, *at, stop);
    co_return co_await pointerIntoWindow(ctx, app, stop);
}

std::optional<std::uint32_t> windowIdAt(Context &ctx, const platform::RunningApp &app,
                                        core::Point point) {
    if (auto w = onScreenWindowAt(ctx.desktop(), app, toPlatform(point))) return w->id;
    return std::nullopt;
}

boost::asio::awaitable<ToolResult> visibleClick(Context &ctx, VisibleAction::Click step,
                                                platform::RunningApp app, VisibleStop stop,
                                                presence::AgentLook look, std::string detail) {
    // The order matters: the cursor is shown first, then the real pointer moves, then the button
    // goes down. Each stage that gives a text ends the step before the next one starts.
    if (auto text = co_await pointPreparation(ctx, app, look, step.point,
                                              presence::CursorAction::click(), stop))
        co_return ToolResult::error(*text);
    if (auto text = co_await moveTo(ctx, app, step.point, stop)) co_return ToolResult::error(*text);
    if (auto text = co_await clickAt(ctx, app, step.point, step.right, step.twice, stop))
        co_return ToolResult::error(*text);
    co_return ToolResult::text("Sichtbar geklickt: " + detail + " in " + nameInText(app) + ".");
}

boost::asio::awaitable<ToolResult> visibleScroll(Context &ctx, VisibleAction::Scroll step,
                                                 platform::RunningApp app, VisibleStop stop,
                                                 presence::AgentLook look, std::string detail) {
    if (auto text = co_await pointPreparation(ctx, app, look, step.point,
                                              presence::CursorAction::none(), stop))
        co_return ToolResult::error(*text);
    if (auto text = co_await moveTo(ctx, app, step.point, stop)) co_return ToolResult::error(*text);
    // The window under the point may have changed during moveTo's wait, so it is checked once
    // more. The wheel event carries no position and acts where the pointer is, which is why the
    // move has to come first.
    if (auto refused = visiblePointRefusal(ctx, app, step.point, std::nullopt))
        co_return ToolResult::error(*refused);
    postWheel(ctx, step.dx, step.dy);
    co_return ToolResult::text("Sichtbar gescrollt: " + detail + " in " + nameInText(app) + ".");
}

boost::asio::awaitable<ToolResult> visibleType(Context &ctx, VisibleAction::Type step,
                                               platform::RunningApp app, VisibleStop stop,
                                               presence::AgentLook look) {
    if (auto text = co_await keyboardStart(ctx, app, step.at, stop))
        co_return ToolResult::error(*text);
    // Counted in whole characters, the unit typeCharacters works in: a letter followed by a
    // combining accent is 1.
    const int chars = static_cast<int>(core::graphemeCount(step.text));
    if (auto text = co_await keyboardPreparation(ctx, app, look, chars, stop))
        co_return ToolResult::error(*text);
    // The only focus check when the text is empty, because typeCharacters then has no character to
    // call `each` for.
    if (auto refused = visibleKeyboardRefusal(ctx, app)) co_return ToolResult::error(*refused);
    // Before each character: the session, then the keyboard focus.
    VisibleStop each = [&ctx, app, stop]() -> std::optional<std::string> {
        if (auto text = stop()) return text;
        return visibleKeyboardRefusal(ctx, app);
    };
    const TypedCount done = co_await typeCharacters(ctx, step.text, app.pid, each);
    if (done.stopped) {
        // With 3 of 5 characters out when the focus is lost, the error reads "Nach 3 von 5
        // Zeichen: " and the reason. With none out the reason stands alone, since the app has
        // received no text.
        if (done.typed > 0)
            co_return ToolResult::error("Nach " + std::to_string(done.typed) + " von " +
                                        std::to_string(done.total) + " Zeichen: " + *done.stopped);
        co_return ToolResult::error(*done.stopped);
    }
    co_return ToolResult::text("Sichtbar getippt: " + std::to_string(chars) + " Zeichen in " +
                               nameInText(app) + ".");
}

boost::asio::awaitable<ToolResult> visibleKey(Context &ctx, VisibleAction::Key step,
                                              platform::RunningApp app, VisibleStop stop,
                                              presence::AgentLook look) {
    // Parsed before anything else, so an unknown key ends the step with neither the pointer nor
    // the agent's cursor touched.
    const auto press = KeyMap::parse(ctx, step.combo);
    if (!press) co_return ToolResult::error("Unbekannte Taste: " + step.combo);
    if (auto text = co_await keyboardStart(ctx, app, step.at, stop))
        co_return ToolResult::error(*text);
    if (auto text = co_await keyboardPreparation(ctx, app, look, 1, stop))
        co_return ToolResult::error(*text);
    // Checked after the preparation and directly before the press, since the keyboard focus can
    // move while the resting place is looked up.
    if (auto refused = visibleKeyboardRefusal(ctx, app)) co_return ToolResult::error(*refused);
    co_await pressKey(ctx, app.pid, press->code, press->flags);
    co_return ToolResult::text("Sichtbar gedrückt: " + step.combo + " in " + nameInText(app) + ".");
}

boost::asio::awaitable<ToolResult> visibleDrag(Context &ctx, VisibleAction::Drag step,
                                               platform::RunningApp app, VisibleStop stop,
                                               presence::AgentLook look) {
    // The start is checked before the windows are compared, so a start that is refused gives its
    // own reason and not the one about two windows.
    if (auto refused = visiblePointRefusal(ctx, app, step.from, std::nullopt))
        co_return ToolResult::error(*refused);
    // Nothing has been posted up to here, which the message relies on when it says that nothing
    // was done.
    if (!DragGesture::sameWindow(windowIdAt(ctx, app, step.from), windowIdAt(ctx, app, step.to)))
        co_return ToolResult::error("Ziehen nur innerhalb eines Fensters von " + nameInText(app) +
                                    " — " + ScreenPoint::label(step.from) + " und " +
                                    ScreenPoint::label(step.to) +
                                    " liegen nicht im selben. Nichts ausgeführt.");
    if (auto text = co_await pointPreparation(ctx, app, look, step.from,
                                              presence::CursorAction::click(), stop))
        co_return ToolResult::error(*text);
    if (auto text = co_await moveTo(ctx, app, step.from, stop)) co_return ToolResult::error(*text);
    co_return co_await performDrag(ctx, step.from, step.to, step.button, step.modifiers, app,
                                   stop);
}

} // namespace

// The move is paired with anchorMouse at the same point. performDrag does the same for its path
// points and its release, so a new place that moves the pointer needs the pair too.
void postPointerMove(Context &ctx, core::Point to) {
    postHID(ctx, mouse(ctx, EventType::MouseMoved, to, 0));
    ctx.control().anchorMouse(toPlatform(to));
}

boost::asio::awaitable<std::optional<std::string>> clickAt(Context &ctx,
                                                           const platform::RunningApp &app,
                                                           core::Point point, bool right,
                                                           bool twice, VisibleStop stop) {
    const EventType downType = right ? EventType::RightMouseDown : EventType::LeftMouseDown;
    const EventType upType = right ? EventType::RightMouseUp : EventType::LeftMouseUp;
    const int button = right ? 1 : 0;
    // A single click runs once with click state 1. A double click posts down 1, up 1, waits, then
    // down 2, up 2 and leaves at state 2; applications on macOS recognise a double click by that
    // number, so both halves of a press must carry the same one.
    for (int clickState = 1;; ++clickState) {
        // Both tests run before each press, so a double click can end after its first click; the
        // caller then gets the reason although one click has gone out.
        if (auto text = stop()) co_return text;
        if (auto refused = visiblePointRefusal(ctx, app, point, std::nullopt)) co_return refused;
        Event down = mouse(ctx, downType, point, button);
        down.setField(platform::evfield::MouseEventClickState, clickState);
        postHID(ctx, down);
        co_await waitThrough(ctx, VisibleTimings::clickHold);
        // There is no test between down and up: a stop during the hold must not leave the button
        // pressed.
        Event up = mouse(ctx, upType, point, button);
        up.setField(platform::evfield::MouseEventClickState, clickState);
        postHID(ctx, up);
        if (!twice || clickState == 2) break;
        co_await waitThrough(ctx, VisibleTimings::betweenClicks);
    }
    co_await waitThrough(ctx, VisibleTimings::afterClick);
    co_return std::nullopt;
}

void postWheel(Context &ctx, long long dx, long long dy) {
    // The vertical amount comes first, because the first wheel of a scroll event is the vertical
    // one; the order is the reverse of this function's own parameters.
    postHID(ctx, Event::scroll(Events::source(ctx), core::ScrollAmount::wheel(dy),
                               core::ScrollAmount::wheel(dx)));
}

// Modifiers travel only as flags on the two key events, without modifier events of their own as in
// performDrag. No stop is tested during the hold, so a key that went down also comes up.
boost::asio::awaitable<void> pressKey(Context &ctx, std::int32_t pid, int code,
                                      std::uint64_t flags) {
    const auto keyCode = static_cast<std::uint16_t>(code);
    Event down = Event::key(Events::source(ctx), keyCode, true);
    down.flags = flags;
    postTo(ctx, pid, down);
    co_await waitThrough(ctx, VisibleTimings::keyHold);
    Event up = Event::key(Events::source(ctx), keyCode, false);
    up.flags = flags;
    postTo(ctx, pid, up);
}

boost::asio::awaitable<ToolResult> performVisible(Context &ctx, VisibleAction action,
                                                  platform::RunningApp app, VisibleStop stop,
                                                  presence::AgentLook look) {
    if (auto text = stop()) co_return ToolResult::error(*text);
    // The answer is kept until the stop has been tested again, so a step stopped during this wait
    // reports the stop and not the console refusal.
    const auto consoleRefused = co_await visibleConsoleRefusal(ctx, action, app);
    if (auto text = stop()) co_return ToolResult::error(*text);
    if (consoleRefused) co_return ToolResult::error(*consoleRefused);
    const std::string detail = action.detail();
    if (auto *c = action.as<VisibleAction::Click>())
        co_return co_await visibleClick(ctx, *c, app, stop, look, detail);
    if (auto *s = action.as<VisibleAction::Scroll>())
        co_return co_await visibleScroll(ctx, *s, app, stop, look, detail);
    if (auto *t = action.as<VisibleAction::Type>())
        co_return co_await visibleType(ctx, *t, app, stop, look);
    if (auto *k = action.as<VisibleAction::Key>())
        co_return co_await visibleKey(ctx, *k, app, stop, look);
    // A drag is what remains after the four tests above, so the pointer is used unchecked; a new
    // kind of action needs its own branch before this line.
    co_return co_await visibleDrag(ctx, *action.as<VisibleAction::Drag>(), app, stop, look);
}

// Runs in a fixed order: checks, modifiers down, button down, the path, button up, modifiers up,
// result. Once the first key is down there is no early return; a stop or refusal is kept in
// `ended` and reported after everything has been let go.
boost::asio::awaitable<ToolResult> performDrag(Context &ctx, core::Point from, core::Point to,
                                               DragGesture::Button button,
                                               DragGesture::Modifiers mods,
                                               platform::RunningApp app, VisibleStop stop) {
    const std::string name = nameInText(app);
    const DragButtons buttons = dragButtonsOf(button);
    if (auto text = stop()) co_return ToolResult::error(*text);
    // One reading of the desk for every point of the path.
    const auto desk = DeskSnapshot::read(ctx.desktop());
    // The start is tested before any key or button goes down, so a refusal here can return at once
    // with nothing to release.
    if (auto refused = visiblePointRefusal(ctx, app, from, desk))
        co_return ToolResult::error(*refused);

    // The flags of the keys down at this moment. For cmd and shift the first event carries
    // command, the second command and shift, and the mouse events both; on the way back the shift
    // release carries command and the cmd release 0.
    std::uint64_t held = 0;
    for (const auto &k : modifierKeys) {
        if (!(mods.*k.held)) continue;
        held |= k.flag;
        postTo(ctx, app.pid, modifierEvent(ctx, k.code, true, held));
    }
    co_await waitThrough(ctx, VisibleTimings::dragKeysDown);

    postHID(ctx, mouse(ctx, buttons.down, from, buttons.number, held));
    co_await waitThrough(ctx, VisibleTimings::dragButtonDown);

    std::optional<std::string> ended;
    // Starts at `from`, so a path that ends before its first point still has a place to release
    // the button.
    core::DragWalk walk(from);
    for (const core::Point p : DragGesture::path(from, to, VisibleTimings::dragSteps)) {
        if ((ended = stop())) break;
        // The inner assignment stores the refusal, or clears `ended` when the point is allowed,
        // and the walk is told which it was. The break comes before the post, so the drag is not
        // taken to a refused point: with the third point refused, the button is released at the
        // second.
        if (!walk.step(p, !(ended = visiblePointRefusal(ctx, app, p, desk)))) break;
        postHID(ctx, mouse(ctx, buttons.dragged, p, buttons.number, held));
        ctx.control().anchorMouse(toPlatform(p));
        co_await waitThrough(ctx, VisibleTimings::dragPoint);
    }
    const core::Point last = walk.last;

    // Always let go: the button where the path ended, then the keys.
    postHID(ctx, mouse(ctx, buttons.up, last, buttons.number, held));
    ctx.control().anchorMouse(toPlatform(last));
    co_await waitThrough(ctx, VisibleTimings::dragButtonUp);
    // The flag is cleared before the event is made, so each release carries only the keys still
    // held.
    for (auto k = modifierKeys.rbegin(); k != modifierKeys.rend(); ++k) {
        if (!(mods.*(k->held))) continue;
        held &= ~k->flag;
        postTo(ctx, app.pid, modifierEvent(ctx, k->code, false, held));
    }

    if (ended) {
        // Still at the start means the drag covered no distance, so the reason stands alone;
        // otherwise the message also tells how far it got before the release.
        if (last.x == from.x && last.y == from.y) co_return ToolResult::error(*ended);
        co_return ToolResult::error("Nach dem Weg bis " + ScreenPoint::label(last) +
                                    " losgelassen: " + *ended);
    }
    co_return ToolResult::text("Sichtbar gezogen: von " + ScreenPoint::label(from) + " nach " +
                               ScreenPoint::label(to) + " in " + name + ".");
}

boost::asio::awaitable<TypedCount> typeCharacters(Context &ctx, std::string text,
                                                  std::int32_t pid, VisibleStop stop) {
    // Whole characters: an emoji or a letter with its combining marks goes out in one event.
    const auto characters = core::graphemesUtf16(text);
    // Counts the split characters, not bytes or UTF-16 units, so the `typed` and `total` of a
    // TypedCount can be set against each other.
    const int total = static_cast<int>(characters.size());
    const core::LayoutMaps &layout = KeyMap::current(ctx);
    for (int i = 0; i < total; ++i) {
        // `i` characters are fully out at this point, as a character's two events are posted
        // without a test between them: a stop before the third of four gives 2 of 4.
        if (auto text = stop()) co_return TypedCount{i, total, std::move(text)};
        const std::u16string &character = characters[static_cast<std::size_t>(i)];
        // The text itself travels in `e.unicode`; the code only names the matching key. It stays 0
        // when the layout has no entry for the character, as with an emoji.
        int code = 0;
        if (auto found = layout.codes.find(core::lowercased(core::toUtf8(character)));
            found != layout.codes.end())
            code = found->second;
        // The lookup used the lowercase form, so an uppercase letter gets its shift here: "A" goes
        // out with the code found for "a" and the shift flag.
        const std::uint64_t flags = core::isUppercaseCharacter(character) ? core::KeyNames::shift : 0;
        for (const bool down : {true, false}) {
            Event e = Event::key(Events::source(ctx), static_cast<std::uint16_t>(code), down);
            e.unicode = character;
            e.flags = flags;
            postTo(ctx, pid, e);
        }
        // Also runs after the last character, so the result is returned only once that pause is
        // over.
        co_await waitThrough(ctx, VisibleTimings::perCharacter);
    }
    co_return TypedCount{total, total, std::nullopt};
}

} // namespace tarn::helper
