// The script guard on large scripts: it must stay linear in the script's length.
#include "core/script/AppleScriptGuard.h"
#include "core/script/AppleScriptLexer.h"

#include "HostileScripts.h"
#include "Scenes.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

using namespace tarn::core;

// Heap bytes in use and their high-water mark, to report the memory a call needs per MB of
// script. Counting by the allocator's usable size keeps the allocation sizes unchanged.
namespace {
// Both counters start at zero before any dynamic initialisation, so allocations made by static
// constructors are already counted. They are updated without locking, so the figures hold only
// while one thread allocates at a time.
std::size_t gLive = 0;
std::size_t gPeak = 0;
} // namespace

// Replaces the global operator new for the whole program; the standard array form forwards here,
// so array allocations count too, while direct malloc calls do not. A size of 0 becomes 1, since
// malloc(0) may return null and null has to mean failure here.
void *operator new(std::size_t size) {
    void *p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    gLive += malloc_usable_size(p);
    gPeak = std::max(gPeak, gLive);
    return p;
}
void operator delete(void *p) noexcept {
    if (!p) return;
    // The size has to be read before the block is freed, and with the same function as in operator
    // new, so that each block takes off what it added.
    gLive -= malloc_usable_size(p);
    std::free(p);
}
// The size passed in is ignored: it is the requested size, while gLive counted the usable one, and
// subtracting it would let the counter drift.
void operator delete(void *p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

std::string script(std::size_t bytes) {
    return tarn::scenes::realisticScript(bytes);
}

// The first call builds both scripts, whichever is asked for; any argument other than 1 gets the
// larger one. The references stay valid until the program exits.
const std::string &sized(std::size_t megabytes) {
    static const std::string one = script(1 << 20);
    static const std::string two = script(2 << 20);
    return megabytes == 1 ? one : two;
}

void BM_Guard(benchmark::State &state) {
    const std::string &s = sized(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(AppleScriptGuard::check(s, false));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_Guard)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_Lexer(benchmark::State &state) {
    const std::string &s = sized(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(AppleScriptLexer::tokenize(s));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_Lexer)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_GuardShape(benchmark::State &state) {
    // The second argument is in KB, less one byte: 16 asks for 16 * 1024 - 1 = 16383 bytes.
    const std::string s = tarn::test::hostileShape(
        static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)) * 1024 - 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(AppleScriptGuard::check(s, false));
    state.SetLabel(tarn::test::kHostileShapeNames[state.range(0)]);
}
// Runs each shape at four doubling sizes, so linear work shows as a time that doubles from one
// size to the next.
BENCHMARK(BM_GuardShape)
    ->ArgsProduct({benchmark::CreateDenseRange(0, tarn::test::kHostileShapes - 1, 1),
                   {16, 32, 64, 128}})
    ->Unit(benchmark::kMillisecond);

// The most heap one call holds at once beyond what was live before it, in MB.
template <class F> double peakMegabytes(F &&f) {
    const std::size_t before = gLive;
    // Lowering the mark to the current level drops earlier peaks. It also keeps gPeak at or above
    // before, so the unsigned subtraction cannot wrap.
    gPeak = gLive;
    f();
    return static_cast<double>(gPeak - before) / (1 << 20);
}

template <class F> double bestSeconds(F &&f) {
    // Takes the fastest of five runs, since interruptions only add time; the start value is far
    // above any real run.
    double best = 1e9;
    for (int k = 0; k < 5; ++k) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // These figures are taken apart from the benchmark runs, so they are printed whatever filter
    // was given. If sized() builds its scripts here, only the first of the five runs pays for it,
    // and the minimum leaves that run out.
    const double guard1 =
        bestSeconds([] { benchmark::DoNotOptimize(AppleScriptGuard::check(sized(1), false)); });
    const double guard2 =
        bestSeconds([] { benchmark::DoNotOptimize(AppleScriptGuard::check(sized(2), false)); });
    const double lex1 =
        bestSeconds([] { benchmark::DoNotOptimize(AppleScriptLexer::tokenize(sized(1))); });
    const double lex2 =
        bestSeconds([] { benchmark::DoNotOptimize(AppleScriptLexer::tokenize(sized(2))); });
    std::printf("guard 1 MB %.1f ms, 2 MB %.1f ms, ratio 2MB/1MB %.2f (linear = 2.00)\n",
                guard1 * 1e3, guard2 * 1e3, guard2 / guard1);
    std::printf("lexer 1 MB %.1f ms, 2 MB %.1f ms, ratio 2MB/1MB %.2f; guard/lexer on 1 MB %.2f\n",
                lex1 * 1e3, lex2 * 1e3, lex2 / lex1, guard1 / lex1);
    // The scripts must exist by now, as the timings above ensure; built inside this call, they
    // would count towards the peak.
    const double guardPeak =
        peakMegabytes([] { benchmark::DoNotOptimize(AppleScriptGuard::check(sized(2), false)); });
    const double lexPeak =
        peakMegabytes([] { benchmark::DoNotOptimize(AppleScriptLexer::tokenize(sized(2))); });
    const double normPeak =
        peakMegabytes([] { benchmark::DoNotOptimize(AppleScriptGuard::normalize(sized(2))); });
    std::printf(
        "peak heap per MB of script (2 MB): guard %.1f MB, lexer %.1f MB, normalize %.1f MB\n",
        guardPeak / 2, lexPeak / 2, normPeak / 2);
    return 0;
}
