#pragma once

#include "helper/spine/CallArgs.h"
#include "helper/spine/ToolResult.h"
#include "platform/Workspace.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace tarn::helper {

// The hint locate adds when it found nothing in an app's windows: why the app may show no
// content and what to do about it (relaunch, visible operation, another Space). The relaunch
// family installs the real one in the context; this stand-in never has a hint. A hint never
// fails and changes nothing locate relies on. Main thread.
class EmptyContentAdvisor {
public:
    virtual ~EmptyContentAdvisor() = default;
    virtual boost::asio::awaitable<std::optional<std::string>> hint(platform::RunningApp app,
                                                                    CallArgs call);
};

} // namespace tarn::helper
