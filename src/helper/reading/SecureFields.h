#pragma once

#include "helper/spine/AX.h"
#include "platform/Geometry.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarn::helper {

class Context;

// Finds the screen rectangles of every password field in one app's windows so that a picture can
// be blacked out before it leaves the helper. Bounded in time, elements and depth; whenever it
// did not get to look at everything it answers none, and the caller then sends no picture.
// Complete answers are reused for 2 s.
struct SecureFieldSearch {
    using Rects = std::vector<platform::Rect>;

    static constexpr int budget = 8000;
    static constexpr int maxDepth = 80;
    static constexpr double cacheLife = 2.0;
    static constexpr double messagingTimeout = 0.5;

    // The attributes read from every element in one request.
    static const std::vector<std::string> &names();

    // Main thread: a fresh cached answer, else one search on the private queue, awaited.
    static boost::asio::awaitable<std::optional<Rects>>
    rects(Context &ctx, std::int32_t pid, double timeout, std::optional<std::uint32_t> window);
    // Main thread: the answers for several apps, in their order, each a fresh cached answer or
    // else searched, one after another in a single job on the private queue; it stops at the
    // first app that gives none, which is then the last answer.
    static boost::asio::awaitable<std::vector<std::optional<Rects>>>
    rectsInTurn(Context &ctx, std::vector<std::int32_t> pids, double timeout,
                std::optional<std::uint32_t> window);
    // One search on the calling thread, blocking while it reads the tree (for tests).
    static std::optional<Rects> search(Context &ctx, std::int32_t pid, double deadline, int budget,
                                       int maxDepth, std::optional<std::uint32_t> window);

    // Tests only: forget the stored answers.
    static void resetCache(Context &ctx);
};

} // namespace tarn::helper
