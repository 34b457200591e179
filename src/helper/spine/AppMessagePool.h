#pragma once

#include "helper/spine/Context.h"

#include <boost/asio/thread_pool.hpp>

namespace tarn::helper {

// The worker threads of the messages to apps ("tarn.helper.app-messages"): their own, so that
// hung apps never hold up the reading tools' pool. Main thread.
boost::asio::thread_pool &appMessagePool(Context &ctx);

} // namespace tarn::helper
