#pragma once

#include "helper/spine/ToolResult.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tarn::helper {

class Tools;

// One line per tool: everything the spine must know of it and where its calls go. Each tool's
// own file adds its entry at start-up; the hello, the pause refusal, the permission prompt and
// the router read it here, so the spine itself names no tool.
struct ToolEntry {
    using Handler = std::function<boost::asio::awaitable<ToolResult>(Tools &, const Args &)>;
    // A tool that never waits: answers the call before it returns.
    using Immediate = ToolResult (*)(Tools &, const Args &);
    static constexpr int unplaced = std::numeric_limits<int>::max();

    std::string name;
    // Acting tools change something; the pause and the emergency stop refuse them.
    bool acting = false;
    // Listed in the hello.
    bool announced = true;
    // Where the hello lists it: lower places first, equal places in the order added. The node
    // side checks the protocol's order, so each tool keeps the place it has there.
    int helloPlace = unplaced;
    // The first call of such a tool asks once for missing permissions.
    bool asksPermissions = true;
    // A repeated call with "_confirmed" whose run has ended is refused.
    bool confirmable = false;
    // Without "app" the tool acts on the agent's last app (a visible session looks at it).
    bool targetsLastApp = false;
    // Not empty: the tool is served only in background mode and refuses a foreground call with
    // this text.
    std::string foregroundRefusal{};
    // Empty: the tool is announced but not served on this build.
    Handler foreground{};
    // Empty: background calls take the foreground route.
    Handler background{};
    // Set: the tool never waits, and this serves both routes; a call that has nothing to wait
    // for on its way may then be answered at once, without a coroutine. The table makes the
    // foreground handler from it.
    Immediate immediate = nullptr;
};

class ToolTable {
public:
    // A second entry under one name replaces the first.
    void add(ToolEntry entry);
    const ToolEntry *find(const std::string &name) const;
    // The announced names by their place in the hello, whichever module registered first.
    std::vector<std::string> announced() const;
    const std::vector<ToolEntry> &entries() const { return entries_; }

private:
    std::vector<ToolEntry> entries_;
};

} // namespace tarn::helper
