/*
 * Turns per-material ratios into a label for each voxel inside a boolean mask, one layer at a
 * time, using a rank tile seeded per layer. A voxel's rank picks the material whose running share
 * first exceeds it. labelLayer is the single walk over a layer, and DrawLayer, Count (parallel per
 * layer) and StoreInto (parallel per leaf-deep slab) each pass it a different sink. For a fixed
 * sampler a label per rank is precomputed at construction; otherwise ratios are sampled at each
 * voxel's world position.
 */
#include "voxelization/ComputedLabels.h"

#include <openvdb/tools/Activate.h>
#include <openvdb/tools/Prune.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <limits>

#include "voxelization/ProgressCounter.h"
#include "voxelization/RankTiles.h"

namespace Voxelization {

namespace {

constexpr std::uint64_t TileSide = 256;
// Ratios are scaled to the rank count of a tile before they are summed.
constexpr double RankCount = 65536.0;
constexpr int BlockSide = int(openvdb::BoolTree::LeafNodeType::DIM);

using FixedSampler = Component::ValueComponentSampler<Eigen::VectorXd, 1>;

}  // namespace

void CumulativeRanks(const Eigen::VectorXd& ratios, std::size_t materialCount,
                     std::vector<double>& sums) {
    // Capped at AirLabel so no material index reaches the air label. Example: ratios (0.5, 0.25)
    // give sums (32768, 49152).
    const std::size_t count =
        std::min({static_cast<std::size_t>(ratios.size()), materialCount, std::size_t{AirLabel}});
    sums.resize(count);
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += ratios[static_cast<Eigen::Index>(i)] * RankCount;
        sums[i] = sum;
    }
}

// Picks the smallest sum strictly above rank, the first index on ties, so a zero ratio adds
// nothing and is never picked. With sums (32768, 49152), rank 100 gives 0 and rank 40000 gives 1;
// rank 60000 exceeds no sum and also gives 0. Only an empty sums yields AirLabel.
std::uint8_t PickLabel(const std::vector<double>& sums, double rank) {
    if (sums.empty()) return AirLabel;
    std::size_t best = sums.size();
    for (std::size_t i = 0; i < sums.size(); ++i) {
        if (sums[i] > rank && (best == sums.size() || sums[i] < sums[best])) best = i;
    }
    return best == sums.size() ? 0 : static_cast<std::uint8_t>(best);
}

std::vector<std::uint8_t> FixedLabelsOfRanks(
    const Component::ValueSampler<Eigen::VectorXd>& sampler, std::size_t materialCount) {
    // Only this sampler type gets a table: its ratios are sampled once at the origin and taken to
    // hold everywhere. Any other sampler gets an empty table.
    if (dynamic_cast<const FixedSampler*>(&sampler) == nullptr) return {};
    std::vector<double> sums;
    CumulativeRanks(sampler.Sample(Eigen::Vector3f::Zero()), materialCount, sums);
    // One entry per tile cell (65536), indexed by rank.
    std::vector<std::uint8_t> labels(TileSide * TileSide);
    for (std::size_t rank = 0; rank < labels.size(); ++rank) {
        labels[rank] = PickLabel(sums, static_cast<double>(rank));
    }
    return labels;
}

std::uint8_t SampledLabel(const Component::ValueSampler<Eigen::VectorXd>& sampler,
                          std::size_t materialCount, const openvdb::math::Transform& transform,
                          const openvdb::Coord& voxel, unsigned int rank,
                          std::vector<double>& sums) {
    const openvdb::Vec3d world = transform.indexToWorld(voxel);
    const Eigen::Vector3f position(static_cast<float>(world.x()), static_cast<float>(world.y()),
                                   static_cast<float>(world.z()));
    // sums is the caller's buffer, shared across a layer's voxels rather than made anew for each.
    CumulativeRanks(sampler.Sample(position), materialCount, sums);
    return PickLabel(sums, static_cast<double>(rank));
}

ComputedLabels::ComputedLabels(Setup values)
    : setup(std::move(values)),
      labelOfRank(FixedLabelsOfRanks(*setup.sampler, setup.materialCount)),
      counts(setup.materialCount, 0) {}

ComputedLabels::~ComputedLabels() = default;

std::uint64_t ComputedLabels::MemUsage() const {
    std::uint64_t bytes = setup.inside ? setup.inside->memUsage() : 0;
    bytes += setup.layerSeeds.capacity() * sizeof(Base::PCGSeed);
    bytes += labelOfRank.capacity() + counts.capacity() * sizeof(std::uint64_t);
    return bytes;
}

bool ComputedLabels::ComputesLayer(std::int32_t z) const {
    // The foot range [footBegin, footEnd) is half-open and leaves out no layer when footBegin >=
    // footEnd. With box z 0..9 and foot 0..2, layers 2..9 are computed.
    return setup.inside && !setup.box.empty() && z >= setup.box.min().z() &&
           z <= setup.box.max().z() && !(z >= setup.footBegin && z < setup.footEnd);
}

// Visits the labelled voxels of layer z inside area, a block of the inside mask's leaves at a
// time: a block without a leaf shares one tile (or background) value.
template <class Sink>
void ComputedLabels::labelLayer(std::int32_t z, const openvdb::CoordBBox& area, Sink& sink) const {
    if (!ComputesLayer(z)) return;
    const openvdb::CoordBBox& box = setup.box;
    const int xMin = std::max(area.min().x(), box.min().x());
    const int xMax = std::min(area.max().x(), box.max().x());
    const int yMin = std::max(area.min().y(), box.min().y());
    const int yMax = std::min(area.max().y(), box.max().y());
    if (xMin > xMax || yMin > yMax) return;

    // Only the cells under the box are read; they come out as in the whole tile.
    const openvdb::Coord dims = box.dim();
    // & 255 gives the box's place within the 256-cell tile; a min x of -3 becomes 253.
    const RankTileWindow window{static_cast<std::uint32_t>(box.min().x()) & 255u,
                                static_cast<std::uint32_t>(box.min().y()) & 255u,
                                static_cast<std::uint64_t>(dims.x()),
                                static_cast<std::uint64_t>(dims.y())};
    const std::vector<RankTile> tiles = MakeThresholdTiles(
        {TileSide, TileSide}, {setup.layerSeeds[std::size_t(z - box.min().z())]}, window);
    const unsigned int* ranks = tiles.front().DataValues();

    const openvdb::BoolGrid::ConstAccessor inside = setup.inside->getConstAccessor();
    std::vector<double> sums;
    // Masking with ~(BlockSide - 1) rounds down to a leaf boundary, also below 0. With a side of
    // 8, yMin -3 starts at -8, and the clamp keeps visited rows at -3 and up.
    for (int blockY = yMin & ~(BlockSide - 1); blockY <= yMax; blockY += BlockSide) {
        const int yBegin = std::max(blockY, yMin);
        const int yEnd = std::min(blockY + BlockSide - 1, yMax);
        for (int blockX = xMin & ~(BlockSide - 1); blockX <= xMax; blockX += BlockSide) {
            const int xBegin = std::max(blockX, xMin);
            const int xEnd = std::min(blockX + BlockSide - 1, xMax);
            const openvdb::Coord origin(blockX, blockY, z);
            const auto* leaf = inside.probeConstLeaf(origin);
            // Without a leaf the block has the value at its origin: false skips it, and true
            // labels every voxel in it.
            if (leaf == nullptr && !inside.getValue(origin)) continue;
            for (int y = yBegin; y <= yEnd; ++y) {
                for (int x = xBegin; x <= xEnd; ++x) {
                    if (leaf != nullptr && !leaf->getValue(openvdb::Coord(x, y, z))) continue;
                    const unsigned int rank = ranks[RankTileCell(x, y)];
                    const std::uint8_t label =
                        constantRatios()
                            ? labelOfRank[rank]
                            : SampledLabel(*setup.sampler, setup.materialCount, *setup.transform,
                                           openvdb::Coord(x, y, z), rank, sums);
                    // AIR is the background: never a label.
                    if (label != AirLabel) sink(x, y, label);
                }
            }
        }
    }
}

void ComputedLabels::DrawLayer(std::int32_t z, const openvdb::CoordBBox& area, std::uint8_t* out,
                               std::size_t xStride, std::size_t yStride) const {
    const openvdb::Coord& min = area.min();
    // Only labelled voxels are written, so the rest of the buffer keeps its prior values. Visited
    // voxels lie within area, so no offset is negative.
    auto write = [&](int x, int y, std::uint8_t label) {
        out[std::size_t(x - min.x()) * xStride + std::size_t(y - min.y()) * yStride] = label;
    };
    labelLayer(z, area, write);
}

void ComputedLabels::Count(ProgressCounter& counter) {
    counts.assign(setup.materialCount, 0);
    labelledBox = openvdb::CoordBBox();
    const openvdb::CoordBBox& box = setup.box;
    if (!setup.inside || box.empty()) return;

    struct Tally {
        std::vector<std::uint64_t> counts;
        openvdb::Coord min{std::numeric_limits<std::int32_t>::max()};
        openvdb::Coord max{std::numeric_limits<std::int32_t>::min()};
    };
    // Each thread tallies into its own counts and bounds, which are summed after the loop.
    tbb::enumerable_thread_specific<Tally> tallies(
        [&] { return Tally{std::vector<std::uint64_t>(setup.materialCount, 0)}; });
    const std::uint64_t layerVoxels = std::uint64_t(box.dim().x()) * std::uint64_t(box.dim().y());
    tbb::parallel_for(
        tbb::blocked_range<std::int32_t>(box.min().z(), box.max().z() + 1, 1),
        [&](const tbb::blocked_range<std::int32_t>& range) {
            Tally& tally = tallies.local();
            for (std::int32_t z = range.begin(); z != range.end(); ++z) {
                // A cancel ends only this chunk, and layers already counted stay in the totals, so
                // counts are partial after a cancel.
                if (counter.CheckCanceled()) return;
                if (!ComputesLayer(z)) continue;
                int xLow = std::numeric_limits<int>::max();
                int xHigh = std::numeric_limits<int>::min();
                int yLow = xLow;
                int yHigh = xHigh;
                auto count = [&](int x, int y, std::uint8_t label) {
                    // A label at or beyond the material count still widens the bounds but is not
                    // counted.
                    if (label < tally.counts.size()) ++tally.counts[label];
                    xLow = std::min(xLow, x);
                    xHigh = std::max(xHigh, x);
                    yLow = std::min(yLow, y);
                    yHigh = std::max(yHigh, y);
                };
                labelLayer(z, box, count);
                if (xLow <= xHigh) {
                    tally.min = openvdb::Coord::minComponent(tally.min, {xLow, yLow, z});
                    tally.max = openvdb::Coord::maxComponent(tally.max, {xHigh, yHigh, z});
                }
                // Adds the box's whole layer area once per computed layer; skipped layers add
                // nothing.
                counter.Add(layerVoxels);
            }
        });
    for (const Tally& tally : tallies) {
        for (std::size_t i = 0; i < counts.size(); ++i) counts[i] += tally.counts[i];
        // min starts above max, so only a thread that labelled some voxel widens labelledBox.
        if (tally.min.x() <= tally.max.x()) {
            labelledBox.expand(openvdb::CoordBBox(tally.min, tally.max));
        }
    }
}

openvdb::BoolGrid::Ptr ComputedLabels::Occupancy() const {
    auto mask = openvdb::BoolGrid::create(false);
    if (!setup.inside || setup.box.empty()) return mask;
    // When the table has no air entry, every true inside voxel in a computed layer gets a label.
    // The mask then comes straight from the inside grid, without computing labels.
    const bool neverAir = constantRatios() && std::find(labelOfRank.begin(), labelOfRank.end(),
                                                        AirLabel) == labelOfRank.end();
    if (!neverAir) {
        // Some ranks or places have no label: the labels themselves tell where.
        LabelTree labels(AirLabel);
        StoreInto(labels);
        mask->tree().topologyUnion(labels);
        mask->setTransform(setup.inside->transform().copy());
        return mask;
    }
    // Every voxel inside the box whose inside value is true, outside the foot.
    mask = setup.inside->deepCopy();
    // Active state is made to follow the inside value: true voxels are switched on and false ones
    // off.
    openvdb::tools::activate(mask->tree(), true);
    openvdb::tools::deactivate(mask->tree(), false);
    mask->clip(setup.box);
    if (setup.footBegin < setup.footEnd) {
        const openvdb::CoordBBox foot(
            openvdb::Coord(setup.box.min().x(), setup.box.min().y(), setup.footBegin),
            openvdb::Coord(setup.box.max().x(), setup.box.max().y(), setup.footEnd - 1));
        // Foot layers become inactive false, matching ComputesLayer.
        mask->tree().fill(foot, false, false);
    }
    openvdb::tools::prune(mask->tree());
    return mask;
}

void ComputedLabels::StoreInto(LabelTree& tree) const {
    const openvdb::CoordBBox& box = setup.box;
    if (!setup.inside || box.empty()) return;
    // Slabs one leaf deep, so that no two bodies share a leaf; each body fills its own tree.
    struct Body {
        const ComputedLabels* labels;
        std::unique_ptr<LabelTree> tree;
        explicit Body(const ComputedLabels* labels)
            : labels(labels), tree(std::make_unique<LabelTree>(AirLabel)) {}
        Body(Body& other, tbb::split) : Body(other.labels) {}
        void operator()(const tbb::blocked_range<std::int32_t>& range) {
            openvdb::tree::ValueAccessor<LabelTree> access(*tree);
            for (std::int32_t slab = range.begin(); slab != range.end(); ++slab) {
                for (std::int32_t k = 0; k < BlockSide; ++k) {
                    const std::int32_t z = slab * BlockSide + k;
                    auto store = [&](int x, int y, std::uint8_t label) {
                        access.setValueOn(openvdb::Coord(x, y, z), label);
                    };
                    labels->labelLayer(z, labels->setup.box, store);
                }
            }
        }
        void join(Body& other) { tree->merge(*other.tree, openvdb::MERGE_ACTIVE_STATES); }
    };
    // Floor division, also below 0.
    auto slabOf = [](std::int32_t z) { return (z & ~(BlockSide - 1)) / BlockSide; };
    Body body(this);
    // Slabs span whole leaf depths and can reach past the box; labelLayer does nothing for those
    // layers.
    tbb::parallel_reduce(
        tbb::blocked_range<std::int32_t>(slabOf(box.min().z()), slabOf(box.max().z()) + 1, 1),
        body);
    openvdb::tools::prune(*body.tree, std::uint8_t{0}, true, 1);
    tree.merge(*body.tree, openvdb::MERGE_ACTIVE_STATES);
}

}  // namespace Voxelization
