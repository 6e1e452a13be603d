// Loading the shipped colour-to-mixture table and turning colours into material ratios with it,
// as the controller does when a colour is picked.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "voxelization/MappingRGBtoCMYKW.h"

namespace {

const std::vector<Materials::MaterialIdentifier> Resins = {
    {"Prusa Polymers", "Prusament Resin Model Bright Cyan"},
    {"Prusa Polymers", "Prusament Resin Model Bright Magenta"},
    {"Prusa Polymers", "Prusament Resin Model Bright Yellow"},
    {"Prusa Polymers", "Prusament Resin Model Rich Black"},
    {"Prusa Polymers", "Prusament Resin Model Alabaster White"}};

// The build tree keeps "data" beside "bin", as an installation does.
std::string ShippedTable() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "data" /
            "a370d104-ae11-4a57-8f16-72f494b20322")
        .string();
}

void LoadShippedTable(benchmark::State& state) {
    const std::string path = ShippedTable();
    for (auto _ : state) {
        Voxelization::MappingRGBtoCMYKW mapping(Resins, path);
        benchmark::DoNotOptimize(mapping.at(0, 0, 0));
    }
}
BENCHMARK(LoadShippedTable)->Unit(benchmark::kMillisecond);

// Lookups over a material list of seven entries, the table's five among them.
void RatiosFromColour(benchmark::State& state) {
    const Voxelization::MappingRGBtoCMYKW mapping(Resins, ShippedTable());
    std::vector<Materials::Material> materials(7);
    for (std::size_t m = 0; m < Resins.size(); ++m) {
        materials[6 - m].manufacturer = Resins[m].manufacturer;
        materials[6 - m].name = Resins[m].name;
    }
    materials[0].name = "Clear";
    materials[1].name = "Support";
    float red = 0.0f;
    for (auto _ : state) {
        red = red >= 1.0f ? 0.0f : red + 0.001f;
        benchmark::DoNotOptimize(
            mapping.getCmykwMixture(Eigen::Vector3f(red, 0.5f, 0.25f), materials));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RatiosFromColour);

}  // namespace

BENCHMARK_MAIN();
