// Brightness / contrast / saturation adjustment of a 4096 x 4096 RGBA texture, on one thread and
// on every oneTBB thread (argument 0).
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <memory>

#include "core/BitmapUtils.h"

namespace {

void ColourAdjust4096(benchmark::State& state) {
    // An argument of 0 uses oneTBB's default concurrency, and any positive argument fixes the
    // thread count.
    const int threads = static_cast<int>(state.range(0));
    const int parallelism = threads > 0 ? threads : tbb::info::default_concurrency();
    // The cap holds while limit lives, which is one run of this benchmark.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, parallelism);
    constexpr size_t Side = 4096;
    Core::BitmapImplementation<unsigned char, 4> image(Side, Side, false);
    for (size_t i = 0; i < image.ValueCount(); ++i) {
        // Each byte comes from its own index, so the image is not uniform. The cast keeps the low
        // 8 bits.
        image.DataValues()[i] = static_cast<unsigned char>((i * 2654435761u) >> 11);
    }
    for (auto _ : state) {
        Core::BitmapUtils::ApplyBrightnessContrastSaturation<4>(image, 0.05f, 1.1f, 0.9f);
        // ClobberMemory keeps the compiler from dropping the image writes as unused.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * Side * Side);
    state.counters["threads"] = parallelism;
    // kIsRate divides by the elapsed time. For example, 10 iterations of 16,777,216 pixels give
    // 167.8 MPixel over that time.
    state.counters["MPixel/s"] = benchmark::Counter(double(state.iterations()) * Side * Side / 1e6,
                                                    benchmark::Counter::kIsRate);
}
// Real time is used because the CPU time of the main thread alone would miss the work done on
// oneTBB workers.
BENCHMARK(ColourAdjust4096)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
