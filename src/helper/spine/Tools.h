#pragma once

#include "helper/spine/Turns.h"
#include "helper/spine/ToolResult.h"
#include "platform/Accessibility.h"
#include "platform/Runtime.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarn::helper {

// The one tool object: every call enters here. Tools of the later subsystems are reached through
// the routing table, which their modules fill at start-up.
class Tools {
public:
    using Handler = std::function<boost::asio::awaitable<ToolResult>(Tools &, const Args &)>;
    struct Route {
        Handler foreground;
        // Empty: the same as the foreground handler.
        Handler background;
    };
    struct Approval {
        std::string signature;
        double at = 0;
    };

    explicit Tools(platform::Scheduler &scheduler);
    Tools(const Tools &) = delete;
    Tools &operator=(const Tools &) = delete;

    // The entry for every call: one call per agent at a time, booked on its run.
    boost::asio::awaitable<ToolResult> call(std::string tool, Args args);

    void setRoute(const std::string &tool, Route route);
    bool serves(const std::string &tool) const { return routes_.count(tool) > 0; }

    static const std::set<std::string> &acting();
    static const std::set<std::string> &targetsLastApp();

    std::map<std::string, Approval> approvals;
    bool permissionsAsked = false;
    TurnTaker turns;
    platform::Scheduler &scheduler() { return scheduler_; }

    // App lookup: a running regular app by name.
    static std::optional<platform::RunningApp> findApp(const std::string &name);
    static std::vector<std::string> appNames(const platform::RunningApp &app);

private:
    boost::asio::awaitable<ToolResult> dispatch(const std::string &tool, const Args &args);

    platform::Scheduler &scheduler_;
    std::map<std::string, Route> routes_;
};

// App classifications at run time.
bool isBlocked(const platform::RunningApp &app);
bool isExplicitOnly(const platform::RunningApp &app);
bool isExplicitOnly(const std::optional<std::string> &bundleId,
                    const std::optional<std::string> &bundlePath,
                    const std::vector<std::string> &names);
bool isTerminal(const std::optional<platform::RunningApp> &app);
bool showsTarn(const platform::RunningApp &app);
bool isTarnTitled(const platform::Element &el);

// The bundle file name without its extension ("TextEdit" of ".../TextEdit.app").
std::optional<std::string> bundleFileStem(const std::optional<std::string> &bundlePath);

// Lenient argument reads: a missing key or another type counts as absent.
std::optional<std::string> argString(const Args &args, const char *key);

} // namespace tarn::helper
