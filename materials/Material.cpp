/*
 * Turns materials into labels by their position in the list. Lookups compare manufacturer and name
 * ignoring case, and no position at or beyond the air label is ever returned as a material.
 * Equality of materials allows for float rounding of the colour.
 */
#include "materials/Material.h"

#include "base/Logger.h"
#include "base/StringUtils.h"

namespace Materials {

MaterialList::const_iterator FindMaterialByManufacturerAndName(
    MaterialList::const_iterator begin, MaterialList::const_iterator end,
    const std::pair<std::string, std::string>& lowercaseKey) {
    for (auto it = begin; it != end; ++it) {
        if (Base::Lowercase(std::string_view(it->manufacturer)) == lowercaseKey.first &&
            Base::Lowercase(std::string_view(it->name)) == lowercaseKey.second) {
            return it;
        }
    }
    return end;
}

std::uint8_t FindMaterialLabel(const MaterialList& materials,
                               std::pair<std::string_view, std::string_view> key) {
    // Lower-cased once here, so the search lower-cases only the list entries.
    const std::pair<std::string, std::string> lowercaseKey{Base::Lowercase(key.first),
                                                           Base::Lowercase(key.second)};
    const auto found =
        FindMaterialByManufacturerAndName(materials.cbegin(), materials.cend(), lowercaseKey);
    const auto index = found - materials.cbegin();
    // An index that does not fit below the air label cannot name a material; wrapping it into
    // 8 bits would silently pick another one.
    if (found != materials.cend() && index < AirLabel) {
        return static_cast<std::uint8_t>(index);
    }
    BaseLogger.Log(Base::Logger::Severity::Warning,
                   Base::Format("Material [%s: %s] not found in provided list. Using AIR label "
                                "as fallback.",
                                std::string(key.first).c_str(), std::string(key.second).c_str()),
                   std::string(), 0);
    return AirLabel;
}

std::vector<std::uint8_t> SupportMaterialLabels(const MaterialList& materials) {
    std::vector<std::uint8_t> labels;
    // Stops at index 255: a support material at or past the air label has no label of its own and
    // is left out.
    for (std::size_t i = 0; i < materials.size() && i < AirLabel; ++i) {
        if (materials[i].isSupport) {
            labels.push_back(static_cast<std::uint8_t>(i));
        }
    }
    return labels;
}

bool SameMaterial(const Material& a, const Material& b) {
    if (a.manufacturer != b.manufacturer || a.name != b.name || a.friendlyName != b.friendlyName) {
        return false;
    }
    // Squared distance over all four channels. For example, 0.5 against 0.500005 in one channel
    // gives 2.5e-11, below 1e-10, so they still count as the same.
    const float squaredDistance = (a.displayColor - b.displayColor).squaredNorm();
    return squaredDistance <= 1e-10f && a.isSupport == b.isSupport;
}

}  // namespace Materials
