#pragma once

#include "helper/link/Connection.h"

#include <functional>
#include <memory>

namespace tarn::helper {

class Tools;

// The node connection of the running helper: the tool table's names and calls, the context's
// control, the avatar store, the desktop's permission, lock and parent reads, the process
// environment. `exit` ends the process with a status once the helper gave back what it holds.
// Tests may stand in for the sockets and for the parent's check.
std::shared_ptr<NodeConnection> connectHelper(Tools &tools, std::function<void(int status)> exit,
                                              SocketFactory sockets = {},
                                              std::function<bool()> parentGone = {});

} // namespace tarn::helper
