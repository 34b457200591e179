#pragma once

#include "core/AppGate.h"
#include "core/Expected.h"
#include "core/Stores.h"
#include "helper/spine/AX.h"
#include "helper/spine/Texts.h"
#include "helper/spine/ToolResult.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarn::helper {

class Context;
class Tools;
struct ReadServices;

// One hit of a locate search.
struct LocateHit {
    Element el;
    std::string role;  // "AXRole" as read; empty without one
    std::string title; // the text-area snippet, else the first non-empty text, else empty
    bool enabled = true;
    int score = 1;
    int order = 0;                   // discovery order across the whole call
    std::optional<std::string> menu; // menu hits: the menu path joined by " › "
};

// What a locate id stands for.
struct Located {
    Element el;
    std::int32_t pid = 0;
    std::string role;  // with "AX"
    std::string title; // uncut
    std::optional<std::string> menu;
};

// A root of a walk over an app's tree: menu-bar items carry their title, windows none.
struct SearchRoot {
    Element el;
    std::optional<std::string> title;
};

// The breadth-first search behind locate. No state; any thread, with the services its starter
// took on the main thread.
struct LocateSearch {
    static constexpr int maxEntries = 5000;
    static constexpr int maxDepth = 40;
    static constexpr std::size_t maxChildren = 150;
    static constexpr std::size_t visibleListAbove = 50;
    static constexpr std::size_t hitsWithoutText = 10;
    static constexpr std::size_t maxValueChars = 300;

    struct Result {
        std::vector<LocateHit> hits; // discovery order
        bool truncated = false;      // part of the tree was left unread
        bool paused = false;
    };

    // `deadline` is a point on the helper's clock. `text` is already trimmed. `entries` is the
    // budget of elements read (other than maxEntries only for measuring larger trees).
    static Result run(const ReadServices &use, const std::vector<SearchRoot> &roots, const std::string &text,
                      const std::optional<std::string> &role, double deadline,
                      int entries = maxEntries);
};

// Roots of every walk over an app's tree: sheets, then windows (focused first, the agent
// application's own left out, other Spaces when asked), then menu-bar items except the first.
// Any thread, with the services its starter took on the main thread.
std::vector<SearchRoot> axSearchRoots(const ReadServices &use, std::int32_t pid, bool menus,
                                     bool windows, bool offSpace);

// Whether the app's windows on other Spaces may be searched or shown ("_allowedApps").
bool offSpaceAllowed(Context &ctx, const platform::RunningApp &app, const core::AppList &allowed);

// The id store of locate: "e1", "e2", … valid for 60 s, never reused within the process.
// Written by locate, read by the acting tools. Main thread only.
core::ExpiringStore<Located> &locatedStore(Context &ctx);
// The element behind an id while it is valid.
std::optional<Located> located(Context &ctx, const std::string &id);

// The tool "locate".
boost::asio::awaitable<ToolResult> locate(Tools &tools, const Args &args);

// Ranked order: higher score, then enabled, then discovery order.
bool ranksBefore(const LocateHit &a, const LocateHit &b);

// A role as the agent reads it: every "AX" removed ("AXTextField" → "TextField").
std::string roleWithoutAX(std::string role);

// The app a reading tool looks at, or the text it refuses with: accessibility not granted,
// no running app under "app", or an app blocked for agents, checked in that order.
core::Expected<platform::RunningApp, std::string> lookedAtApp(Context &ctx, const Args &args);

void registerLocateTools(Tools &tools);

} // namespace tarn::helper
