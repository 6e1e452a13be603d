// The halftoner of material-ratio objects. Every voxel inside the object (distance at most the
// threshold: 0, or the elephant-foot offset in the first layers) gets the first material whose
// running sum of ratios (scaled to 65536) exceeds the voxel's rank in its layer's 256 x 256
// rank tile. Slabs of layers one leaf node deep are labelled in parallel, a leaf block at a time,
// each body into a label grid of its own; the grids are merged after the loop, so the result
// does not depend on the number of threads. Only as many ratios as there are materials are used,
// so every label names a material; NaN ratios never exceed a rank.
//
// Unless told to store every label, the halftoner stores only the elephant-foot layers and hands
// the others to ComputedLabels on the grid, after counting them for the histogram and box: the
// object then costs what its surface costs, not its volume.
#pragma once

#include "voxelization/GridTypes.h"

#include <Eigen/Core>
#include <memory>
#include <vector>

#include "base/PCGRandom.h"
#include "components/ValueSampler.h"
#include "materials/Material.h"
#include "voxelization/HalftoningJob.h"
#include "voxelization/LabelGrid.h"
#include "voxelization/RankTiles.h"

namespace Voxelization {

class MaterialMixtureHalftoner : public IHalftoner {
public:
    using Sampler = Component::ValueSampler<Eigen::VectorXd>;

    // targetLabelGrid: the slot that receives the finished grid; must outlive the halftoner.
    MaterialMixtureHalftoner(openvdb::FloatGrid::Ptr distanceField,
                             openvdb::FloatGrid::Ptr distanceFieldBoundary,
                             const Eigen::Vector3f& voxelSize, const Base::PCGSeed& seed,
                             const Materials::MaterialConfig& materialConfig,
                             std::shared_ptr<Sampler> materialRatioSampler,
                             LabelGrid::Ptr* targetLabelGrid);
    // The same from the boundary field's inside mask alone, which is all halftoning reads of it
    // (the distance field itself is turned into that mask when the run starts).
    MaterialMixtureHalftoner(openvdb::FloatGrid::Ptr distanceField,
                             openvdb::BoolGrid::Ptr distanceFieldBoundaryInside,
                             const Eigen::Vector3f& voxelSize, const Base::PCGSeed& seed,
                             const Materials::MaterialConfig& materialConfig,
                             std::shared_ptr<Sampler> materialRatioSampler,
                             LabelGrid::Ptr* targetLabelGrid);
    ~MaterialMixtureHalftoner() override;

    Base::JobEndIndicator Run(Base::JobHandle handle) override;

    static std::vector<RankTile> MakeThresholdTiles(std::pair<std::uint64_t, std::uint64_t> size,
                                                    const std::vector<Base::PCGSeed>& seeds) {
        return Voxelization::MakeThresholdTiles(size, seeds);
    }

    // The reduction body over ranges of slabs.
    class Operator;

    openvdb::FloatGrid::Ptr distanceField;
    openvdb::FloatGrid::Ptr distanceFieldBoundary;
    openvdb::BoolGrid::Ptr distanceFieldBoundaryInside;
    LabelGrid::Ptr* targetLabelGrid;
    Eigen::Vector3f voxelSize;
    Base::PCGSeed seed;
    Materials::MaterialList materials;
    Materials::ElephantFootSettings elephantFoot;
    std::shared_ptr<Sampler> materialRatioSampler;
    // Every label goes into the grid's tree (the reference the computed labels are checked
    // against); otherwise only the elephant-foot layers do and the others are computed when read.
    bool storeLabels = false;
    // One seed per layer of the halftoning box, lowest layer first.
    std::vector<Base::PCGSeed> sliceSeeds;
};

}  // namespace Voxelization
