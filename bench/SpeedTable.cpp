// The helper's hot paths against honest floors, side by side in one run: every round times the
// figure and its baseline in a block of back-to-back runs each, and the table shows the medians. A
// baseline is the same work without the helper's code: the accessibility walk locate makes, the
// JPEG encode of the very pixels the screenshot sends, the lexer on the same script.
//
// Prints one tab-separated row per figure: name, figure ms, baseline ms, ratio, goal, and the
// verdict ("ok" or "MISSED"). scripts/bench puts these rows into its table.

#include "core/HaltStore.h"
#include "core/script/AppleScriptGuard.h"
#include "core/script/AppleScriptLexer.h"
#include "helper/app/RegisterTools.h"
#include "helper/presence/ForegroundWatch.h"
#include "helper/reading/Locate.h"
#include "helper/reading/ReadServices.h"
#include "helper/reading/Screenshot.h"
#include "helper/reading/SecureFields.h"
#include "helper/spine/AX.h"
#include "helper/spine/Context.h"
#include "helper/spine/Tools.h"
#include "helper/spine/WindowList.h"
#include "platform/Programs.h"
#include "platform/sim/SimDesktop.h"

#include "../tests/support/CountingWindows.h"
#include "Scenes.h"
#include "Stats.h"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace tarn;
using nlohmann::json;

namespace {

using scenes::formScene;
using scenes::statusReadsAmongTargets;
using scenes::writesBeforeOneTo;

std::string treeScene(int elements) {
    return scenes::treeScene(elements, true);
}

double nowMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The CPU time of all the process's threads: what a step costs, whichever thread does its part,
// without the waits a loaded machine puts between the threads' hand-offs.
double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

using bench::median;
using bench::spread;

// The medians of rounds timed side by side. The ratio is the median of the rounds' ratios, so a
// burst of load on the shared machine hits both sides of one round.
void printRow(const std::string &name, const std::vector<double> &ours,
              const std::vector<double> &floor, double goal) {
    std::vector<double> ratios;
    for (std::size_t r = 0; r < ours.size(); ++r)
        ratios.push_back(ours[r] / std::max(floor[r], 1e-6));
    const double ratio = median(ratios);
    std::printf("%s\t%.2f ms\t%.2f ms\t%.2f%s\t≤ %.2f\t%s\n", name.c_str(), median(ours),
                median(floor), ratio, spread(ratios).c_str(), goal,
                ratio <= goal ? "ok" : "MISSED");
    std::fflush(stdout);
}

// Interleaved blocks: each round runs the figure `batch` times back to back, then the baseline
// as often, the two sides taking turns to go first. A block's first run only takes its side's
// buffers back from the other side's threads and cores and is not counted; the round's time of
// a side is the median of its block's other runs. (Alternating single runs made every baseline
// run start in the caches and on the cores the figure's threads had just left.)
void row(const std::string &name, const std::function<void()> &figure,
         const std::function<void()> &baseline, double goal, int rounds, int batch = 4) {
    // Warm caches, buffers and the allocator on both sides: the heap settles only after a large
    // block has come and gone a few times, as it does in a helper that has run for a while.
    for (int w = 0; w < 3; ++w) {
        figure();
        baseline();
    }
    auto block = [batch](const std::function<void()> &side) {
        side();
        std::vector<double> times;
        for (int i = 1; i < batch; ++i) {
            const double t0 = nowMs();
            side();
            times.push_back(nowMs() - t0);
        }
        return median(times);
    };
    std::vector<double> ours, floor;
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            ours.push_back(block(figure));
            floor.push_back(block(baseline));
        } else {
            floor.push_back(block(baseline));
            ours.push_back(block(figure));
        }
    }
    printRow(name, ours, floor, goal);
}

// A desktop of its own for one scene, with the helper's tools on it.
struct Desk {
    boost::asio::io_context io;
    platform::Scheduler sched{io, platform::Scheduler::Mode::Virtual};
    platform::ProgramTable programs;
    std::unique_ptr<platform::sim::SimDesktop> sim;
    std::unique_ptr<helper::Tools> tools;

    // `allTools`: every tool as the helper serves it, else locate's alone.
    explicit Desk(const std::string &scene, bool allTools = false) {
        platform::Scheduler::setCurrent(&sched);
        auto made = platform::sim::SimDesktop::fromSceneText(scene, sched);
        if (auto *err = std::get_if<std::string>(&made)) {
            std::fprintf(stderr, "scene: %s\n", err->c_str());
            std::abort();
        }
        sim = std::move(std::get<0>(made));
        tools = std::make_unique<helper::Tools>(sched, sim->platform(nullptr, &programs),
                                                core::HaltStore("/tmp/tarn-speed-table-halt.json"));
        if (allTools) {
            tools->context().install(
                std::make_unique<helper::presence::ForegroundWatch>(tools->context()));
            helper::registerAllTools(*tools);
        } else {
            helper::registerLocateTools(*tools);
        }
    }
    ~Desk() {
        tools.reset();
        platform::Scheduler::setCurrent(nullptr);
    }

    static boost::asio::awaitable<void>
    run(helper::Tools &tools, std::string name, helper::Args args,
        std::shared_ptr<std::optional<helper::ToolResult>> slot) {
        *slot = co_await tools.call(name, std::move(args));
    }
    static boost::asio::awaitable<void>
    shoot(helper::Tools &tools, helper::Args args,
          std::shared_ptr<std::optional<helper::ToolResult>> slot) {
        try {
            *slot = co_await helper::screenshot(tools, args);
        } catch (const std::exception &e) {
            *slot = helper::ToolResult::error(std::string("exception: ") + e.what());
        }
    }
    helper::ToolResult wait(std::shared_ptr<std::optional<helper::ToolResult>> slot) {
        sched.runUntil([&] { return slot->has_value(); }, 60);
        if (!slot->has_value() || (*slot)->isError) {
            std::fprintf(stderr, "call failed: %s\n",
                         slot->has_value() ? (*slot)->firstText().c_str() : "no answer");
            std::abort();
        }
        return std::move(**slot);
    }
    helper::ToolResult call(const std::string &name, helper::Args args) {
        auto slot = std::make_shared<std::optional<helper::ToolResult>>();
        boost::asio::co_spawn(io, run(*tools, name, std::move(args), slot), boost::asio::detached);
        return wait(slot);
    }
    helper::ToolResult screenshot(int maxWidth) {
        auto slot = std::make_shared<std::optional<helper::ToolResult>>();
        boost::asio::co_spawn(io, shoot(*tools, {{"max_width", maxWidth}}, slot),
                              boost::asio::detached);
        return wait(slot);
    }
};

// ---- locate ------------------------------------------------------------------------------------

// What locate reads, without locate: every element breadth-first, its role, subrole, four texts,
// enabled flag and children in one request, and the value of the roles whose value is matched.
std::size_t attributeWalk(platform::Accessibility &ax, std::size_t budget) {
    static const std::vector<std::string> names{"AXRole",        "AXSubrole", "AXTitle",
                                                "AXDescription", "AXHelp",    "AXPlaceholderValue",
                                                "AXEnabled",     "AXChildren"};
    static const std::vector<std::string> valueRoles{"AXStaticText",  "AXTextField",   "AXCell",
                                                     "AXButton",      "AXRadioButton", "AXCheckBox",
                                                     "AXPopUpButton", "AXMenuButton",  "AXLink"};
    std::deque<platform::Element> queue;
    for (auto &w : helper::AXWith{&ax}.elements(ax.application(201), "AXWindows"))
        queue.push_back(w);
    std::size_t seen = 0;
    while (!queue.empty() && seen < budget) {
        platform::Element el = std::move(queue.front());
        queue.pop_front();
        ++seen;
        auto r = ax.copyMultiple(el, names, false);
        if (!r || r->size() != names.size()) continue;
        if (const std::string *role = (*r)[0].string())
            if (std::find(valueRoles.begin(), valueRoles.end(), *role) != valueRoles.end())
                benchmark::DoNotOptimize(ax.copyAttribute(el, "AXValue"));
        if (auto *kids = r->back().elements())
            for (const auto &k : *kids)
                if (seen + queue.size() < budget) queue.push_back(k);
    }
    return seen;
}

void locateRows(int rounds) {
    {
        Desk d(treeScene(5000));
        auto &ax = d.sim->accessibility();
        const helper::Args args{{"app", "Schreiber"}, {"text", "nirgendwo"}};
        row(
            "locate, 5k elements (walk reading the same)",
            [&] { benchmark::DoNotOptimize(d.call("locate", args)); },
            [&] {
                benchmark::DoNotOptimize(
                    attributeWalk(ax, static_cast<std::size_t>(helper::LocateSearch::maxEntries)));
            },
            1.5, rounds);
    }
    // The tool stops at its budget of 5,000 elements: past it, its search itself, given a
    // budget of 20,000 on a tree that has them, against the walk over the same 20,000.
    constexpr int large = 20000;
    Desk d(treeScene(large + 500));
    auto &ax = d.sim->accessibility();
    const auto use = helper::ReadServices::of(d.tools->context());
    const auto roots = helper::axSearchRoots(use, 201, false, true, false);
    if (attributeWalk(ax, large) != static_cast<std::size_t>(large)) std::abort();
    row(
        "locate search, 20k elements (walk reading the same)",
        [&] {
            benchmark::DoNotOptimize(helper::LocateSearch::run(
                use, roots, "nirgendwo", std::nullopt, use.now() + 1e6, large));
        },
        [&] { benchmark::DoNotOptimize(attributeWalk(ax, large)); }, 1.5, rounds);
}

// ---- screenshot --------------------------------------------------------------------------------

// The bare encode: one compressor and one worst-case output buffer, kept, the picture's own
// pixels as the capture hands them over.
struct BareEncoder {
    tjhandle handle = tjInitCompress();
    unsigned char *buffer = nullptr;
    unsigned long capacity = 0;
    ~BareEncoder() {
        tjFree(buffer);
        tjDestroy(handle);
    }
    void encode(const platform::Image &img) {
        const unsigned long needed = tjBufSize(img.width, img.height, TJSAMP_420);
        if (capacity < needed) {
            tjFree(buffer);
            buffer = tjAlloc(static_cast<int>(needed));
            capacity = needed;
        }
        unsigned long size = capacity;
        const int format = img.order == platform::PixelOrder::bgrx   ? TJPF_BGRX
                           : img.order == platform::PixelOrder::xrgb ? TJPF_XRGB
                                                                     : TJPF_RGBA;
        if (tjCompress2(handle, img.rgba.data(), img.width, 0, img.height, format, &buffer, &size,
                        TJSAMP_420, 70, TJFLAG_NOREALLOC) != 0)
            std::abort();
        benchmark::DoNotOptimize(size);
    }
};

void screenshotRows(int rounds) {
    struct Size {
        const char *name;
        int maxWidth, shotWidth, shotHeight;
    } sizes[] = {{"screenshot 2560 px (bare tjCompress2)", 2560, 2560, 1440},
                 {"screenshot default 1280 px (bare tjCompress2)", 1280, 1280, 720}};
    Desk d(formScene(2560, 1440));
    for (const auto &s : sizes) {
        auto shot = d.sim->capture().capture(platform::ContentFilter{1, {}, std::nullopt},
                                             s.shotWidth, s.shotHeight, true);
        if (!shot) std::abort();
        BareEncoder bare;
        row(
            s.name,
            [&] {
                // Every shot searches for password fields afresh, as the first after a pause.
                helper::SecureFieldSearch::resetCache(d.tools->context());
                benchmark::DoNotOptimize(d.screenshot(s.maxWidth));
            },
            [&] { bare.encode(*shot); }, 1.25, rounds);
        // The same shot against what the platform and the encoder must do anyway: the
        // desktop's capture of the display and the bare encode of its pixels.
        row(
            std::string("  same, against capture + bare encode (") + std::to_string(s.maxWidth) +
                " px)",
            [&] {
                helper::SecureFieldSearch::resetCache(d.tools->context());
                benchmark::DoNotOptimize(d.screenshot(s.maxWidth));
            },
            [&] {
                auto img = d.sim->capture().capture(platform::ContentFilter{1, {}, std::nullopt},
                                                    s.shotWidth, s.shotHeight, true);
                if (!img) std::abort();
                bare.encode(*img);
                d.sim->capture().recycle(std::move(*img));
            },
            1.25, rounds);
    }
}

// Many windows on one display: the picture must cost in proportion to their number.
void screenshotWindowsRow(int rounds) {
    // One desktop at a time (the helper's context is the process's), each shot after a first.
    auto shot = [&](const std::string &text) {
        Desk d(text);
        d.screenshot(2560);
        helper::SecureFieldSearch::resetCache(d.tools->context());
        const double t0 = nowMs();
        benchmark::DoNotOptimize(d.screenshot(2560));
        return nowMs() - t0;
    };
    const std::string small = scenes::windowsScene(1000), large = scenes::windowsScene(4000);
    std::vector<double> ours, floor;
    for (int r = 0; r < std::max(3, rounds / 3); ++r) {
        ours.push_back(shot(large));
        floor.push_back(shot(small));
    }
    // Four times the windows in the figure against once in the baseline: linear is about 4.
    printRow("screenshot, 4,000 windows vs 1,000 (×4 windows)", ours, floor, 4.4);
}

// ---- steps among many windows -----------------------------------------------------------------

helper::Args stepArgs(helper::Args args) {
    args["_agent"] = "Bench";
    args["_allowedApps"] = json::array({"*"});
    return args;
}

// A press on "Speichern" in "Ziel", behind the user's app.
const helper::Args &backgroundPress() {
    static const helper::Args args =
        stepArgs({{"app", "Ziel"}, {"x", 1440}, {"y", 635}, {"_mode", "background"}});
    return args;
}

// How often each kind of step reads the window server's whole list: once is the goal.
void listingsRow() {
    Desk d(scenes::stepScene(12), true);
    test::CountingWindows counting(*d.tools->context().desktop().windows);
    d.tools->context().desktop().windows = &counting;
    auto listings = [&](const char *tool, const helper::Args &args) {
        d.sched.runFor(1); // the last step's cursor frames and watches are over
        counting.listings = 0;
        d.call(tool, args);
        return counting.listings.load();
    };
    const int bgClick = listings("click", backgroundPress());
    listings("click", stepArgs({{"app", "Ziel"}, {"x", 1500}, {"y", 710}, {"_mode", "background"}}));
    const int bgType =
        listings("type", stepArgs({{"app", "Ziel"}, {"text", "Hallo"}, {"_mode", "background"}}));
    const int fgClick = listings("click", stepArgs({{"x", 150}, {"y", 130}}));
    const int fgType = listings("type", stepArgs({{"text", "Hallo"}}));
    const int list = listings("list_windows", stepArgs(json::object()));
    d.tools->context().desktop().windows = &counting.inner(); // the desk ends after `counting`
    const int most = std::max({bgClick, bgType, fgClick, fgType, list});
    std::printf("window listings per step: background click, type; foreground click, type; "
                "list_windows\t%d, %d; %d, %d; %d\t1\t%.2f\t≤ 1 each\t%s\n",
                bgClick, bgType, fgClick, fgType, list, static_cast<double>(most),
                most <= 1 ? "ok" : "MISSED");
    std::fflush(stdout);
}

// A background press at 1,000 windows against the same at 10: what it costs beyond its one
// listing of the 1,000 windows, in CPU time of all threads (the step's app messages run on
// workers). One desktop at a time (the context is the process's), both in each round, in blocks
// of back-to-back steps.
void manyWindowsRow(int rounds) {
    constexpr int batch = 8;
    // The median of a block's steps after its first; the cursor's frames and the watches a step
    // leaves run between the steps, outside the timing.
    auto steps = [&](Desk &d) {
        std::vector<double> times;
        for (int i = 0; i < batch; ++i) {
            d.sched.runFor(0.05);
            const double t0 = cpuMs();
            d.call("click", backgroundPress());
            if (i) times.push_back(cpuMs() - t0);
        }
        return median(times);
    };
    const std::string few = scenes::stepScene(10), many = scenes::stepScene(1000);
    std::vector<double> ours, floor, listing;
    for (int r = 0; r < std::max(3, rounds); ++r) {
        double small = 0, large = 0, list = 0;
        auto atFew = [&] {
            Desk d(few, true);
            small = steps(d);
        };
        auto atMany = [&] {
            Desk d(many, true);
            large = steps(d);
            auto *server = d.tools->context().desktop().windows;
            std::vector<double> times;
            for (int i = 0; i < batch; ++i) {
                const double t0 = cpuMs();
                benchmark::DoNotOptimize(helper::WindowListing::take(server));
                if (i) times.push_back(cpuMs() - t0);
            }
            list = median(times);
        };
        if (r % 2 == 0) {
            atFew();
            atMany();
        } else {
            atMany();
            atFew();
        }
        ours.push_back(large - list);
        floor.push_back(small);
        listing.push_back(list);
    }
    printRow("background click at 1,000 windows less one listing (at 10 windows), CPU", ours,
             floor, 1.25);
    std::printf("  one listing of 1,000 windows, CPU\t%.2f ms\t—\t—\tkept\t\n", median(listing));
    std::fflush(stdout);
}

// ---- the script guard --------------------------------------------------------------------------

std::string realistic(std::size_t bytes) {
    return scenes::realisticScript(bytes);
}

// The lexer's floor: the same scan into a token list whose pages were mapped by an earlier call,
// as the guard keeps its own lists between checks.
struct KeptLexer {
    std::vector<core::ASToken> tokens;
    void operator()(const std::string &script) {
        core::AppleScriptLexer::tokenize(script, tokens);
        benchmark::DoNotOptimize(tokens.data());
    }
};

void guardRows(int rounds) {
    for (int mb : {1, 2, 4}) {
        const std::string script = realistic(static_cast<std::size_t>(mb) << 20);
        KeptLexer lexer;
        row(
            "script guard, " + std::to_string(mb) + " MB script (lexer, pages kept)",
            [&] { benchmark::DoNotOptimize(core::AppleScriptGuard::check(script, false)); },
            [&] { lexer(script); }, 3.0, rounds);
    }
    // Names chosen so that a hash masked to its low bits piles them into one run of slots,
    // against names of the same length at random: the name set must not care.
    for (int mb : {1, 4}) {
        const std::size_t bytes = static_cast<std::size_t>(mb) << 20;
        const std::string colliding = scenes::rebindingScript(bytes, true),
                          random = scenes::rebindingScript(bytes, false);
        row(
            "script guard, " + std::to_string(mb) + " MB of colliding names (random names)",
            [&] { benchmark::DoNotOptimize(core::AppleScriptGuard::check(colliding, false)); },
            [&] { benchmark::DoNotOptimize(core::AppleScriptGuard::check(random, false)); }, 1.5,
            rounds);
    }
    // The two shapes built to repeat work: four times the input, about four times the time.
    const std::string writes = writesBeforeOneTo(1500, 1500),
                      writes4 = writesBeforeOneTo(6000, 6000);
    const std::string reads = statusReadsAmongTargets(1500, 7500),
                      reads4 = statusReadsAmongTargets(6000, 30000);
    struct Shape {
        const char *name;
        const std::string &one, &four;
    } shapes[] = {{"script guard, writes before one long \"to\" (×4 input)", writes, writes4},
                  {"script guard, status reads among many targets (×4 input)", reads, reads4}};
    for (const auto &shape : shapes) {
        if (!core::AppleScriptGuard::check(shape.four, false).isOk()) std::abort();
        row(
            shape.name,
            [&] { benchmark::DoNotOptimize(core::AppleScriptGuard::check(shape.four, false)); },
            [&] { benchmark::DoNotOptimize(core::AppleScriptGuard::check(shape.one, false)); }, 4.4,
            rounds);
    }
    // The lexer itself: four times the script, four times the time.
    const std::string one = realistic(1 << 20), four = realistic(4 << 20);
    KeptLexer lexOne, lexFour;
    row(
        "lexer, 4 MB vs 1 MB (×4 script, pages kept)", [&] { lexFour(four); }, [&] { lexOne(one); },
        4.4, rounds);
}

} // namespace

int main(int argc, char **argv) {
    int rounds = 15;
    std::string only;
    for (int k = 1; k < argc; ++k) {
        std::string a = argv[k];
        if (a.rfind("--rounds=", 0) == 0) rounds = std::max(3, std::atoi(a.c_str() + 9));
        if (a.rfind("--only=", 0) == 0) only = a.substr(7);
    }
    if (only.empty() || only == "locate") locateRows(rounds);
    if (only.empty() || only == "screenshot") {
        screenshotRows(rounds);
        screenshotWindowsRow(rounds);
    }
    if (only.empty() || only == "guard") guardRows(rounds);
    if (only.empty() || only == "steps") {
        listingsRow();
        manyWindowsRow(rounds);
    }
    return 0;
}
