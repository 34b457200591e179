#pragma once

// A visible step carried out with the real pointer and keyboard: pointer events at the input
// level, key events to the app's process alone, every event marked as the helper's own. Between
// the events the step asks its stop test again, checks that nothing covers its point and that
// the app still holds the keyboard, and ends at once when one fails. A started press or drag is
// always completed: the button goes up and held keys are let go. Main thread; every wait
// suspends the task, so the session's tick and other calls run in between.

#include "core/SessionKeys.h"
#include "helper/presence/AgentCursor.h"
#include "helper/presence/AgentLook.h"
#include "helper/spine/Context.h"
#include "helper/spine/ToolResult.h"
#include "helper/visible/VisibleAction.h"
#include "platform/Events.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tarn::helper {

// The stop test a step asks before and between its events: the text the step ends with (a
// pause, the session's end, the user's input), or nothing while it may go on.
using VisibleStop = std::function<std::optional<std::string>()>;

// The waits of the event sequences, in seconds.
struct VisibleTimings {
    static constexpr double afterMove = 0.040;
    static constexpr double clickHold = 0.030;
    static constexpr double betweenClicks = 0.060;
    static constexpr double afterClick = 0.030;
    static constexpr double keyHold = 0.020;
    static constexpr double perCharacter = 0.012;
    static constexpr double dragKeysDown = 0.020;
    static constexpr double dragButtonDown = 0.040;
    static constexpr double dragPoint = 0.016;
    static constexpr double dragButtonUp = 0.020;
    static constexpr int dragSteps = 12;
};

// How far typing got, in characters (grapheme clusters); `stopped` is the stop's text.
struct TypedCount {
    int typed = 0;
    int total = 0;
    std::optional<std::string> stopped;
    friend bool operator==(const TypedCount &, const TypedCount &) = default;
};

// One step of a visible session. `stop` is the session's stop test.
boost::asio::awaitable<ToolResult> performVisible(Context &ctx, VisibleAction action,
                                                  platform::RunningApp app, VisibleStop stop,
                                                  presence::AgentLook look);

// Sleeps on the scheduler; a cancelled sleep ends early without an error.
boost::asio::awaitable<void> waitThrough(Context &ctx, double seconds);

// Presses the button at `from`, moves in 12 steps to `to` and lets go, with the modifier keys
// held throughout. The pointer is expected at `from` already.
boost::asio::awaitable<ToolResult> performDrag(Context &ctx, core::Point from, core::Point to,
                                               core::DragGesture::Button button,
                                               core::DragGesture::Modifiers mods,
                                               platform::RunningApp app, VisibleStop stop);

// Types the text one character at a time into the process, asking `stop` before each.
boost::asio::awaitable<TypedCount> typeCharacters(Context &ctx, std::string text,
                                                  std::int32_t pid, VisibleStop stop);

// The pieces of the sequences, shared with the brief step.

// Shows the agent cursor at a step's point, over the window that holds it. The app's window is
// asked on a segment worker; nothing is shown once `stop` answers, and the answer is returned.
boost::asio::awaitable<std::optional<std::string>>
pointPreparation(Context &ctx, const platform::RunningApp &app, const presence::AgentLook &look,
                 core::Point point, presence::CursorAction action, const VisibleStop &stop);
// Shows the agent cursor resting beside the focused element, announcing typing; the same.
boost::asio::awaitable<std::optional<std::string>>
keyboardPreparation(Context &ctx, const platform::RunningApp &app, const presence::AgentLook &look,
                    int chars, const VisibleStop &stop);
// Posts to the process alone, marked as the helper's own.
void postTo(Context &ctx, std::int32_t pid, const platform::Event &e);

// Moves the real pointer (an event at the input level) and re-anchors the user-mouse filter
// there, so that the helper's own move is not taken for the user's.
void postPointerMove(Context &ctx, core::Point to);
// One click or a double click at the point, where the pointer already is: before each click
// the stop test and the point check, then down, 30 ms, up (60 ms between two clicks), 30 ms at
// the end. The text that ended it, or nothing once it is done.
boost::asio::awaitable<std::optional<std::string>> clickAt(Context &ctx,
                                                           const platform::RunningApp &app,
                                                           core::Point point, bool right,
                                                           bool twice, VisibleStop stop);
// The wheel turned by the agent's amounts (clamped, signs inverted), at the input level.
void postWheel(Context &ctx, long long dx, long long dy);
// Key down, 20 ms, key up, to the process alone.
boost::asio::awaitable<void> pressKey(Context &ctx, std::int32_t pid, int code,
                                      std::uint64_t flags);

} // namespace tarn::helper
