// Throughput of the 2D sample generators that halftoning and area sampling draw from.
#include <benchmark/benchmark.h>

#include "base/ARTSampler.h"
#include "base/PCGRandom.h"

namespace {

void ARTSamplerNext2D(benchmark::State& state) {
    Base::ARTSampler sampler(0x853c49e6748fea9bULL);
    for (auto _ : state) {
        benchmark::DoNotOptimize(sampler.next_2D());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ARTSamplerNext2D);

// One 256 x 256 rank tile's worth of samples from a fresh sampler, as halftoning draws them.
void ARTSamplerTileOf65536(benchmark::State& state) {
    uint64_t seed = 1;
    for (auto _ : state) {
        Base::ARTSampler sampler(seed++);
        float sum = 0.0f;
        for (int n = 0; n < 65536; ++n) {
            const auto [x, y] = sampler.next_2D();
            sum += x + y;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 65536);
}
BENCHMARK(ARTSamplerTileOf65536);

void PCGRandomNext2D(benchmark::State& state) {
    Base::PCGRandom random;
    for (auto _ : state) {
        benchmark::DoNotOptimize(random.next_2D());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PCGRandomNext2D);

}  // namespace

BENCHMARK_MAIN();
