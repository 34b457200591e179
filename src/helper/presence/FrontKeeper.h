#pragma once

// The keeper of the front. Every app the helper asks forward is asked through it, and every app
// that came forward by itself after a step is handed to it: until the request is over, such an
// app never keeps the front against the user, the session tap keeps his input from it while it
// is in front, and a request that lands after he chose another app does not keep the front (his
// choice comes back). It is also the one place that decides whether the user chose an app
// himself, from its own record of his input. Main thread.

#include "platform/Events.h"
#include "platform/Runtime.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace tarn::helper {
class Context;
}

namespace tarn::helper::presence {

class FrontKeeper {
public:
    using App = platform::RunningApp;
    using Id = std::uint64_t;

    static constexpr double poll = 0.05;
    // How long the helper's request counts as on its way, and how long after the step let go
    // of its app the user's app is asked for: the platform never says that a request will not
    // land.
    static constexpr double holdLimit = 10.0;
    // How long the user's app is still asked for after a request of the helper's landed.
    static constexpr double landedGrace = 1.0;
    // Between two requests for the user's app while the held app stays in front.
    static constexpr double reaskGap = 0.25;
    // How near a Space change must lie before an activation to have brought the app with it.
    static constexpr double spaceLag = 0.5;
    static constexpr std::size_t recordSize = 128;

    explicit FrontKeeper(Context &ctx);
    ~FrontKeeper();
    FrontKeeper(const FrontKeeper &) = delete;
    FrontKeeper &operator=(const FrontKeeper &) = delete;

    // The context's keeper, made on first use.
    static FrontKeeper &of(Context &ctx);

    // Starts the record of the user's input; later calls do nothing.
    void listen();
    // Whether the user brought `pid` forward himself after `since`: a click into one of its
    // windows, its Dock icon, the app switcher landing on it, a click into its menus.
    bool userChose(std::int32_t pid, double since) const;
    // Whether the user's own input went into `pid` after `since` (keys to the front app, clicks
    // and scrolls to the window under the pointer), or he chose it.
    bool userUsed(std::int32_t pid, double since) const;
    // The app the user chose last after `since`.
    std::optional<std::int32_t> lastChoice(double since) const;

    // The helper is about to ask `app` forward while `back` has the front. An earlier hold on
    // the app ends: this request takes it over. The app is in use until `letGo`.
    Id ask(App app, App back, bool wasHidden);
    // `app` came forward by itself after a step that began at `since`: the front goes back to
    // `back` unless the user chose it since.
    Id cameForward(App app, App back, double since, bool wasHidden);
    // The step is done with the app, or never got it: whenever it takes the front until the
    // request is over, the user's app (or the app he chose since) gets it back, and an app that
    // was hidden is hidden again.
    void letGo(Id id);
    // letGo, then waits until the user's app is in front and a hidden app hidden again, the hold
    // ended, or `limit` seconds passed; true when the user's app is in front.
    boost::asio::awaitable<bool> giveBack(Id id, double limit);
    // Ends a hold without a give-back.
    void release(Id id);
    bool holding(std::int32_t pid) const;
    // The helper's end: every hold is let go; completes once none is left.
    boost::asio::awaitable<void> settle();

private:
    struct Hold {
        Id id = 0;
        App app;
        App back;
        App first; // the app the front belonged to when the hold began
        double since = 0;
        double until = 0;
        bool wasHidden = false;
        bool inUse = true;
        bool requesting = false;
        double lastAsk = -1e18;
        std::multimap<std::int32_t, double> pending; // requests on their way: pid → asked at
        std::set<std::int32_t> asked;                // every app this hold asked forward
        std::set<std::int32_t> tapped;               // apps the tap keeps the user's input from
    };
    // An app that came forward on the Space the user just went to.
    struct Choice {
        double at = 0;
        std::int32_t pid = 0;
    };

    void observe(const platform::Event &e);
    void activated(std::int32_t pid);
    // A hold of `app` from `since`, ending holdLimit from now; it gives the front back to `back`.
    Hold newHold(const App &app, App back, double since, bool wasHidden);
    Hold *find(Id id);
    std::optional<App> appNow(std::int32_t pid) const;
    bool isFront(std::int32_t pid) const;
    void schedule();
    void tick();
    void check(Hold &h, std::optional<std::int32_t> front, double now);
    void syncTap(Hold &h, const std::set<std::int32_t> &want);
    void end(Id id, const char *why);
    boost::asio::awaitable<void> request(Id id, App from);

    Context &ctx_;
    std::map<Id, Hold> holds_;
    Id next_ = 1;
    std::optional<platform::Scheduler::TimerId> timer_;
    std::deque<Choice> choices_;
    std::map<std::int32_t, double> lastUse_;
    double lastScroll_ = -1e18;
    double lastSpace_ = -1e18;
    std::optional<platform::EventService::MonitorId> monitor_;
    std::optional<platform::Workspace::ObserverId> observer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tarn::helper::presence
