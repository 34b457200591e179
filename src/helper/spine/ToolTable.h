#pragma once

#include "helper/spine/ToolResult.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <vector>

namespace tarn::helper {

class Tools;

// One line per tool: what the spine must know of it and where its calls go. Each tool's own
// file adds its entry at start-up; the hello, the pause refusal and the router read it here.
struct ToolEntry {
    using Handler = std::function<boost::asio::awaitable<ToolResult>(Tools &, const Args &)>;

    std::string name;
    // Acting tools change something; the pause and the emergency stop refuse them.
    bool acting = false;
    // Listed in the hello.
    bool announced = true;
    // A repeated call with "_confirmed" whose run has ended is refused.
    bool confirmable = false;
    // Without "app" the tool acts on the agent's last app (a visible session looks at it).
    bool targetsLastApp = false;
    // Served only in background mode.
    bool backgroundOnly = false;
    // Empty: the tool is announced but not served on this build.
    Handler foreground{};
    // Empty: background calls take the foreground route.
    Handler background{};
};

class ToolTable {
public:
    // A second entry under one name replaces the first.
    void add(ToolEntry entry);
    const ToolEntry *find(const std::string &name) const;
    // The announced names: the protocol's tools in the protocol's order, whichever module
    // registered first, then any others in the order they were added.
    std::vector<std::string> announced() const;
    const std::vector<ToolEntry> &entries() const { return entries_; }

private:
    std::vector<ToolEntry> entries_;
};

} // namespace tarn::helper
