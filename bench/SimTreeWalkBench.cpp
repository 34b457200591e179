// A full depth-first walk of a ~5,000-element accessibility tree of the simulated desktop, the
// shape of locate's and read_ui's walks: children plus a few attributes per element, once with one
// request per attribute and once with one request for all of them.

#include "platform/sim/SimDesktop.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace tarn::platform;
using namespace tarn::platform::sim;
using nlohmann::json;

namespace {

// With the children read on top of these five, the single-read walk makes six requests per element
// where the combined walk makes one.
const std::vector<std::string> kAttributes{"AXRole", "AXTitle", "AXValue", "AXPosition", "AXSize"};

// 10 groups × 10 groups × 49 leaves: 5,010 elements below the window.
json bigScene() {
    json groups = json::array();
    for (int g = 0; g < 10; ++g) {
        json inner = json::array();
        for (int h = 0; h < 10; ++h) {
            json leaves = json::array();
            for (int i = 0; i < 49; ++i) {
                // The leaves stay inside the 800 × 640 window: the last one starts at x = 10 + 48
                // * 15 = 730 and y = 20 + 9 * 60 + 9 * 6 = 614, and is 14 wide and 5 high.
                double x = 10 + i * 15, y = 20 + g * 60 + h * 6;
                json leaf = {{"frame", {x, y, 14, 5}}};
                // Of the 49 leaves, 17 become buttons, 16 text fields and 16 static texts. None is
                // given both a title and a value, so the walks also ask for attributes the scene
                // does not set.
                switch (i % 3) {
                case 0:
                    leaf["role"] = "AXButton", leaf["title"] = "Knopf " + std::to_string(i);
                    break;
                case 1:
                    leaf["role"] = "AXTextField", leaf["value"] = "Feld " + std::to_string(i);
                    break;
                default:
                    leaf["role"] = "AXStaticText", leaf["value"] = "Text";
                    break;
                }
                leaves.push_back(leaf);
            }
            inner.push_back({{"role", "AXGroup"},
                             {"frame", {0, 20 + g * 60 + h * 6, 800, 6}},
                             {"children", leaves}});
        }
        groups.push_back(
            {{"role", "AXGroup"}, {"frame", {0, 20 + g * 60, 800, 60}}, {"children", inner}});
    }
    // The JSON library makes an object of a braced list only if every item is a pair starting with
    // a string. The extra braces around the app and the window therefore make arrays of one.
    return {{"apps",
             {{{"pid", 101},
               {"name", "Gross"},
               {"active", true},
               {"windows",
                {{{"id", 1},
                  {"frame", {0, 0, 800, 640}},
                  {"ax", {{"title", "Gross"}, {"children", groups}}}}}}}}}};
}

// The window element comes from this desktop's accessibility interface, so each benchmark keeps
// its Desk for the whole walk.
struct Desk {
    asio::io_context io;
    Scheduler sched{io, Scheduler::Mode::Virtual};
    std::unique_ptr<SimDesktop> sim;
    Element window;
    Desk() {
        Scheduler::setCurrent(&sched);
        auto made = SimDesktop::fromScene(bigScene(), sched);
        sim = std::move(std::get<std::unique_ptr<SimDesktop>>(made));
        // 101 is the pid bigScene gives its only app. That app has one window, which is why
        // front() can be taken without a check.
        auto windows =
            sim->accessibility().copyAttribute(sim->accessibility().application(101), "AXWindows");
        window = windows.elements()->front();
    }
    ~Desk() { Scheduler::setCurrent(nullptr); }
};

// An element whose children are absent or not a list yields an empty vector, which ends the walk
// along that branch.
std::vector<Element> childrenOf(Accessibility &ax, const Element &el) {
    auto v = ax.copyAttribute(el, "AXChildren");
    if (auto *list = v.elements()) return *list;
    return {};
}

void BM_WalkSingleReads(benchmark::State &state) {
    Desk d;
    auto &ax = d.sim->accessibility();
    std::size_t elements = 0;
    for (auto _ : state) {
        // Reset for each walk, so the counters describe one walk and not the sum of all
        // iterations.
        elements = 0;
        std::vector<Element> stack{d.window};
        while (!stack.empty()) {
            // The element is copied before pop_back destroys it on the stack. Taking from the back
            // makes the walk depth-first, with the last child visited first.
            Element el = stack.back();
            stack.pop_back();
            ++elements;
            for (const auto &name : kAttributes)
                benchmark::DoNotOptimize(ax.copyAttribute(el, name));
            for (auto &c : childrenOf(ax, el))
                stack.push_back(c);
        }
    }
    state.counters["elements"] = static_cast<double>(elements);
    // The count is per walk, so this flag multiplies it by the iterations before dividing by the
    // time: 5,000 elements in a 10 ms walk give 500,000 per second.
    state.counters["elements/s"] = benchmark::Counter(
        static_cast<double>(elements), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WalkSingleReads)->Unit(benchmark::kMillisecond);

void BM_WalkCopyMultiple(benchmark::State &state) {
    Desk d;
    auto &ax = d.sim->accessibility();
    std::vector<std::string> names = kAttributes;
    // AXChildren must stay the last name, because the walk takes the children from the back of the
    // answer.
    names.push_back("AXChildren");
    std::size_t elements = 0;
    for (auto _ : state) {
        elements = 0;
        std::vector<Element> stack{d.window};
        while (!stack.empty()) {
            Element el = stack.back();
            stack.pop_back();
            ++elements;
            MultiRead r = ax.copyMultiple(el, names);
            benchmark::DoNotOptimize(r);
            // Only an answer with one value per name is used, since otherwise its last value need
            // not be the children. An element whose read fails is still counted, but nothing below
            // it is visited.
            if (r && r->size() == names.size())
                if (auto *list = r->back().elements())
                    for (auto &c : *list)
                        stack.push_back(c);
        }
    }
    state.counters["elements"] = static_cast<double>(elements);
    state.counters["elements/s"] = benchmark::Counter(
        static_cast<double>(elements), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WalkCopyMultiple)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
