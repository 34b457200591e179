/*
 * Runs stepAbortCheck through a table of cases and compares two things each time: the StepAbort
 * that comes back, if any, and how often the current fingerprint was read. runCheck gives each
 * case an io_context of its own and a reader that hands out a prepared fingerprint while counting
 * its calls. The expected counts matter as much as the results, since they show which cases must
 * be decided without a read.
 */
#include "helper/spine/StepCheck.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

using namespace tarn::core;
namespace asio = boost::asio;

namespace step_check_test {

TargetFingerprint button(std::uint32_t window = 42) {
    return TargetFingerprint("AXButton", "Senden", Rect{10.5, 20.4, 100, 30}, window, "c");
}

struct Reading {
    std::optional<TargetFingerprint> print;
    // Points at the caller's counter, because a Reading is copied into the lambda and again into
    // the coroutine; a plain int would be counted up in a copy.
    int *calls;
};

asio::awaitable<std::optional<TargetFingerprint>> readNow(Reading r) {
    ++*r.calls;
    co_return r.print;
}

std::optional<StepAbort> runCheck(std::optional<std::string> paused,
                                  std::optional<std::string> effect, bool front, bool quiet,
                                  std::optional<TargetFingerprint> signedPrint,
                                  std::optional<TargetFingerprint> current, int &calls) {
    asio::io_context io;
    Reading reading{std::move(current), &calls};
    tarn::helper::FingerprintNow reader = [reading] { return readNow(reading); };
    auto fut = asio::co_spawn(io,
                              tarn::helper::stepAbortCheck(std::move(paused), std::move(effect),
                                                           front, quiet, std::move(signedPrint),
                                                           std::move(reader)),
                              asio::use_future);
    // Runs until the check has ended, so the future is ready; calling get() first would wait
    // forever, as this same thread has to drive the loop.
    io.run();
    return fut.get();
}

TEST(StepAbort, Check) {
    const std::optional<std::string> none;
    const std::string effect = "delete";
    struct Case {
        const char *name;
        std::optional<std::string> paused, effect;
        bool front, quiet;
        std::optional<TargetFingerprint> signedPrint, current;
        std::optional<StepAbort> expected;
        int reads;
    };
    // Zero reads go with an earlier abort or an absent signed print. "pause wins" also has a user
    // at work and a changed window (42 against 7), yet expects the pause and no read.
    const Case cases[] = {
        {"pause wins", "Pause", effect, true, false, button(), button(7),
         StepAbort::paused("Pause"), 0},
        {"user working", none, effect, true, false, button(), button(), StepAbort::humanWorking(),
         0},
        {"no effect never humanWorking", none, none, true, false, std::nullopt, std::nullopt,
         std::nullopt, 0},
        {"quiet user", none, effect, true, true, std::nullopt, std::nullopt, std::nullopt, 0},
        {"not in front", none, effect, false, false, std::nullopt, std::nullopt, std::nullopt, 0},
        {"unchanged", none, effect, false, false, button(), button(), std::nullopt, 1},
        {"other window", none, none, false, false, button(), button(7),
         StepAbort::targetChanged(button().signature(), button(7).signature()), 1},
        {"target gone", none, none, false, false, button(), std::nullopt,
         StepAbort::targetChanged(button().signature(), std::nullopt), 1},
    };
    for (const auto &c : cases) {
        int reads = 0;
        EXPECT_EQ(runCheck(c.paused, c.effect, c.front, c.quiet, c.signedPrint, c.current, reads),
                  c.expected)
            << c.name;
        EXPECT_EQ(reads, c.reads) << c.name;
    }
}

} // namespace step_check_test
