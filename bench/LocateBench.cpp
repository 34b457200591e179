// locate on a 5,000-element tree against a walk of the same tree through the accessibility
// interface reading what locate reads: the search's own work (matching, ranking, ids) must stay
// a small part of the reads.

#include "core/HaltStore.h"
#include "helper/reading/Locate.h"
#include "helper/spine/Context.h"
#include "helper/spine/Control.h"
#include "helper/spine/Sessions.h"
#include "helper/spine/Tools.h"
#include "platform/sim/SimDesktop.h"

#include "Scenes.h"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>

using namespace tarn;
using nlohmann::json;

namespace {

// One window, 10 groups of 10 groups of 48 leaves (buttons, texts, fields): 4,911 elements.
std::string bigScene() {
    // 5000 / (48 * 10) rounds down to 10 outer groups, which gives 1 + 10 + 100 + 4,800 elements
    // rather than 5,000.
    return scenes::treeScene(5000, false);
}

// Runs the helper's tools against a simulated desktop in one process. The member order matters:
// sched refers to io, and sim is made with sched, so destruction in reverse order takes each user
// down before what it uses.
struct Bench {
    boost::asio::io_context io;
    platform::Scheduler sched{io, platform::Scheduler::Mode::Virtual};
    std::unique_ptr<platform::sim::SimDesktop> sim;
    std::unique_ptr<helper::Tools> tools;

    Bench() {
        // Made current before the desktop and the tools are built, and cleared again only once the
        // tools are gone.
        platform::Scheduler::setCurrent(&sched);
        auto made = platform::sim::SimDesktop::fromSceneText(bigScene(), sched);
        // fromSceneText returns either the desktop or an error text; without a scene there is
        // nothing to measure, so the run ends here.
        if (auto *err = std::get_if<std::string>(&made)) {
            std::fprintf(stderr, "scene: %s\n", err->c_str());
            std::abort();
        }
        sim = std::move(std::get<0>(made));
        tools =
            std::make_unique<helper::Tools>(sched, sim->platform(nullptr, nullptr),
                                            core::HaltStore("/tmp/tarn-locate-bench-halt.json"));
        helper::registerLocateTools(*tools);
    }
    ~Bench() {
        // The tools go first, while their scheduler is still current; the pointer is then cleared
        // because sched dies with this object.
        tools.reset();
        platform::Scheduler::setCurrent(nullptr);
    }

    // The arguments and the slot are taken by value, so the coroutine's frame owns them across
    // suspensions; tools is only a reference and must outlive the call.
    static boost::asio::awaitable<void>
    run(helper::Tools &tools, helper::Args args,
        std::shared_ptr<std::optional<helper::ToolResult>> slot) {
        *slot = co_await tools.call("locate", std::move(args));
    }
    // Turns the asynchronous tool call into a plain one: the coroutine is spawned on io, and the
    // scheduler is driven until the slot holds a result, with 60 as the limit.
    std::string locate(const std::string &text) {
        auto slot = std::make_shared<std::optional<helper::ToolResult>>();
        helper::Args args{{"app", "Schreiber"}, {"text", text}};
        boost::asio::co_spawn(io, run(*tools, std::move(args), slot), boost::asio::detached);
        sched.runUntil([&] { return slot->has_value(); }, 60);
        return (*slot)->firstText();
    }

    // What locate reads, without locate: every element once, breadth-first, with the eight
    // attributes locate asks for in one request and the value of the roles whose value it
    // matches. A walk of the children alone would leave out most of the reads.
    std::size_t attributeWalk() {
        static const std::vector<std::string> names{
            "AXRole", "AXSubrole",          "AXTitle",   "AXDescription",
            "AXHelp", "AXPlaceholderValue", "AXEnabled", "AXChildren"};
        static const std::vector<std::string> valueRoles{
            "AXStaticText", "AXTextField",   "AXCell",       "AXButton", "AXRadioButton",
            "AXCheckBox",   "AXPopUpButton", "AXMenuButton", "AXLink"};
        auto &ax = sim->accessibility();
        std::deque<platform::Element> queue;
        // Starts at the windows of pid 201, the app treeScene creates, so the application element
        // itself is not counted.
        for (auto &w : helper::AXWith{&ax}.elements(ax.application(201), "AXWindows"))
            queue.push_back(w);
        std::size_t seen = 0;
        // No visited set is kept, so each element is read once only because the scene is a tree.
        // Children join at the back, which makes the order breadth-first.
        while (!queue.empty()) {
            platform::Element el = queue.front();
            queue.pop_front();
            ++seen;
            auto r = ax.copyMultiple(el, names, false);
            // The results are read by position, so AXRole must stay first in names and AXChildren
            // last. An element whose read fails is still counted in seen, but its children are not
            // followed.
            if (!r || r->size() != names.size()) continue;
            // The value costs a second request. In this scene all 4,800 leaves have a listed role
            // while the groups and the window do not, so a full walk makes 4,911 combined reads
            // and 4,800 value reads.
            if (const std::string *role = (*r)[0].string())
                if (std::find(valueRoles.begin(), valueRoles.end(), *role) != valueRoles.end())
                    benchmark::DoNotOptimize(ax.copyAttribute(el, "AXValue"));
            if (auto *kids = r->back().elements())
                queue.insert(queue.end(), kids->begin(), kids->end());
        }
        return seen;
    }
};

// Built on first use and then shared by the benchmarks and main, so all of them work on the same
// tree and only the first call pays for the setup.
Bench &bench() {
    static Bench b;
    return b;
}

// No text in the scene contains this word, so the time is that of a search that finds nothing.
void BM_LocateNoMatch(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(bench().locate("nirgendwo"));
}
BENCHMARK(BM_LocateNoMatch)->Unit(benchmark::kMillisecond);

// Every third leaf is a button titled "Knopf" and a number, 16 in each group of 48, so 1,600
// titles carry the word.
void BM_LocateManyMatches(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(bench().locate("knopf"));
}
BENCHMARK(BM_LocateManyMatches)->Unit(benchmark::kMillisecond);

void BM_AttributeWalk(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(bench().attributeWalk());
}
BENCHMARK(BM_AttributeWalk)->Unit(benchmark::kMillisecond);

// One untimed call comes first, so that one-time setup stays out of the mean. rounds must be above
// zero, as it is the divisor.
template <class F> double meanMs(F &&f, int rounds) {
    f(); // warm
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        f();
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(t1 - t0).count() / rounds;
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    auto &b = bench();
    const std::size_t elements = b.attributeWalk();
    // The answer is kept for printing, so a reader can see what the timed search returned.
    const std::string answer = b.locate("nirgendwo");
    const double locate = meanMs([&] { b.locate("nirgendwo"); }, 20);
    const double walk = meanMs([&] { b.attributeWalk(); }, 20);
    std::printf("\n%zu elements; locate answer %s\n", elements, answer.c_str());
    // A ratio near 1 means the reads dominate: 11 ms against 10 ms prints 1.10, a tenth on top of
    // the walk.
    std::printf("locate %.2f ms, walk reading the same attributes %.2f ms, ratio %.2f\n", locate,
                walk, locate / walk);
    return 0;
}
