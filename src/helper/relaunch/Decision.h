#pragma once

// What to do about an app that shows no content to accessibility: the decision (with the
// in-use check, the bundle check and the restart budget for open_app), the relaunch card and
// its signature, and the hints locate and the other answers give. Main thread.

#include "core/RelaunchPolicy.h"
#include "helper/spine/CallArgs.h"
#include "helper/spine/Context.h"
#include "helper/spine/ToolResult.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace tarn::helper {

class Tools;

// A relaunch decision and the facts about the app it was made on.
struct Decided {
    core::RelaunchDecision decision;
    core::AppFacts facts;
};

// The silent relaunches of this helper: one per app per run and per 600 s.
struct RestartBudgetStore {
    core::RestartBudget budget;
};

// The decision for an app without content; absent when the app is no case for a relaunch
// (content shown, not listed, explicit-only, a browser, no accessibility trust).
boost::asio::awaitable<std::optional<Decided>> emptyDecision(Context &ctx, platform::RunningApp app,
                                                             CallArgs call, bool anyList,
                                                             bool openApp, bool fresh);

// open_app's decision: adds the in-use check, the bundle check and the budget. Never absent.
boost::asio::awaitable<Decided> relaunchDecision(Context &ctx, platform::RunningApp app,
                                                 CallArgs call);

// The bundle as each relaunch card showed it, by the card's nonce: where it lay, its code and
// whether it was verified then. The agreement on a card may start only what that card showed; a
// later card for the same app keeps its own. Main thread; an entry goes with its card.
struct RelaunchCardBundles {
    struct Entry {
        std::string path;
        std::optional<core::CodeIdentity> identity;
        bool verified = false;
    };
    std::map<std::string, Entry> byNonce;
};

// Takes what the relaunch card of this nonce showed out of the store; none when unknown.
std::optional<RelaunchCardBundles::Entry> takeCardBundle(Context &ctx, const std::string &nonce);

std::string relaunchSignature(const platform::RunningApp &app, bool waiting);
ToolResult relaunchUnavailable(const platform::RunningApp &app);
// The relaunch card with the reason of `verdict`, or the unavailable error when the main
// application shows no relaunch cards.
ToolResult relaunchCard(Tools &tools, const platform::RunningApp &app, const CallArgs &call,
                        core::InUse verdict);

// The hint that points the agent to visible operation; its request form only when "_cards"
// lists "visible".
std::string visibleHint(const std::string &name, const CallArgs &call);
// Its request form alone.
std::string visibleRequestHint(const std::string &name);
// The hint that the app shows its content only after a relaunch with accessibility, which
// open_app does.
std::string relaunchHint(const std::string &name);

// locate's hint for an app whose search found nothing; absent when there is nothing to advise.
boost::asio::awaitable<std::optional<std::string>>
emptyContentHint(Context &ctx, platform::RunningApp app, CallArgs call);

// Replaces the spine's stand-in for locate's hint with the one above.
void installEmptyContentHint(Context &ctx);

} // namespace tarn::helper
