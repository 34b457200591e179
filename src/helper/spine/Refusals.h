#pragma once

#include "core/DevTools.h"
#include "core/VisibleRules.h"
#include "helper/spine/AX.h"
#include "helper/spine/WindowList.h"
#include "platform/Platform.h"
#include "platform/Workspace.h"

#include <optional>
#include <string>
#include <vector>

namespace tarn::helper {

// An accessibility element as the developer-tools guard walks it.
struct ConsoleProbeNode {
    AXWith read;
    Element el;
    std::string role() const;
    std::optional<std::string> url() const;
    std::optional<ConsoleProbeNode> parent() const;
    std::vector<ConsoleProbeNode> children() const;
};
static_assert(core::DevToolsNode<ConsoleProbeNode>);

// The engine of an app's bundle; unknown without a bundle.
core::DevTools::Engine devToolsEngine(Context &ctx, const std::optional<platform::RunningApp> &app);

// The refusal for acting inside an app's developer-tools console; absent when allowed. Reads
// through the desktop services it is given (any thread); `engine` is devToolsEngine's answer.
std::optional<std::string>
consoleRefusal(const platform::Platform &desk, const platform::RunningApp &app,
               const std::optional<Element> &element, const std::optional<platform::Point> &at,
               const std::optional<std::vector<core::ScreenWindow>> &windows,
               core::DevTools::Engine engine, const WindowListing *listing = nullptr);

// The refusal acting tools ask about a target before they act; absent when allowed. Any
// thread, as consoleRefusal.
std::optional<std::string>
targetRefusal(const platform::Platform &desk, const std::optional<platform::RunningApp> &app,
              const std::optional<Element> &element, const std::optional<platform::Point> &at,
              const std::vector<std::string> &titles, core::DevTools::Engine engine,
              const WindowListing *listing = nullptr);

} // namespace tarn::helper
