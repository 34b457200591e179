/*
 * Carries out one confirmed input step (click, scroll, text or key) on an app, either within a
 * longer visible session or with the app in front for that step alone. Both paths run their
 * refusal check, take the control lease, remember the app for the run, and report back to the
 * lease once the step has returned. The session path reuses a standing session or begins one, then
 * hands the action to performVisible. The brief path passes a body to the foreground switch; that
 * body picks a coroutine by action kind. A shared BriefMark and a stop test link the body to its
 * frame, which afterwards decides whether the pointer goes back.
 */
#include "helper/visible/VisibleSteps.h"

#include "core/Log.h"
#include "core/SpaceCard.h"
#include "core/UnicodeText.h"
#include "core/VisibleRules.h"
#include "helper/operate/KeyMap.h"
#include "helper/presence/Foreground.h"
#include "helper/reading/OffSpace.h"
#include "helper/relaunch/SpaceCards.h"
#include "helper/spine/Control.h"
#include "helper/spine/Events.h"
#include "helper/spine/Sessions.h"
#include "helper/spine/Texts.h"
#include "helper/spine/Tools.h"
#include "helper/visible/Perform.h"
#include "helper/visible/VisibleRefusals.h"
#include "helper/visible/VisibleSessions.h"

#include <boost/system/system_error.hpp>

#include <memory>

namespace tarn::helper {

namespace asio = boost::asio;
using platform::RunningApp;
using Stop = core::VisibleStep::Stop;

namespace {

// A brief step types in pieces of at most this many UTF-16 units, 8 ms apart.
constexpr std::size_t pieceUnits = 16;
constexpr double pieceGap = 0.008;

// Called once the lease is held, so a call refused before that leaves the run's lastApp untouched.
// Each later step of the run overwrites it.
void rememberApp(Context &ctx, const CallArgs &call, const RunningApp &app) {
    // An empty "_run" names no run, as for the call itself.
    if (const std::string *run = call.runId()) ctx.sessions().run(*run)->lastApp = app;
}

// The session's stop test as the event sequences ask it. Built outside the coroutines: GCC 12
// mishandles capturing lambdas near co_await.
VisibleStop sessionStop(visible::VisibleSessions &sessions, visible::VisibleSessions::Session s) {
    // The session handle is copied into the closure while the VisibleSessions object is held by
    // reference, so that object must outlive the returned test.
    return [&sessions, s = std::move(s)]() -> std::optional<std::string> {
        if (auto stop = sessions.stop(s)) return stop->text();
        return std::nullopt;
    };
}

asio::awaitable<ToolResult> performInSession(Context &ctx, visible::VisibleSessions &sessions,
                                             visible::VisibleSessions::Session session,
                                             VisibleAction action, RunningApp app,
                                             presence::AgentLook look) {
    // While the step runs the session cannot end for idleness; its idle time counts from here.
    session->state.stepStarted(ctx.scheduler().now());
    ToolResult result =
        co_await performVisible(ctx, std::move(action), app, sessionStop(sessions, session), look);
    // Reached for error results as well, so a step that was refused or stopped midway also
    // restarts the idle time.
    session->state.stepEnded(ctx.scheduler().now());
    co_return result;
}

// What the brief body knows across its awaits and tells the frame afterwards.
struct BriefMark {
    // Time on the scheduler's clock, set by briefBody before its first stop test.
    double stepStart = 0;
    // Set by the stop test alone and not cleared again; visibleBriefStep reads it once the body is
    // done.
    bool interrupted = false;
    // The user's pointer, read as the step first moves it; only then is it put back.
    std::optional<platform::Point> saved;
};

// Builds the test that the brief coroutines ask between their waits: a text means stop and becomes
// the error answer, nullopt means go on. It shares ownership of the mark, so the finding reaches
// the frame that made it.
VisibleStop briefStop(Context &ctx, RunningApp app, std::shared_ptr<BriefMark> mark) {
    return [&ctx, app = std::move(app), mark]() -> std::optional<std::string> {
        auto &control = ctx.control();
        // A pause is answered first and leaves the interrupted flag as it was, so a step ended by
        // a pause alone still gets its pointer put back.
        if (auto reason = control.pauseReason()) return Stop::paused(*reason).text();
        if (core::VisibleStep::interrupted(mark->stepStart, control.lastUserAction,
                                           control.lastSignificantMove)) {
            mark->interrupted = true;
            core::helperLog("sichtbar",
                            nameInText(app) + ": Mensch hat eingegriffen — abgebrochen");
            return Stop::interrupted().text();
        }
        return std::nullopt;
    };
}

// The first pointer move of a brief step saves where the user left it.
void movePointer(Context &ctx, BriefMark &mark, core::Point to) {
    // Only the first reading counts: a later one would find the pointer where the step itself had
    // put it.
    if (!mark.saved) {
        auto *events = ctx.desktop().events;
        mark.saved = events ? events->pointerLocation() : platform::Point{};
    }
    postPointerMove(ctx, to);
}

// The point check, the agent cursor at the point, the pointer there, then 40 ms: the refusal
// that ended it, or none.
asio::awaitable<std::optional<std::string>>
briefMoveTo(Context &ctx, const RunningApp &app, const presence::AgentLook &look, BriefMark &mark,
            core::Point point, presence::CursorAction action, const VisibleStop &stop) {
    // A point that is refused costs nothing visible: neither the agent cursor nor the pointer has
    // moved yet, and BriefMark::saved stays empty.
    if (auto refused = visiblePointRefusal(ctx, app, point, std::nullopt)) co_return refused;
    if (auto text = co_await pointPreparation(ctx, app, look, point, action, stop)) co_return text;
    movePointer(ctx, mark, point);
    co_await waitThrough(ctx, VisibleTimings::afterMove);
    co_return std::nullopt;
}

asio::awaitable<ToolResult> briefClick(Context &ctx, VisibleAction::Click step, RunningApp app,
                                       presence::AgentLook look, std::shared_ptr<BriefMark> mark,
                                       VisibleStop stop, std::string detail) {
    const auto action = presence::CursorAction::click();
    if (auto refused = co_await briefMoveTo(ctx, app, look, *mark, step.point, action, stop))
        co_return ToolResult::error(*refused);
    // The stop test goes along into clickAt, so a pause or the user's hand can still end the step
    // after the pointer has arrived.
    if (auto text = co_await clickAt(ctx, app, step.point, step.right, step.twice, stop))
        co_return ToolResult::error(*text);
    co_return ToolResult::text("Sichtbar geklickt: " + detail + " in " + nameInText(app) + ".");
}

asio::awaitable<ToolResult> briefScroll(Context &ctx, VisibleAction::Scroll step, RunningApp app,
                                        presence::AgentLook look, std::shared_ptr<BriefMark> mark,
                                        VisibleStop stop, std::string detail) {
    const auto action = presence::CursorAction::none();
    if (auto refused = co_await briefMoveTo(ctx, app, look, *mark, step.point, action, stop))
        co_return ToolResult::error(*refused);
    // briefMoveTo ended with a wait, during which the user may have acted or another window may
    // have come over the point. Both tests are therefore repeated here, and nothing suspends
    // between them and the wheel event.
    if (auto text = stop()) co_return ToolResult::error(*text);
    if (auto refused = visiblePointRefusal(ctx, app, step.point, std::nullopt))
        co_return ToolResult::error(*refused);
    postWheel(ctx, step.dx, step.dy);
    co_return ToolResult::text("Sichtbar gescrollt: " + detail + " in " + nameInText(app) + ".");
}

asio::awaitable<ToolResult> briefType(Context &ctx, VisibleAction::Type step, RunningApp app,
                                      presence::AgentLook look, VisibleStop stop) {
    // Graphemes, the count used for the preparation and the success text. The sending loop counts
    // UTF-16 units instead: an emoji stored as a surrogate pair is 1 here and 2 there.
    const auto chars = static_cast<int>(core::graphemeCount(step.text));
    if (auto text = co_await keyboardPreparation(ctx, app, look, chars, stop))
        co_return ToolResult::error(*text);
    const std::u16string units = core::toUtf16(step.text);
    std::size_t sent = 0;
    // Each round sends one piece and then waits, so 40 units take at least three pieces and 24 ms.
    // An empty text skips the loop and is reported as 0 characters typed.
    while (sent < units.size()) {
        // Asked anew before each piece, because the wait after the previous one gave the user time
        // to step in or the keyboard focus time to change. The stop text wins; the keyboard check
        // runs only without one.
        std::optional<std::string> ended = stop();
        if (!ended) ended = visibleKeyboardRefusal(ctx, app);
        if (ended) {
            // Before the first piece the bare reason is enough. Later the caller must learn how
            // much was already posted, or a retry would type it twice: with 32 of 40 units sent,
            // the text starts "Nach 32 von 40 Zeichen: ".
            if (sent == 0) co_return ToolResult::error(*ended);
            co_return ToolResult::error("Nach " + std::to_string(sent) + " von " +
                                        std::to_string(units.size()) + " Zeichen: " + *ended);
        }
        // A piece never ends between the two halves of a surrogate pair.
        const std::size_t end = core::utf16ChunkEnd(units, sent, pieceUnits);
        for (bool down : {true, false}) {
            // The characters travel in the event's unicode field, with key code 0 for every piece;
            // the key-down and the key-up carry the same text.
            platform::Event e = platform::Event::key(Events::source(ctx), 0, down);
            e.unicode = units.substr(sent, end - sent);
            postTo(ctx, app.pid, e);
        }
        sent = end;
        co_await waitThrough(ctx, pieceGap);
    }
    co_return ToolResult::text("Sichtbar getippt: " + std::to_string(chars) + " Zeichen in " +
                               nameInText(app) + ".");
}

asio::awaitable<ToolResult> briefKey(Context &ctx, VisibleAction::Key step, RunningApp app,
                                     presence::AgentLook look, VisibleStop stop) {
    // Parsed before the preparation, so an unknown combination is answered without any wait or
    // visible sign.
    const auto press = KeyMap::parse(ctx, step.combo);
    if (!press) co_return ToolResult::error("Unbekannte Taste: " + step.combo);
    if (auto text = co_await keyboardPreparation(ctx, app, look, 1, stop))
        co_return ToolResult::error(*text);
    // Checked after the awaited preparation, since the app's state may have changed meanwhile; the
    // key press follows directly.
    if (auto refused = visibleKeyboardRefusal(ctx, app)) co_return ToolResult::error(*refused);
    co_await pressKey(ctx, app.pid, press->code, press->flags);
    co_return ToolResult::text("Sichtbar gedrückt: " + step.combo + " in " + nameInText(app) + ".");
}

// The step while the app is in front.
asio::awaitable<ToolResult> briefBody(Context &ctx, VisibleAction action, RunningApp app,
                                      presence::AgentLook look, std::shared_ptr<BriefMark> mark) {
    // The stop test weighs the user's last input against this time, so it has to be set before the
    // first call of stop.
    mark->stepStart = ctx.scheduler().now();
    if (auto *events = ctx.desktop().events) ctx.control().anchorMouse(events->pointerLocation());
    VisibleStop stop = briefStop(ctx, app, mark);
    if (auto text = stop()) co_return ToolResult::error(*text);
    const auto consoleRefused = co_await visibleConsoleRefusal(ctx, action, app);
    // The console check may suspend, so the stop test is asked again. It comes before the check's
    // own answer: if both have something to say, the stop text is returned.
    if (auto text = stop()) co_return ToolResult::error(*text);
    if (consoleRefused) co_return ToolResult::error(*consoleRefused);
    const std::string detail = action.detail();
    if (auto *c = action.as<VisibleAction::Click>())
        co_return co_await briefClick(ctx, *c, app, look, mark, stop, detail);
    if (auto *s = action.as<VisibleAction::Scroll>())
        co_return co_await briefScroll(ctx, *s, app, look, mark, stop, detail);
    if (auto *t = action.as<VisibleAction::Type>())
        co_return co_await briefType(ctx, *t, app, look, stop);
    if (auto *k = action.as<VisibleAction::Key>())
        co_return co_await briefKey(ctx, *k, app, look, stop);
    // Reached by an action that is none of the four kinds above, after the stop and console checks
    // but before any input is posted.
    co_return ToolResult::error("Ziehen geht erst mit einer neueren Tarnd-Version.");
}

presence::Foreground::Body makeBody(Context &ctx, VisibleAction action, RunningApp app,
                                    presence::AgentLook look, std::shared_ptr<BriefMark> mark) {
    // A plain lambda that returns the coroutine: briefBody takes its arguments by value, so they
    // live in the coroutine's own frame and not in the closure. The context is held by reference
    // and must outlive the body.
    return [&ctx, action = std::move(action), app = std::move(app), look = std::move(look),
            mark = std::move(mark)] { return briefBody(ctx, action, app, look, mark); };
}

} // namespace

// Starts from "Ziehen" and lets a matching kind replace it, so an action that is none of the four
// keeps that word.
std::string visibleVerb(const VisibleAction &action) {
    const char *verb = "Ziehen";
    if (action.as<VisibleAction::Click>()) verb = "Klick";
    if (action.as<VisibleAction::Scroll>()) verb = "Scrollen";
    if (action.as<VisibleAction::Type>()) verb = "Tippen";
    if (action.as<VisibleAction::Key>()) verb = "Taste";
    return std::string(verb) + " (sichtbar)";
}

asio::awaitable<ToolResult> visibleSessionStep(Tools &tools, RunningApp app, CallArgs call,
                                               VisibleAction action, bool spaceConfirmed) {
    Context &ctx = tools.context();
    const std::string name = nameInText(app);
    // A reference into the by-value parameter, which lives in the coroutine frame and so stays
    // valid across the awaits.
    const std::string &agent = call.agent;
    const std::string run = call.run.value_or("");

    if (auto refused = co_await visibleActionRefusal(ctx, action, app, true))
        co_return ToolResult::error(*refused);
    if (auto refused = ctx.control().acquire(agent)) co_return ToolResult::error(*refused);
    const auto look = presence::AgentLook::from(call, ctx.avatars());
    rememberApp(ctx, call, app);

    auto &sessions = visible::VisibleSessions::of(ctx);
    // With a session standing for this app, run and agent, the Space check, the start and the note
    // are all skipped.
    if (auto session = sessions.current(app, run, agent)) {
        ToolResult result = co_await performInSession(ctx, sessions, session, action, app, look);
        ctx.control().acted(agent, app);
        co_return result;
    }

    if (!spaceConfirmed) {
        auto *ws = ctx.desktop().workspace;
        // Looks the app up again by its pid for its present state, falling back to the one passed
        // in when there is no workspace or no such process.
        const RunningApp now = (ws ? ws->application(app.pid) : std::nullopt).value_or(app);
        const bool elsewhere = co_await OffSpace::onlyOnOtherSpaceOffMain(ctx, now);
        // The Space check was awaited, so a pause may have begun meanwhile; it takes precedence
        // over offering the card.
        if (auto reason = ctx.control().pauseReason())
            co_return ToolResult::error(pausedAbortText(*reason));
        if (elsewhere)
            co_return spaceCard(tools, app, call, core::SpaceCard::visibleStep(action.signature()));
    }

    // Failing here returns without reporting to the lease through acted, since no step has run.
    auto [session, problem] = co_await sessions.begin(app, run, agent, visibleVerb(action));
    if (!session)
        co_return ToolResult::error(problem.value_or(name + " ließ sich nicht sichtbar bedienen."));
    const std::string note = "Sichtbar: " + name + " ist vorn und bleibt es, solange " + agent +
                             " dort arbeitet (bis " +
                             std::to_string(static_cast<int>(core::VisibleSessionState::idle)) +
                             " s Pause) — danach deine App und Maus zurück";
    ToolResult result = co_await performInSession(ctx, sessions, session, action, app, look);
    ctx.control().acted(agent, app);
    // Added to an error result too, because the session was begun whether or not its first step
    // succeeded.
    result.content.push_back(ToolResult::textItem(note));
    result.foreground = note;
    co_return result;
}

asio::awaitable<ToolResult> visibleBriefStep(Tools &tools, RunningApp app, CallArgs call,
                                             VisibleAction action) {
    Context &ctx = tools.context();
    const std::string &agent = call.agent;

    if (auto refused = co_await visibleActionRefusal(ctx, action, app, false))
        co_return ToolResult::error(*refused);
    if (auto refused = ctx.control().acquire(agent)) co_return ToolResult::error(*refused);
    const auto look = presence::AgentLook::from(call, ctx.avatars());
    rememberApp(ctx, call, app);

    // Shared, because the body's coroutine writes it and this frame reads it after the foreground
    // switch has returned.
    auto mark = std::make_shared<BriefMark>();
    const std::string verb = visibleVerb(action);
    ToolResult result = co_await presence::Foreground::brief(
        ctx, app, verb, {}, makeBody(ctx, action, app, look, mark));

    // Only a pointer the step itself moved goes back, and not when the user stepped in.
    if (mark->saved && !mark->interrupted) {
        // Runs for failed steps as well: a click refused after the pointer had moved still gives
        // it back.
        if (auto *events = ctx.desktop().events) {
            events->warpPointer(*mark->saved);
            events->associateMouseAndCursor(true);
        }
        // Makes the restored position the new mouse anchor, as briefBody did with the starting
        // position.
        ctx.control().anchorMouse(*mark->saved);
    }
    ctx.control().acted(agent, app);
    co_return result;
}

// The lambdas keep a reference to the tools, which must outlive the frames. The other arguments
// are moved into the coroutines' by-value parameters, so callers need not keep them alive.
VisibleStepFrames visibleStepFrames(Tools &tools) {
    VisibleStepFrames frames;
    frames.session = [&tools](RunningApp app, CallArgs call, VisibleAction action, bool space) {
        return visibleSessionStep(tools, std::move(app), std::move(call), std::move(action), space);
    };
    frames.brief = [&tools](RunningApp app, CallArgs call, VisibleAction action) {
        return visibleBriefStep(tools, std::move(app), std::move(call), std::move(action));
    };
    return frames;
}

} // namespace tarn::helper
