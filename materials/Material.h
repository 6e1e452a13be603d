// Printer materials and materials configurations: the ordered material list whose positions are
// the material labels used everywhere from halftoning to slice export (label 255 is air), the
// elephant-foot settings of the first layers, and the lookups that turn materials into labels.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Materials {

// Label of voxels that hold no material.
inline constexpr std::uint8_t AirLabel = 255;

struct Material {
    std::string manufacturer;
    std::string name;
    std::string friendlyName;
    Eigen::Vector4f displayColor = Eigen::Vector4f::Zero();  // red, green, blue, alpha in 0..1
    bool isSupport = false;
};

// Names a material without its colour and flags.
struct MaterialIdentifier {
    std::string manufacturer;
    std::string name;
};

struct ElephantFootSettings {
    float heightMM = 0.0f;
    float offsetMM = 0.0f;
    float exponent = 1.0f;
};

struct MaterialConfig {
    std::vector<Material> materials;  // position i is label i
    ElephantFootSettings elephantFoot;
};

using MaterialList = std::vector<Material>;

// Label of the first material whose manufacturer and name equal the key, ignoring ASCII case.
// Logs a warning and returns AirLabel when there is none (or when it sits at an index that is
// not a valid label).
std::uint8_t FindMaterialLabel(const MaterialList& materials,
                               std::pair<std::string_view, std::string_view> key);

// Labels of the support-capable materials, ascending.
std::vector<std::uint8_t> SupportMaterialLabels(const MaterialList& materials);

// Equal texts (case-sensitive), equal support flag and display colours within 1e-10 squared.
bool SameMaterial(const Material& a, const Material& b);

// First material in [begin, end) whose lower-cased manufacturer and name equal the key, which
// the caller has lower-cased already; end when there is none.
MaterialList::const_iterator FindMaterialByManufacturerAndName(
    MaterialList::const_iterator begin, MaterialList::const_iterator end,
    const std::pair<std::string, std::string>& lowercaseKey);

}  // namespace Materials
