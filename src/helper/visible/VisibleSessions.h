#pragma once

// Visible sessions: one app kept in front for one agent of one run, so that several visible
// steps can use the real mouse and keyboard one after another. A session begins after the
// user's pause with the session tap armed, is checked every 0.1 s, ends on the user's first
// input, a pause, 10 s without activity, the end of its run, an open card, the app leaving the
// front, a call for another app, or a tap the system took away; then the pointer, the front app
// and the app's hidden state go back to how the user left them. Main thread; the tap reports
// from its own thread through the main loop.

#include "core/VisibleRules.h"
#include "core/VisibleSession.h"
#include "helper/spine/VisibleSession.h"
#include "helper/visible/SessionStart.h"
#include "platform/Runtime.h"
#include "platform/Workspace.h"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarn::helper {
class Context;
}

namespace tarn::helper::visible {

class VisibleSessions final : public helper::VisibleSessions {
public:
    static constexpr double tickSeconds = 0.1;
    // How long the end waits for a running step before it gives the pointer and front back.
    static constexpr double busyWait = 1.0;
    // How long a start waits for its tap before it counts as refused.
    static constexpr double tapWait = 1.0;

    // One session. Held by the steps that run in it; `ended` is written once.
    struct Active {
        Active(platform::RunningApp app, std::string run, std::string agent,
               std::optional<platform::RunningApp> previous, platform::Point yours, bool wasHidden,
               double started)
            : app(std::move(app)), run(std::move(run)), agent(std::move(agent)),
              previous(std::move(previous)), yours(yours), wasHidden(wasHidden), state(started) {}

        platform::RunningApp app;
        std::string run;
        std::string agent;
        std::optional<platform::RunningApp> previous; // none when the target was in front
        platform::Point yours;                        // the pointer at the start
        bool wasHidden = false;
        core::VisibleSessionState state;
        std::optional<std::string> input; // "key", "mouse", "scroll", "gesture"
        bool cardOpen = false;
        std::optional<core::SessionEnd> ended;
        double endedAt = 0;                // when `ended` was written
        std::optional<std::uint64_t> hold; // the keeper's hold on the app, when it was asked for
    };
    using Session = std::shared_ptr<Active>;

    explicit VisibleSessions(Context &context);
    ~VisibleSessions() override;
    VisibleSessions(const VisibleSessions &) = delete;
    VisibleSessions &operator=(const VisibleSessions &) = delete;

    // The context's sessions, installed there on first use.
    static VisibleSessions &of(Context &context);

    // The agent's running session for this run and app, while the app is in front.
    Session current(const platform::RunningApp &app, const std::string &run,
                    const std::string &agent) const;
    // Starts a session after the user's pause; the session, or the German text for the agent.
    boost::asio::awaitable<std::pair<Session, std::optional<std::string>>>
    begin(platform::RunningApp app, std::string run, std::string agent, std::string what);
    // Ends the session once; its restoration runs after any earlier one.
    void end(const Session &session, core::SessionEnd reason);
    // Why a step in the session must stop now; none while it may go on.
    std::optional<core::VisibleStep::Stop> stop(const Session &session) const;
    // The session tap's first input (main thread).
    void humanInput(const std::string &kind);
    // The session tap was refused or disabled by the system (main thread).
    void tapLost(const std::string &why);
    // Whether the app is still held back after a start that gave up.
    bool holding(std::int32_t pid) const;

    // The session, also an ended one while it is restored; null when none.
    const Session &session() const { return active_; }
    // Completes once every restoration started so far is done.
    boost::asio::awaitable<void> restored();
    // The helper's end: the session ends for the pause `reason` and gives the user back his
    // pointer, front app and hidden app; completes once every restoration is done.
    boost::asio::awaitable<void> endForExit(std::string reason);

    // The spine's view.
    std::optional<helper::VisibleSessions::Active> active() const override;
    boost::asio::awaitable<void> observeCall(std::optional<std::int32_t> appPid, std::string agent,
                                             bool targetsApp) override;
    void end(core::SessionEnd reason) override;
    void markCardOpen() override;

private:
    // One restoration: done once it ran, with the calls that wait for it.
    struct Finishing {
        bool done = false;
        std::vector<boost::asio::any_completion_handler<void()>> waiters;
    };
    static boost::asio::awaitable<void> waitFor(std::shared_ptr<Finishing> f);
    void complete(Finishing &f);

    void armTick();
    void tick();
    boost::asio::awaitable<bool> waitKeyWindow(platform::RunningApp app,
                                               std::function<bool()> stop);
    // What a session start knows before its steps run.
    struct StartFacts {
        platform::RunningApp app;
        std::optional<platform::RunningApp> previous;
        bool wasActive = false;
        bool wasHidden = false;
        double started = 0;
        std::optional<std::uint64_t> hold; // the keeper's hold, once the app was asked for
    };
    SessionStart::Steps startSteps(StartFacts &facts);
    boost::asio::awaitable<bool> bringForward(StartFacts &facts, std::function<bool()> stop);
    boost::asio::awaitable<bool> tapReady();
    boost::asio::awaitable<void> restoreFailedStart(SessionStart::Outcome outcome,
                                                    const StartFacts &facts);
    boost::asio::awaitable<void> finishAfter(std::shared_ptr<Finishing> previous, Session session,
                                             std::shared_ptr<Finishing> mine);
    boost::asio::awaitable<void> finish(Session session);
    bool userActedSince(double t) const;

    Context &ctx_;
    Session active_;
    platform::Scheduler::TimerId timer_ = 0;
    std::shared_ptr<Finishing> finishing_;
    bool tapLost_ = false; // since the tap was last armed
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Puts the real visible sessions into the context, in place of the spine's stand-in.
void installVisibleSessions(Context &context);

} // namespace tarn::helper::visible
