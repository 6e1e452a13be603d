// Peak resident memory of one benchmark: the high-water mark is reset through
// /proc/self/clear_refs when the probe is made, and Report adds it ("peak_MB") and its rise above
// the memory held at the start ("rise_MB") as counters.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <fstream>
#include <string>

namespace Bench {

inline double StatusMegabytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::stod(line.substr(std::string(key).size())) / 1024.0;
        }
    }
    return 0.0;
}

class PeakMemory {
public:
    PeakMemory() {
        // Hand freed heap back first, so the baseline is what is really held.
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        before = StatusMegabytes("VmRSS:");
    }
    void Report(benchmark::State& state) const {
        const double peak = StatusMegabytes("VmHWM:");
        state.counters["peak_MB"] = peak;
        state.counters["rise_MB"] = peak - before;
    }

private:
    double before = 0.0;
};

}  // namespace Bench
