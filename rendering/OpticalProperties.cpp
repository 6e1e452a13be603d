/*
 * Holds a fixed table of material optical properties, built once in a function-local static and
 * keyed by illuminant, manufacturer and name, and answers lookups with pointers into it. Each
 * entry stores albedo and extinction and derives scattering and absorption in its constructor.
 * HomogeneousMixtureOpticalProperties sums the derived absorption and scattering of looked-up
 * entries by weight and turns the sums back into albedo and extinction through that same
 * constructor.
 */
#include "rendering/OpticalProperties.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace Rendering {

namespace {

// Key of the table; all three strings must match exactly, and the defaulted equality compares them
// member by member.
struct OpticalPropertiesKey {
    std::string illuminant;
    std::string manufacturer;
    std::string name;

    bool operator==(const OpticalPropertiesKey&) const = default;
};

// Folds each byte of the text into the running hash by xor then multiply, starting from the given
// hash; an empty text returns the hash unchanged.
std::uint64_t fnv1a(std::string_view text, std::uint64_t hash) {
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

struct KeyHash {
    size_t operator()(const OpticalPropertiesKey& key) const {
        constexpr std::uint64_t Basis = 14695981039346656037ull;
        std::uint64_t hash = fnv1a(key.illuminant, Basis);
        // Each field is hashed on its own from the basis and combined by multiply-and-add, so
        // moving characters between fields, such as "ab","c" against "a","bc", generally changes
        // the result.
        hash = hash * 31 + fnv1a(key.manufacturer, Basis);
        hash = hash * 31 + fnv1a(key.name, Basis);
        return static_cast<size_t>(hash);
    }
};

using OpticalPropertiesTable =
    std::unordered_map<OpticalPropertiesKey, MaterialOpticalProperties, KeyHash>;

const OpticalPropertiesTable& table() {
    // The lambda runs once, on the first call; later calls return the same const table, which
    // never changes afterwards, so pointers into it stay valid.
    static const OpticalPropertiesTable entries = [] {
        using V = Eigen::Vector3f;
        struct Row {
            const char* manufacturer;
            const char* name;
            V albedo;
            V extinction;
        };
        const Row rows[] = {
            {"Prusa Polymers", "Prusament Resin Model Bright Cyan", V(0.0006f, 0.8961f, 0.975f),
             V(5.647f, 5.6544f, 5.9256f)},
            {"Prusa Polymers", "Prusament Resin Model Bright Magenta", V(0.9905f, 0.5264f, 0.8881f),
             V(5.9923f, 7.5516f, 6.82f)},
            {"Prusa Polymers", "Prusament Resin Model Bright Yellow", V(1.0f, 0.9912f, 0.6013f),
             V(4.8928f, 6.1677f, 6.3328f)},
            {"Prusa Polymers", "Prusament Resin Model Rich Black", V(0.281f, 0.2718f, 0.2774f),
             V(2.9417f, 3.1887f, 3.5088f)},
            {"Prusa Polymers", "Prusament Resin Model Alabaster White",
             V(0.9959f, 0.9958f, 0.9928f), V(16.1657f, 19.5423f, 19.6843f)},
            {"Prusa Polymers", "Prusament Resin Model Transparent Clear", V(1.0f, 1.0f, 1.0f),
             V(0.0f, 0.0f, 0.0f)},
            {"Generic", "Cyan", V(0.1876f, 0.2591f, 0.5663f), V(3.5382f, 0.8228f, 0.3798f)},
            {"Generic", "Magenta", V(0.8467f, 0.2439f, 0.2285f), V(0.2265f, 4.2182f, 1.3767f)},
            {"Generic", "Yellow", V(0.9999f, 0.5363f, 0.2436f), V(0.3047f, 0.2738f, 13.2673f)},
            {"Generic", "Black", V(0.3225f, 0.3404f, 0.3288f), V(3.3639f, 3.4339f, 3.2769f)},
            {"Generic", "White", V(0.9966f, 0.9957f, 0.9921f), V(4.0352f, 7.1493f, 10.3264f)},
            {"Generic", "Clear", V(1.0f, 1.0f, 1.0f), V(0.0f, 0.0f, 0.0f)},
            {"Generic", "Support", V(1.0f, 1.0f, 1.0f), V(0.0f, 0.0f, 0.0f)},
        };
        OpticalPropertiesTable result;
        // Allows on average at most one entry per bucket, so the thirteen rows get at least
        // thirteen buckets.
        result.max_load_factor(1.0f);
        for (const Row& row : rows) {
            // Every row is stored under the illuminant "D65", so a lookup with any other
            // illuminant finds nothing; a repeated key would keep the first row, since emplace
            // does not overwrite.
            result.emplace(OpticalPropertiesKey{"D65", row.manufacturer, row.name},
                           MaterialOpticalProperties(row.albedo, row.extinction));
        }
        return result;
    }();
    return entries;
}

// Built while the program starts, before any lookup can run on another thread.
[[maybe_unused]] const OpticalPropertiesTable& builtAtStartUp = table();

}  // namespace

// Example: albedo 0.5 and extinction 4 in a channel give scattering 2 and absorption 2; the clear
// rows (albedo 1, extinction 0) give zero scattering and absorption.
MaterialOpticalProperties::MaterialOpticalProperties(const Eigen::Vector3f& albedo,
                                                     const Eigen::Vector3f& extinction)
    : albedo(albedo), extinction(extinction) {
    scattering = albedo.cwiseProduct(extinction);
    absorption = extinction - scattering;
}

const MaterialOpticalProperties* MaterialOpticalProperties::Lookup(
    const Materials::Material& material, std::string_view illuminant, bool throwIfMissing) {
    const OpticalPropertiesTable& entries = table();
    auto found = entries.find(
        OpticalPropertiesKey{std::string(illuminant), material.manufacturer, material.name});
    if (found != entries.end()) {
        return &found->second;
    }
    if (throwIfMissing) {
        throw std::runtime_error("Optical properties for material: \"" + material.friendlyName +
                                 "\" [" + material.manufacturer + ": " + material.name + "] " +
                                 "under illuminant: \"" + std::string(illuminant) +
                                 "\" not found!");
    }
    return nullptr;
}

// Calls the single lookup per material; when throwIfMissing is set, the first missing material
// throws and the partial vector is dropped.
std::vector<const MaterialOpticalProperties*> MaterialOpticalProperties::Lookup(
    const std::vector<Materials::Material>& materials, std::string_view illuminant,
    bool throwIfMissing) {
    std::vector<const MaterialOpticalProperties*> result;
    result.reserve(materials.size());
    for (const Materials::Material& material : materials) {
        result.push_back(Lookup(material, illuminant, throwIfMissing));
    }
    return result;
}

MaterialOpticalProperties HomogeneousMixtureOpticalProperties(
    const std::vector<const MaterialOpticalProperties*>& properties,
    const Eigen::VectorXd& ratios) {
    // Sums are kept in double and narrowed to float only for the result.
    Eigen::Vector3d absorption = Eigen::Vector3d::Zero();
    Eigen::Vector3d scattering = Eigen::Vector3d::Zero();
    // A ratio vector shorter than the material list (a project saved with another materials
    // configuration) leaves the materials past its end out.
    const size_t count = std::min(properties.size(), static_cast<size_t>(ratios.size()));
    for (size_t i = 0; i < count; ++i) {
        const double weight = ratios[static_cast<Eigen::Index>(i)];
        if (weight == 0.0) continue;  // a material the object does not hold may have no entry
        // Weights multiply absorption and scattering, not albedo: ratios 0.5 and 0.5 over an entry
        // with absorption 2 and scattering 2 and a clear one give absorption 1, scattering 1,
        // extinction 2 and albedo 0.5.
        absorption += properties[i]->absorption.cast<double>() * weight;
        scattering += properties[i]->scattering.cast<double>() * weight;
    }
    const Eigen::Vector3d extinction = scattering + absorption;
    const double epsilon = static_cast<double>(1e-12f);
    Eigen::Vector3d albedo;
    for (int c = 0; c < 3; ++c) {
        // The epsilon keeps the division finite when extinction is zero, as when only clear
        // materials carry weight, and the albedo then comes out 0; the min caps it at 1.
        albedo[c] = std::min(1.0, scattering[c] / std::max(epsilon, extinction[c]));
    }
    return MaterialOpticalProperties(albedo.cast<float>(), extinction.cast<float>());
}

}  // namespace Rendering
