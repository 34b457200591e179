// One agent-cursor frame (every shape, every shadow) at 1× and 2×, and the whole preview sheet.
// A frame must stay well under the 16.7 ms of one animation tick.

#include "helper/presence/CursorPreview.h"
#include "helper/presence/CursorView.h"

#include <benchmark/benchmark.h>

using namespace tarn::helper::presence;

namespace {

// The typing state: arrow, badge, pill with name, word and dots, each with its shadows.
void CursorFrame(benchmark::State &state) {
    const double scale = static_cast<double>(state.range(0));
    CursorArt art;
    CursorView view(art);
    view.setLook(AgentLook::sample("Rechner-Test", "#FA891B", nullptr));
    double pulse = 0;
    for (auto _ : state) {
        pulse = pulse >= 0.99 ? 0 : pulse + 0.01;
        view.setState({CursorMode::type, pulse});
        // As the cursor hands it to its window: straight RGBA.
        const auto &image = view.render(scale);
        benchmark::DoNotOptimize(image.rgba.data());
    }
    state.SetLabel(std::to_string(static_cast<int>(scale)) + "x");
}
BENCHMARK(CursorFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The sticker takes four stacked shadows instead of the badge's one.
void CursorFrameWithAvatar(benchmark::State &state) {
    const double scale = static_cast<double>(state.range(0));
    auto avatar = std::make_shared<tarn::platform::Image>();
    avatar->width = avatar->height = 512;
    avatar->rgba.assign(512 * 512 * 4, 200);
    CursorArt art;
    CursorView view(art);
    view.setLook(AgentLook::sample("Recherche", "#92C5EE", avatar));
    double pulse = 0;
    for (auto _ : state) {
        pulse = pulse >= 0.99 ? 0 : pulse + 0.01;
        view.setState({CursorMode::click, pulse});
        const auto &image = view.render(scale);
        benchmark::DoNotOptimize(image.rgba.data());
    }
}
BENCHMARK(CursorFrameWithAvatar)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void PreviewSheet(benchmark::State &state) {
    CursorArt art;
    for (auto _ : state) {
        auto sheet = CursorPreview::sheet(art, nullptr);
        benchmark::DoNotOptimize(sheet.rgba.data());
    }
}
BENCHMARK(PreviewSheet)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
