// A whole-display screenshot 2,560 pixels wide, end to end (capture, password-field search,
// black boxes, JPEG, Base64), against the JPEG encode of the same pixels alone. The ratio says
// how much the tool adds around the encoder. The simulated capture and the masking are also timed
// on their own, to see where the rest goes.
#include "helper/reading/Screenshot.h"
#include "helper/reading/SecureFields.h"
#include "helper/spine/Context.h"
#include "helper/spine/Tools.h"
#include "platform/Programs.h"
#include "platform/sim/SimDesktop.h"

#include "Scenes.h"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

using namespace tarn;

namespace {

// A 2,560 × 1,440 display with four apps, each with a form holding a password field.
std::string scene() {
    return scenes::formScene(2560, 1440);
}

// The members are declared in the order they depend on each other: sched works on io, and sim and
// tools are built from sched and programs. Destruction runs backwards, so what is used outlives
// its users.
struct Desk {
    boost::asio::io_context io;
    platform::Scheduler sched{io, platform::Scheduler::Mode::Virtual};
    platform::ProgramTable programs;
    std::unique_ptr<platform::sim::SimDesktop> sim;
    std::unique_ptr<helper::Tools> tools;

    Desk() {
        platform::Scheduler::setCurrent(&sched);
        // The result holds either a desktop or something else. For a scene that failed to load,
        // std::get<0> throws, so no benchmark runs on a missing desktop.
        sim = std::move(std::get<0>(platform::sim::SimDesktop::fromSceneText(scene(), sched)));
        tools = std::make_unique<helper::Tools>(sched, sim->platform(nullptr, &programs),
                                                core::HaltStore("/tmp/tarn-shot-bench-halt.json"));
    }
    // The tools go first, while the scheduler is still current and the desktop they were built on
    // still exists. The current pointer is then cleared, because it would otherwise point at a
    // destroyed member.
    ~Desk() {
        tools.reset();
        platform::Scheduler::setCurrent(nullptr);
    }
};

// The answer travels through the slot because a detached coroutine has no one to return it to. An
// exception is dropped as well and leaves the slot empty, which the caller reports as a failure.
// Args is a copy in the coroutine's frame, while tools must outlive the call.
boost::asio::awaitable<void> shoot(helper::Tools &tools, helper::Args args,
                                   std::shared_ptr<std::optional<helper::ToolResult>> slot) {
    *slot = co_await helper::screenshot(tools, args);
}

void BM_ScreenshotEndToEnd(benchmark::State &state) {
    Desk d;
    helper::Args args = {{"max_width", 2560}};
    for (auto _ : state) {
        // Every shot searches afresh, as the first shot after 2 s does.
        helper::SecureFieldSearch::resetCache(d.tools->context());
        auto slot = std::make_shared<std::optional<helper::ToolResult>>();
        boost::asio::co_spawn(d.io, shoot(*d.tools, args, slot), boost::asio::detached);
        // Nothing of the shot runs until the scheduler is driven here. The limit of 60 ends the
        // wait for a call that never answers, so the slot must be checked before it is read.
        d.sched.runUntil([&] { return slot->has_value(); }, 60);
        if (!slot->has_value() || (*slot)->isError) {
            state.SkipWithError("screenshot failed");
            break;
        }
        benchmark::DoNotOptimize((*slot)->content.front());
    }
}
// UseRealTime measures elapsed time and also appends "/real_time" to the name, which main needs
// for its lookup.
BENCHMARK(BM_ScreenshotEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpegEncodeOnly(benchmark::State &state) {
    Desk d;
    // Captured once, outside the loop, so that only the encode is timed. The size is the 2,560 ×
    // 1,440 that the end-to-end shot asks for, which keeps the ratio to equal pixel counts.
    auto shot =
        d.sim->capture().capture(platform::ContentFilter{1, {}, std::nullopt}, 2560, 1440, true);
    auto *img = shot ? &*shot : nullptr;
    if (!img) {
        state.SkipWithError("capture failed");
        return;
    }
    for (auto _ : state) {
        auto jpeg = helper::encodeJPEG(*img, 70);
        benchmark::DoNotOptimize(jpeg);
    }
}
BENCHMARK(BM_JpegEncodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts on their own, to see where the end-to-end time goes.
void BM_SimCaptureOnly(benchmark::State &state) {
    Desk d;
    for (auto _ : state) {
        // The height follows from the width at 16:9, multiplied before the integer division: 1280
        // * 9 / 16 = 720 and 2560 * 9 / 16 = 1440.
        auto shot =
            d.sim->capture().capture(platform::ContentFilter{1, {}, std::nullopt},
                                     int(state.range(0)), int(state.range(0)) * 9 / 16, true);
        benchmark::DoNotOptimize(shot);
        // Moving the picture out must come last, after DoNotOptimize has used it. Handing it back
        // is part of the timed work.
        if (shot) d.sim->capture().recycle(std::move(*shot));
    }
}
BENCHMARK(BM_SimCaptureOnly)->Arg(1280)->Arg(2560)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two optionals answer different questions: the outer one is set once the coroutine has
// finished, the inner one only if masking gave back a picture. The image is taken by value, so the
// coroutine owns the pixels it works on.
boost::asio::awaitable<void>
mask(helper::Context &ctx, std::shared_ptr<std::optional<std::optional<platform::Image>>> slot,
     platform::Image image) {
    *slot = co_await helper::maskSecureFields(ctx, std::move(image), {0, 0}, 1.0, std::nullopt,
                                              std::nullopt);
}

void BM_MaskOnly(benchmark::State &state) {
    Desk d;
    auto shot =
        d.sim->capture().capture(platform::ContentFilter{1, {}, std::nullopt}, 2560, 1440, true);
    auto *img = shot ? &*shot : nullptr;
    if (!img) {
        state.SkipWithError("capture failed");
        return;
    }
    for (auto _ : state) {
        // Masking consumes its picture, so each iteration needs a fresh, unmasked copy. Copying it
        // and resetting the search cache happen with the clock stopped.
        state.PauseTiming();
        helper::SecureFieldSearch::resetCache(d.tools->context());
        platform::Image copy = *img;
        state.ResumeTiming();
        auto slot = std::make_shared<std::optional<std::optional<platform::Image>>>();
        boost::asio::co_spawn(d.io, mask(d.tools->context(), slot, std::move(copy)),
                              boost::asio::detached);
        d.sched.runUntil([&] { return slot->has_value(); }, 60);
        // The first test catches a call that did not finish, the second one that finished without
        // a picture. Their order matters, since the outer optional may be read only when it is
        // set.
        if (!slot->has_value() || !**slot) {
            state.SkipWithError("masking failed");
            break;
        }
    }
}
BENCHMARK(BM_MaskOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// Remembers each benchmark's time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        // Runs that failed are left out, so the ratio is not built on them. Repeated runs share a
        // name, and the last one's time stays.
        for (const auto &r : runs)
            if (!r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        // The base class still prints the usual console table.
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The keys must match the registered function names plus the suffix from UseRealTime. A filter
    // on the command line can leave either one out, and then no ratio is printed.
    auto e2e = reporter.times.find("BM_ScreenshotEndToEnd/real_time");
    auto jpeg = reporter.times.find("BM_JpegEncodeOnly/real_time");
    // Both times are in milliseconds, so the unit cancels: 30 ms against 20 ms would print 1.50.
    if (e2e != reporter.times.end() && jpeg != reporter.times.end() && jpeg->second > 0)
        std::printf("screenshot end to end / JPEG encode alone: %.2f\n",
                    e2e->second / jpeg->second);
    benchmark::Shutdown();
    return 0;
}
