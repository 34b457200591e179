#pragma once

// An acting step's messages to its target app (reads, writes, presses) run on a worker thread:
// an app that answers late or never holds that worker for its messaging time-out, never the main
// loop, so the emergency stop, the hot key and other agents' calls are served meanwhile. The
// step awaits the segment and reads the pause latch again before it acts on the answer; a
// segment that writes or presses reads the latch right before it does.

#include "helper/spine/AX.h"
#include "helper/spine/AppMessagePool.h"
#include "helper/spine/CallArgs.h"
#include "helper/spine/Context.h"
#include "helper/spine/ToolResult.h"
#include "platform/Events.h"
#include "platform/Runtime.h"
#include "platform/WindowServer.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarn::helper {

class Control;

// What a segment uses, taken from the context on the main thread by the step that starts it.
// The context waits for its jobs before it ends, so all of it outlives the segment.
struct AppLink {
    platform::Platform services;
    platform::Accessibility *ax = nullptr;
    platform::WindowServer *windows = nullptr;
    const Control *control = nullptr;

    // Main thread.
    static AppLink of(Context &ctx);

    AXWith reader() const { return AXWith{ax}; }
    // Why the agent's work is paused, if it is. Any thread.
    std::optional<std::string> pauseReason() const;
};

// Why a background step's act was not sent (sendAct, postAct): the user works in the app
// himself since the step's check, or the app's focus is no longer where the step saw it.
enum class ActStop { none, userActs, focusMoved };

// What a write or press sent from a segment worker came to: the pause that kept it from being
// sent, the step's check that stopped it, else the app's answer (an accessibility error code).
struct SentMessage {
    std::optional<std::string> paused;
    ActStop stop = ActStop::none;
    int code = 0;
    bool stopped() const { return paused || stop != ActStop::none; }
    bool ok() const { return !stopped() && code == 0; }
};

// What a background step saw at its own last check before acting. Every act it sends after
// that goes out only while this still holds, judged right before sending on the thread that
// sends it: not paused, the app still behind the user's front app when it was behind then, and
// no input of the user's into the app since. Main thread to make; any thread to read.
struct ActCheck {
    std::int32_t pid = 0;
    // The app's name in the refusal texts.
    std::string name;
    // The step's check, on the scheduler's clock.
    double since = 0;
    // The app lay behind then: its coming forward stops the act.
    bool behind = true;
    // Only what moves the app's focus counts as his input (his keys, his clicks into a field;
    // not a click that only brings the app forward).
    bool focusMovesOnly = false;

    // The check made now, for the app as it stands.
    static ActCheck now(Context &ctx, const platform::RunningApp &app);
};

// The German answer to an act the check stopped.
std::string actStopText(ActStop stop, const std::string &appName);

// An attribute and the value written to it; with a guard, only if the guard holds as the app
// takes the write (the answer is then platform::GuardNotMet).
struct AttrWrite {
    std::string attr;
    platform::AttrValue value;
    std::optional<platform::WriteGuard> guard = std::nullopt;
};

// On a segment worker: the attribute written (the element pressed, without a write) within
// `timeout`, unless the agent's work is paused right before it would be sent.
SentMessage sendWith(const AppLink &link, platform::Element el, double timeout,
                     const AttrWrite *write);

// Runs work(link) on a segment worker in the context's job group and resumes the step with its
// result. The work reads the desktop only through the link (the shared readers take its services
// or its `AXWith`) and touches nothing else of the context. Not a coroutine: the job is handed
// over as it is made.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F &, const AppLink &>> appMessages(Context &ctx,
                                                                               F work) {
    return platform::offMain(ctx.scheduler(), appMessagePool(ctx), ctx.jobs(),
                             [link = AppLink::of(ctx), work = std::move(work)]() mutable {
                                 return work(std::as_const(link));
                             });
}

// The one road of a background step's acts. On a segment worker: the press (no write) or the
// attribute write, sent only when the step's check still holds right before it; a write always
// carries a guard the app judges as it takes it (its own `guard`, if any, sharpened by the
// check), so an act already on its way when the user acts does not land either.
SentMessage sendAct(const AppLink &link, const ActCheck &check, platform::Element el,
                    double timeout, const AttrWrite *write);
// The same for events posted to the app's process alone, all of them or none. Main thread.
SentMessage postAct(const AppLink &link, const ActCheck &check,
                    const std::vector<platform::Event> &events);
// Where the check stands now: none to go on. Any thread.
SentMessage actCheck(const AppLink &link, const ActCheck &check);

// sendAct on a segment worker. Not a coroutine: the job is handed over as it is made.
boost::asio::awaitable<SentMessage> actOffMain(Context &ctx, ActCheck check, platform::Element el,
                                               double timeout, std::optional<AttrWrite> write);

// sendWith on a segment worker. Not a coroutine: the job is handed over as it is made.
boost::asio::awaitable<SentMessage> sendOffMain(Context &ctx, platform::Element el, double timeout,
                                                std::optional<AttrWrite> write);

// The app gate (operate/Gate.h) with the app's window read off the main thread, and only when
// the gate gets that far (an app that is missing or blocked is refused without it).
boost::asio::awaitable<std::optional<ToolResult>>
gateOffMain(Context &ctx, const std::optional<platform::RunningApp> &app, const CallArgs &call);

} // namespace tarn::helper
