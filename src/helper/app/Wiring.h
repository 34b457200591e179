#pragma once

#include "helper/link/Connection.h"

#include <memory>

namespace tarn::helper {

class Tools;

// The node connection of the running helper: the tool table's names and calls, the context's
// control, the avatar store, the desktop's permission, lock and parent reads, the process
// environment and a real exit.
std::shared_ptr<NodeConnection> connectHelper(Tools &tools);

} // namespace tarn::helper
