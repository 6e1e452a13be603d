// The labels of a material-ratio object above its elephant foot, computed when a layer is read
// instead of being stored voxel by voxel. Halftoning is a function of position alone: a voxel is
// labelled where the object's inside mask is true inside the halftoning box, and its label is the
// material whose running sum of ratios (sampled at the voxel) exceeds the voxel's rank in its
// layer's rank tile. So the object keeps only its inside mask (its interior collapses into
// tiles: it costs what the surface costs), one seed per layer and the ratio sampler, and every
// reader asks for the layers it needs. The elephant-foot layers are not computed here: their
// labels come from per-layer distance fields and stay stored in the label grid's tree.
//
// A label grid that holds computed labels (LabelGrid::computed) shows the same voxels, histogram
// and box as the grid with every label stored; WithStoredLabels gives that grid.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/PCGRandom.h"
#include "components/ValueSampler.h"
#include "voxelization/GridTypes.h"
#include "voxelization/LabelGrid.h"

namespace Voxelization {

class ProgressCounter;

// Running sums of the ratios, scaled to the 65536 ranks of a tile. Only the first
// `materialCount` ratios (and never more than the 255 labels below AIR) are used: a longer
// vector would produce labels that name no material.
void CumulativeRanks(const Eigen::VectorXd& ratios, std::size_t materialCount,
                     std::vector<double>& sums);

// The label of the smallest running sum above the rank (the lower index on ties); 0 when none
// is above it, AIR without ratios. NaN sums never exceed the rank.
std::uint8_t PickLabel(const std::vector<double>& sums, double rank);

// The label of each of a tile's ranks when the sampler gives the same ratios everywhere (a fixed
// mixture); empty when the ratios depend on the position.
std::vector<std::uint8_t> FixedLabelsOfRanks(
    const Component::ValueSampler<Eigen::VectorXd>& sampler, std::size_t materialCount);

// The label of a voxel of the given rank, its ratios sampled at the voxel's world position.
// `sums` is scratch space.
std::uint8_t SampledLabel(const Component::ValueSampler<Eigen::VectorXd>& sampler,
                          std::size_t materialCount, const openvdb::math::Transform& transform,
                          const openvdb::Coord& voxel, unsigned int rank,
                          std::vector<double>& sums);

// The cell of a voxel in its layer's 256 x 256 rank tile: the low 8 bits of the two's
// complement index repeat the tile, also below 0.
inline std::size_t RankTileCell(int x, int y) {
    return (static_cast<std::uint32_t>(x) & 255u) + (static_cast<std::uint32_t>(y) & 255u) * 256u;
}

class ComputedLabels {
public:
    using Sampler = Component::ValueSampler<Eigen::VectorXd>;

    struct Setup {
        // Read by value (true inside), not by active state.
        openvdb::BoolGrid::ConstPtr inside;
        // The halftoning box: nothing outside it is labelled.
        openvdb::CoordBBox box;
        // One seed per layer of the box, lowest layer first.
        std::vector<Base::PCGSeed> layerSeeds;
        // Layers footBegin to footEnd - 1 are labelled elsewhere.
        std::int32_t footBegin = 0;
        std::int32_t footEnd = 0;
        std::size_t materialCount = 0;
        std::shared_ptr<Sampler> sampler;
        // The label grid's transform: the sampler is asked at the voxel's world position.
        openvdb::math::Transform::ConstPtr transform;
    };

    explicit ComputedLabels(Setup setup);
    ComputedLabels(const ComputedLabels&) = delete;
    ComputedLabels& operator=(const ComputedLabels&) = delete;
    ~ComputedLabels();

    // Whether layer z (grid index) may hold computed labels.
    bool ComputesLayer(std::int32_t z) const;

    // Writes the label of every labelled voxel of layer z whose x and y lie in area (its z is
    // ignored) to out[(x - area.min.x) * xStride + (y - area.min.y) * yStride]; the other entries
    // stay as they are. Safe to call from several threads at once.
    void DrawLayer(std::int32_t z, const openvdb::CoordBBox& area, std::uint8_t* out,
                   std::size_t xStride, std::size_t yStride) const;

    // Counts the labels of every computed layer in parallel (the histogram and box below). Stops
    // early, with partial counts, when the counter reports a cancellation.
    void Count(ProgressCounter& counter);
    // Voxels per label as of Count, sized to the material count.
    const std::vector<std::uint64_t>& Counts() const { return counts; }
    // The exact box of the labelled voxels as of Count; empty without any.
    const openvdb::CoordBBox& LabelledBox() const { return labelledBox; }

    // A mask active exactly where a label is computed, in the inside mask's index space.
    openvdb::BoolGrid::Ptr Occupancy() const;
    // Stores every computed label into the tree (which must not hold voxels of computed layers).
    void StoreInto(LabelTree& tree) const;
    // Bytes it keeps: the inside mask's tree, the layers' seeds and the label of each rank.
    std::uint64_t MemUsage() const;

private:
    template <class Sink>
    void labelLayer(std::int32_t z, const openvdb::CoordBBox& area, Sink& sink) const;

    Setup setup;
    // Ratios of a sampler that ignores the position turn into a label per rank.
    bool constantRatios() const { return !labelOfRank.empty(); }
    std::vector<std::uint8_t> labelOfRank;
    std::vector<std::uint64_t> counts;
    openvdb::CoordBBox labelledBox;
};

}  // namespace Voxelization
