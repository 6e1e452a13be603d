// The colour-table catalogue: which material sets have a colour-to-mixture table, the table of the
// active set loaded on first use and dropped when the materials change, and the conversion of a
// colour into material ratios. Finding, loading and clearing share one lock; a conversion holds
// its own share of the table, so a clearing meanwhile cannot pull it away.
#include <algorithm>
#include <cmath>
#include <utility>

#include "base/PathManager.h"
#include "base/StringUtils.h"
#include "controller/ControllerImpl.h"
#include "voxelization/MappingRGBtoCMYKW.h"

namespace Controller {

namespace {

bool ListHolds(const Materials::MaterialList& materials,
               const Materials::MaterialIdentifier& identifier) {
    const std::pair<std::string, std::string> key{Base::Lowercase(identifier.manufacturer),
                                                  Base::Lowercase(identifier.name)};
    return Materials::FindMaterialByManufacturerAndName(materials.begin(), materials.end(), key) !=
           materials.end();
}

// Clamped to [0, 1]; a NaN channel counts as 0.
float ClampChannel(float value) { return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f); }

}  // namespace

std::shared_ptr<const Voxelization::MappingRGBtoCMYKW> Controller::Impl::FindColorTable(
    const Materials::MaterialList& materials) const {
    std::lock_guard<std::mutex> lock(colorTablesMutex);
    for (ColorTableEntry& row : colorTables) {
        if (materials.size() < row.materials.size()) continue;
        const bool allFound =
            std::all_of(row.materials.begin(), row.materials.end(),
                        [&](const auto& identifier) { return ListHolds(materials, identifier); });
        if (!allFound) continue;
        if (!row.mapping) {
            const std::filesystem::path file = PathManager.AbsolutePath("data") / row.tableUuid;
            row.mapping =
                std::make_shared<Voxelization::MappingRGBtoCMYKW>(row.materials, file.string());
        }
        return row.mapping;
    }
    return nullptr;
}

std::string Controller::Impl::ColorTableNotFoundMessage() const {
    std::string message =
        "A color profile for the current material configuration could not be found. Supported "
        "options are:";
    for (const ColorTableEntry& row : colorTables) {
        if (row.materials.empty()) continue;
        const std::string& firstMaker = row.materials.front().manufacturer;
        const bool oneMaker = std::all_of(
            row.materials.begin(), row.materials.end(),
            [&](const auto& identifier) { return identifier.manufacturer == firstMaker; });
        message += "\n" + firstMaker + ": " + row.materials.front().name;
        for (std::size_t i = 1; i < row.materials.size(); ++i) {
            message += ", ";
            if (!oneMaker) message += row.materials[i].manufacturer + ": ";
            message += row.materials[i].name;
        }
    }
    return message;
}

void Controller::Impl::ClearColorTables() const {
    std::lock_guard<std::mutex> lock(colorTablesMutex);
    for (ColorTableEntry& row : colorTables) row.mapping.reset();
}

QueryResult Controller::Impl::ColorTableAvailable() const {
    if (FindColorTable(ActiveProfile().MaterialConfig().materials)) return {};
    return {false, {ColorTableNotFoundMessage()}};
}

Eigen::VectorXd Controller::Impl::MaterialRatiosFromLinearRgb(const Eigen::Vector3f& colour) const {
    const Eigen::Vector3f clamped(ClampChannel(colour.x()), ClampChannel(colour.y()),
                                  ClampChannel(colour.z()));
    const Materials::MaterialList& materials = ActiveProfile().MaterialConfig().materials;
    const std::shared_ptr<const Voxelization::MappingRGBtoCMYKW> table = FindColorTable(materials);
    if (!table) return Eigen::VectorXd();
    return table->getCmykwMixture(clamped, materials);
}

}  // namespace Controller
