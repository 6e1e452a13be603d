/*
 * Turns the inside of an object into a grid of material labels by thresholding sampled material
 * ratios against per-layer rank tiles. Run builds an inside mask from the boundary field and grows
 * the box by the elephant-foot offset. It then draws one seed per layer and runs a tbb reduction
 * of Operator bodies over slabs one leaf deep; each body writes into its own label grid, and join
 * merges them. Foot layers are tested against in-plane distances rebuilt per layer from the slab
 * copy that prepareSlab makes. Other layers are labelled a leaf block at a time, or are left to
 * ComputedLabels when labels are not stored. The merged grid is pruned, its histogram and metadata
 * are updated, and only then is it moved into the target slot.
 */
#include "voxelization/MaterialMixtureHalftoner.h"

#include <openvdb/tools/FastSweeping.h>
#include <openvdb/tools/LevelSetUtil.h>
#include <openvdb/tools/Prune.h>
#include <openvdb/tools/SignedFloodFill.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "base/Logger.h"
#include "base/StringUtils.h"
#include "base/Timer.h"
#include "voxelization/ComputedLabels.h"
#include "voxelization/DistanceFieldBuilder.h"
#include "voxelization/ProgressCounter.h"

namespace Voxelization {

namespace {

using BoundaryLeaf = openvdb::BoolTree::LeafNodeType;

// Side of each square rank tile. The window in halftoneSlab masks x and y with 255, which matches
// this side only while it stays 256.
constexpr std::uint64_t TileSide = 256;
// Granularity, in voxels, handed to the progress counter's Reset.
constexpr std::uint64_t ProgressStep = 500000;
// Layers are labelled in slabs one leaf node deep, so that no two bodies share a leaf.
constexpr int SlabDepth = int(BoundaryLeaf::DIM);

// Index bounds of the voxels to label, inclusive at both ends, with their extent per axis; dims
// stays zero for an empty box, so voxel and seed counts come out zero.
struct HalftoningBox {
    openvdb::Coord min;
    openvdb::Coord max;
    openvdb::Coord dims;
};

// Inclusive bounds give the extent, e.g. x from 2 to 5 gives dims.x 4.
HalftoningBox makeBox(const openvdb::CoordBBox& bounds) {
    HalftoningBox box{bounds.min(), bounds.max(), openvdb::Coord(0, 0, 0)};
    if (!bounds.empty()) box.dims = bounds.max() - bounds.min() + openvdb::Coord(1, 1, 1);
    return box;
}

// The slab of a layer (floor division, also below 0).
int slabOf(int z) { return (z & ~(SlabDepth - 1)) / SlabDepth; }

}  // namespace

// A tbb parallel_reduce body: tbb splits it with the splitting constructor, calls operator() on
// ranges of slabs and joins bodies pairwise. All bodies share the halftoner, box, counter and
// read-only slab fields, but each writes its own label grid.
class MaterialMixtureHalftoner::Operator {
public:
    // footOnly: only the elephant-foot layers are labelled; the others are computed when read.
    Operator(ProgressCounter* progressCounter, const MaterialMixtureHalftoner* halftoner,
             const HalftoningBox* box, LabelGrid::Ptr labelGrid, bool footOnly);
    Operator(Operator& other, tbb::split);

    // The range counts slabs of SlabDepth layers (slab s starts at layer s * SlabDepth).
    void operator()(const tbb::blocked_range<int>& range);
    void join(Operator& other);

private:
    void halftoneSlabs(const tbb::blocked_range<int>& range);
    void halftoneSlab(int first, int last);
    // Layers 0 up to the foot's height take the elephant foot.
    bool isFootLayer(int j) const;
    void halftoneFootLayer(int j, const unsigned int* ranks, std::vector<double>& sums);
    // The label of a voxel of the given rank from the ratios sampled at its position.
    std::uint8_t sampledLabel(const openvdb::Coord& voxel, unsigned int rank,
                              std::vector<double>& sums) const;
    // Builds slabBBox, slabDistanceField and slabMask once, in the first body; split bodies share
    // them and footLayerField only reads them.
    void prepareSlab();
    // Distance lookup of one layer of the elephant foot: the slab's in-plane distances,
    // recomputed for that layer by fast sweeping.
    openvdb::FloatGrid::Ptr footLayerField(double layerWorldZ) const;

    ProgressCounter* progressCounter;
    const MaterialMixtureHalftoner* halftoner;
    const HalftoningBox* box;
    // Active box of the distance field with its top cut at the foot's height; it is empty in z
    // when the foot lies below the field.
    openvdb::CoordBBox slabBBox;
    openvdb::FloatGrid::Ptr slabDistanceField;
    openvdb::BoolGrid::Ptr slabMask;
    // One accessor per body, since accessors cache nodes and are not meant to be shared between
    // threads.
    openvdb::BoolGrid::ConstAccessor boundaryAccessor;
    LabelGrid::Ptr labelGrid;
    LabelGrid::Accessor labelAccessor;
    // Ratios of a sampler that ignores the position turn into a label per rank; uniformLabel
    // is the label of every rank when they all agree, AIR otherwise.
    bool constantRatios() const { return !labelOfRank.empty(); }
    // Indexed by rank. It is empty when the ratios vary with position, and then every label goes
    // through sampledLabel.
    std::vector<std::uint8_t> labelOfRank;
    std::uint8_t uniformLabel = AirLabel;
    // Set when labels are not stored: only foot layers are written, and progress counts only them.
    bool footOnly = false;
};

MaterialMixtureHalftoner::Operator::Operator(ProgressCounter* progressCounter,
                                             const MaterialMixtureHalftoner* halftoner,
                                             const HalftoningBox* box, LabelGrid::Ptr grid,
                                             bool footOnly)
    : progressCounter(progressCounter),
      halftoner(halftoner),
      box(box),
      boundaryAccessor(halftoner->distanceFieldBoundaryInside->getConstAccessor()),
      labelGrid(std::move(grid)),
      labelAccessor(labelGrid->getAccessor()),
      footOnly(footOnly) {
    const std::uint64_t total = static_cast<std::uint64_t>(box->dims.x()) *
                                static_cast<std::uint64_t>(box->dims.y()) *
                                static_cast<std::uint64_t>(box->dims.z());
    // The total is the box's voxel count, e.g. 100 x 80 x 50 = 400000; the bodies add to it slab
    // by slab.
    progressCounter->Reset(total, ProgressStep, 0.0f, 1.0f);
    // The slab fields serve only the foot layers, so a height of zero or less skips these copies.
    if (halftoner->elephantFoot.heightMM > 0.0f) prepareSlab();

    // A label per rank, computed up front when the ratios do not depend on position, turns each
    // voxel into a table lookup.
    labelOfRank = FixedLabelsOfRanks(*halftoner->materialRatioSampler, halftoner->materials.size());
    if (constantRatios()) {
        if (std::all_of(labelOfRank.begin(), labelOfRank.end(),
                        [&](std::uint8_t label) { return label == labelOfRank.front(); })) {
            uniformLabel = labelOfRank.front();
        }
    }
}

// Shares the slab fields through their pointers and copies the rank table, but creates a label
// grid of its own that shares the other's transform, so parallel bodies never write the same tree.
MaterialMixtureHalftoner::Operator::Operator(Operator& other, tbb::split)
    : progressCounter(other.progressCounter),
      halftoner(other.halftoner),
      box(other.box),
      slabBBox(other.slabBBox),
      slabDistanceField(other.slabDistanceField),
      slabMask(other.slabMask),
      boundaryAccessor(halftoner->distanceFieldBoundaryInside->getConstAccessor()),
      labelGrid(LabelGrid::create(*other.labelGrid, LabelGrid::TagShareTransform{})),
      labelAccessor(labelGrid->getAccessor()),
      labelOfRank(other.labelOfRank),
      uniformLabel(other.uniformLabel),
      footOnly(other.footOnly) {}

void MaterialMixtureHalftoner::Operator::prepareSlab() {
    const openvdb::FloatGrid& field = *halftoner->distanceField;
    const double heightMM = halftoner->elephantFoot.heightMM;
    slabBBox = field.evalActiveVoxelBoundingBox();
    // A foot taller than the field ends with the field (and the index stays an integer).
    const double top = std::floor(field.worldToIndex(openvdb::Vec3d(0, 0, heightMM)).z()) + 1.0;
    const double lowest = double(slabBBox.min().z()) - 1.0;
    const double highest = std::max(lowest, double(slabBBox.max().z()));
    slabBBox.max().z() = static_cast<openvdb::Int32>(std::clamp(top, lowest, highest));

    // The distances on both sides of the surface, with everything else flood-filled to the
    // largest float inside and outside, cut to the slab.
    // Keeping the active voxels of the mask is the clip by the mask; inactive values are all
    // rewritten by the flood fill below.
    openvdb::BoolGrid::Ptr surface = openvdb::tools::extractIsosurfaceMask(field, 0.0f);
    slabDistanceField = field.deepCopy();
    slabDistanceField->tree().topologyIntersection(surface->tree());
    const float largest = std::numeric_limits<float>::max();
    // The sign settles inside and outside wherever no sweep reaches: the test in halftoneFootLayer
    // passes for -largest and fails for +largest at any threshold below the largest float.
    openvdb::tools::signedFloodFillWithValues(slabDistanceField->tree(), largest, -largest, true, 1,
                                              0);
    slabDistanceField->clip(slabBBox);

    // Where distances may be recomputed: everything below the band's outer edge.
    slabMask = openvdb::tools::sdfInteriorMask(field, field.background());
    // Clipped like the distances, so no recomputed distance lies above the foot.
    slabMask->clip(slabBBox);
}

openvdb::FloatGrid::Ptr MaterialMixtureHalftoner::Operator::footLayerField(
    double layerWorldZ) const {
    // k is the slab field's layer that holds layerWorldZ; cutting both copies to it keeps the
    // sweep within that plane.
    const openvdb::Int32 k = static_cast<openvdb::Int32>(
        std::floor(slabDistanceField->worldToIndex(openvdb::Vec3d(0, 0, layerWorldZ)).z()));
    openvdb::CoordBBox layerBox = slabBBox;
    layerBox.min().z() = k;
    layerBox.max().z() = k;
    openvdb::FloatGrid::Ptr layer = slabDistanceField->deepCopy();
    layer->clip(layerBox);
    openvdb::BoolGrid::Ptr mask = slabMask->deepCopy();
    mask->clip(layerBox);

    openvdb::tools::FastSweeping<openvdb::FloatGrid> sweeper;
    // One sweep from the kept surface voxels, without the finalising pass.
    if (sweeper.initMask(*layer, *mask, true)) sweeper.sweep(1, false);
    // A layer that cannot be initialised (no boundary or nothing to sweep) keeps its clip.
    openvdb::FloatGrid::Ptr swept = sweeper.sdfGrid();
    return swept ? swept : layer;
}

// A bad_alloc inside a body is recorded instead of leaving through tbb; Run checks the counter
// after the reduction.
void MaterialMixtureHalftoner::Operator::operator()(const tbb::blocked_range<int>& range) {
    try {
        halftoneSlabs(range);
    } catch (const std::bad_alloc&) {
        progressCounter->NoteOutOfMemory();
    }
}

void MaterialMixtureHalftoner::Operator::halftoneSlabs(const tbb::blocked_range<int>& range) {
    for (int slab = range.begin(); slab != range.end(); ++slab) {
        // Cancellation is checked once per slab, so it takes effect after at most one slab of
        // work.
        if (progressCounter->CheckCanceled()) return;
        // Example with a depth of 8: slab -1 and a box from z -3 give first -3, and last -1 unless
        // the box top is lower.
        const int first = std::max(slab * SlabDepth, box->min.z());
        const int last = std::min(slab * SlabDepth + SlabDepth - 1, box->max.z());
        halftoneSlab(first, last);
        // Without stored labels the other layers are counted where they are computed.
        int layers = last - first + 1;
        if (footOnly) {
            layers = 0;
            for (int j = first; j <= last; ++j) layers += isFootLayer(j) ? 1 : 0;
        }
        // Columns times layers, e.g. 100 x 80 x 3 foot layers adds 24000.
        progressCounter->Add(static_cast<std::uint64_t>(box->dims.x()) *
                             static_cast<std::uint64_t>(box->dims.y()) *
                             static_cast<std::uint64_t>(layers));
    }
}

// sums is scratch storage passed through to SampledLabel, so the calls of one body can reuse it.
std::uint8_t MaterialMixtureHalftoner::Operator::sampledLabel(const openvdb::Coord& voxel,
                                                              unsigned int rank,
                                                              std::vector<double>& sums) const {
    return SampledLabel(*halftoner->materialRatioSampler, halftoner->materials.size(),
                        labelGrid->transform(), voxel, rank, sums);
}

// Layers first..last lie in one layer of leaf nodes. Elephant-foot layers are labelled a voxel at
// a time through their own distance lookup; the others a leaf block at a time against the
// boundary field's inside, which shares the label grid's lattice.
void MaterialMixtureHalftoner::Operator::halftoneSlab(int first, int last) {
    // Seeds are indexed from the box's lowest layer, so layer first takes entry first - box.min.z;
    // halftoneSlabs keeps first inside the box.
    const auto firstSeed = halftoner->sliceSeeds.begin() + (first - box->min.z());
    const std::vector<Base::PCGSeed> seeds(firstSeed, firstSeed + (last - first + 1));
    // Only the cells under the box are read (see tileCell).
    const RankTileWindow window{static_cast<std::uint32_t>(box->min.x()) & 255u,
                                static_cast<std::uint32_t>(box->min.y()) & 255u,
                                static_cast<std::uint64_t>(box->dims.x()),
                                static_cast<std::uint64_t>(box->dims.y())};
    // One rank tile per layer of the slab, in layer order and each from that layer's seed, so a
    // layer's halftone does not depend on which body labels it.
    const std::vector<RankTile> tiles =
        Voxelization::MakeThresholdTiles({TileSide, TileSide}, seeds, window);
    std::vector<double> sums;

    // Foot layers are labelled here; the others below.
    const openvdb::Index layerCount = openvdb::Index(last - first + 1);
    // Null marks a foot layer, which the block loop below then skips.
    std::vector<const unsigned int*> ranks(layerCount, nullptr);
    bool anyFoot = false;
    for (int j = first; j <= last; ++j) {
        const unsigned int* tile = tiles[static_cast<size_t>(j - first)].DataValues();
        if (isFootLayer(j)) {
            halftoneFootLayer(j, tile, sums);
            anyFoot = true;
        } else {
            ranks[openvdb::Index(j - first)] = tile;
        }
    }
    // With labels computed when read, the non-foot layers are left to ComputedLabels.
    if (footOnly) return;
    // Whole leaf blocks of one label become tiles: prune would fold them anyway.
    const bool wholeSlab =
        !anyFoot && layerCount == openvdb::Index(SlabDepth) && uniformLabel != AirLabel;

    // blockZ is the slab's leaf origin in z. Blocks in x and y start at the box minimum rounded
    // down to the depth, e.g. min x -3 gives -8.
    const int blockZ = first & ~(SlabDepth - 1);
    for (int blockY = box->min.y() & ~(SlabDepth - 1); blockY <= box->max.y();
         blockY += SlabDepth) {
        const int yBegin = std::max(blockY, box->min.y());
        const int yEnd = std::min(blockY + SlabDepth - 1, box->max.y());
        for (int blockX = box->min.x() & ~(SlabDepth - 1); blockX <= box->max.x();
             blockX += SlabDepth) {
            const int xBegin = std::max(blockX, box->min.x());
            const int xEnd = std::min(blockX + SlabDepth - 1, box->max.x());
            const openvdb::Coord origin(blockX, blockY, blockZ);
            const BoundaryLeaf* boundary = boundaryAccessor.probeConstLeaf(origin);
            if (boundary == nullptr) {
                // No leaf: the block shares one tile (or background) value.
                if (!boundaryAccessor.getValue(origin)) continue;
                // Only a block fully within the box may become a tile, since a tile would also
                // label voxels outside the box.
                const bool wholeBlock = xBegin == blockX && xEnd == blockX + SlabDepth - 1 &&
                                        yBegin == blockY && yEnd == blockY + SlabDepth - 1;
                if (wholeSlab && wholeBlock) {
                    // A level-1 tile covers one leaf-sized block with an active label and
                    // allocates no leaf.
                    labelAccessor.addTile(1, origin, uniformLabel, true);
                    continue;
                }
            }
            // Created on the first non-air label, so blocks that turn out all air add no leaf.
            LabelGrid::TreeType::LeafNodeType* labels = nullptr;
            for (int x = xBegin; x <= xEnd; ++x) {
                for (int y = yBegin; y <= yEnd; ++y) {
                    // z runs fastest in leaf order, so adding k steps up through the slab's
                    // layers. With leaves of 8: x 10, y 3 and first 17 give 2*64 + 3*8 + 1 = 153,
                    // and k 2 gives 155, which is z 19.
                    const openvdb::Index row =
                        BoundaryLeaf::coordToOffset(openvdb::Coord(x, y, first));
                    // The rank tile cell of column (x, y), the same for every layer of the slab.
                    const std::size_t cell = RankTileCell(x, y);
                    for (openvdb::Index k = 0; k < layerCount; ++k) {
                        if (ranks[k] == nullptr) continue;
                        const openvdb::Index offset = row + k;
                        // With a leaf, each voxel is tested; without one, the whole block was
                        // found inside above.
                        if (boundary != nullptr && !boundary->getValue(offset)) {
                            continue;
                        }
                        const unsigned int rank = ranks[k][cell];
                        const std::uint8_t label =
                            constantRatios()
                                ? labelOfRank[rank]
                                : sampledLabel(openvdb::Coord(x, y, first + int(k)), rank, sums);
                        // AIR is the background: never stored as an active value.
                        if (label == AirLabel) continue;
                        if (labels == nullptr) labels = labelAccessor.touchLeaf(origin);
                        // The boundary leaf's offset is reused in the label leaf, which relies on
                        // both grids sharing one lattice and leaf layout.
                        labels->setValueOn(offset, label);
                    }
                }
            }
        }
    }
}

// With footTop 3.5, layers 0 to 3 are foot layers, matching footEnd 4 in Run; negative layers
// never are.
bool MaterialMixtureHalftoner::Operator::isFootLayer(int j) const {
    const openvdb::Vec3d footTop =
        labelGrid->transform().worldToIndex(openvdb::Vec3d(0, 0, halftoner->elephantFoot.heightMM));
    return j >= 0 && footTop.z() > j;
}

void MaterialMixtureHalftoner::Operator::halftoneFootLayer(int j, const unsigned int* ranks,
                                                           std::vector<double>& sums) {
    const Materials::ElephantFootSettings& foot = halftoner->elephantFoot;
    const openvdb::math::Transform& labelTransform = labelGrid->transform();
    const double worldZ = labelTransform.indexToWorld(openvdb::Coord(0, 0, j)).z();
    const float z = static_cast<float>(worldZ);
    float factor = 1.0f;
    // The offset shrinks from its full size at z 0 to nothing at the foot's top: height 0.4, z 0.1
    // and exponent 2 give 0.75 squared, 0.5625 of it. Below z 0 the full offset holds.
    if (z >= 0.0f && z <= foot.heightMM) {
        factor = std::pow(1.0f - z / foot.heightMM, foot.exponent);
    } else if (z > foot.heightMM) {
        factor = 0.0f;
    }
    const float threshold = factor * foot.offsetMM;
    // The lookup is rebuilt for each foot layer, so distances stay in-plane at that layer's
    // height.
    const openvdb::FloatGrid::Ptr lookupField = footLayerField(worldZ);
    const openvdb::FloatGrid::ConstAccessor lookup = lookupField->getConstAccessor();
    // Spans the whole box, which Run grew by the offset, so voxels outside the inside mask can
    // still be labelled within the threshold.
    for (int y = box->min.y(); y <= box->max.y(); ++y) {
        for (int x = box->min.x(); x <= box->max.x(); ++x) {
            const openvdb::Coord voxel(x, y, j);
            const openvdb::Vec3d world = labelTransform.indexToWorld(voxel);
            const openvdb::Vec3d index = lookupField->worldToIndex(world);
            // The negated comparison counts a NaN distance as outside. The voxel's centre is
            // mapped into the lookup's index space and floored to its voxel.
            if (!(threshold >= lookup.getValue(openvdb::Coord::floor(index)))) continue;
            const unsigned int rank = ranks[RankTileCell(x, y)];
            const std::uint8_t label =
                constantRatios() ? labelOfRank[rank] : sampledLabel(voxel, rank, sums);
            if (label != AirLabel) labelAccessor.setValueOn(voxel, label);
        }
    }
}

void MaterialMixtureHalftoner::Operator::join(Operator& other) {
    tbb::task_group_context* context = tbb::task::current_context();
    // A cancelled reduction skips the merge work.
    if (context != nullptr && context->is_group_execution_cancelled()) return;
    try {
        // Bodies cover separate leaf-deep slabs, so the active voxels merged in never overlap this
        // body's.
        labelGrid->merge(*other.labelGrid, openvdb::MERGE_ACTIVE_STATES);
    } catch (const std::bad_alloc&) {
        progressCounter->NoteOutOfMemory();
    }
}

// Only stores the inputs; all checks and work happen in Run.
MaterialMixtureHalftoner::MaterialMixtureHalftoner(openvdb::FloatGrid::Ptr distanceField,
                                                   openvdb::FloatGrid::Ptr distanceFieldBoundary,
                                                   const Eigen::Vector3f& voxelSize,
                                                   const Base::PCGSeed& seed,
                                                   const Materials::MaterialConfig& materialConfig,
                                                   std::shared_ptr<Sampler> materialRatioSampler,
                                                   LabelGrid::Ptr* targetLabelGrid)
    : distanceField(std::move(distanceField)),
      distanceFieldBoundary(std::move(distanceFieldBoundary)),
      targetLabelGrid(targetLabelGrid),
      voxelSize(voxelSize),
      seed(seed),
      materials(materialConfig.materials),
      elephantFoot(materialConfig.elephantFoot),
      materialRatioSampler(std::move(materialRatioSampler)) {}

// Delegates with an empty float boundary, so Run uses the given mask directly.
MaterialMixtureHalftoner::MaterialMixtureHalftoner(
    openvdb::FloatGrid::Ptr distanceField, openvdb::BoolGrid::Ptr distanceFieldBoundaryInside,
    const Eigen::Vector3f& voxelSize, const Base::PCGSeed& seed,
    const Materials::MaterialConfig& materialConfig, std::shared_ptr<Sampler> materialRatioSampler,
    LabelGrid::Ptr* targetLabelGrid)
    : MaterialMixtureHalftoner(std::move(distanceField), openvdb::FloatGrid::Ptr(), voxelSize, seed,
                               materialConfig, std::move(materialRatioSampler), targetLabelGrid) {
    this->distanceFieldBoundaryInside = std::move(distanceFieldBoundaryInside);
}

MaterialMixtureHalftoner::~MaterialMixtureHalftoner() = default;

Base::JobEndIndicator MaterialMixtureHalftoner::Run(Base::JobHandle handle) {
    Base::Timer timer;
    if (handle.IsCanceled()) return handle.Canceled();
    if (!materialRatioSampler) {
        return handle.Failed("The model has neither material ratios nor a material gradient.");
    }
    if (!distanceField || (!distanceFieldBoundary && !distanceFieldBoundaryInside)) {
        return handle.Failed("The model has no distance fields to halftone.");
    }
    if (!distanceFieldBoundaryInside) {
        // Only the inside mask is read during labelling, so the halftoner drops its hold on the
        // float boundary once it is converted.
        distanceFieldBoundaryInside = InsideMask(*distanceFieldBoundary);
        distanceFieldBoundary.reset();
    }

    // AirLabel is the background, so voxels never written read as air.
    LabelGrid::Ptr grid = LabelGrid::create(
        AirLabel, openvdb::Vec3d(voxelSize.x(), voxelSize.y(), voxelSize.z()), materials);

    openvdb::CoordBBox bounds = distanceFieldBoundaryInside->evalActiveVoxelBoundingBox();
    // The foot labels voxels up to offsetMM outside the mask, so the box grows by that many voxels
    // in x and y; e.g. 0.25 mm over 0.1 mm voxels adds 3 on each side.
    if (elephantFoot.heightMM > 0.0f && elephantFoot.offsetMM > 0.0f && !bounds.empty()) {
        const openvdb::Vec3d boundaryVoxel = distanceFieldBoundaryInside->voxelSize();
        // Offsets are bounded where they are read; the clamp keeps the index an integer.
        constexpr double MaxGrowth = 1 << 20;
        const auto growX = static_cast<openvdb::Int32>(
            std::min(std::ceil(elephantFoot.offsetMM / boundaryVoxel.x()), MaxGrowth));
        const auto growY = static_cast<openvdb::Int32>(
            std::min(std::ceil(elephantFoot.offsetMM / boundaryVoxel.y()), MaxGrowth));
        bounds.min() -= openvdb::Coord(growX, growY, 0);
        bounds.max() += openvdb::Coord(growX, growY, 0);
    }
    const HalftoningBox box = makeBox(bounds);

    BaseLogger.Log(
        Base::Logger::Severity::Debug,
        Base::Format("Halftoning seed: %llu %llu", static_cast<unsigned long long>(seed.state),
                     static_cast<unsigned long long>(seed.sequence)),
        std::string(), 0);

    // One generator draws the seeds in layer order, so the same seed and box give the same tiles
    // whatever the thread count; an empty box gets no seeds.
    Base::PCGRandom random(seed);
    sliceSeeds.assign(static_cast<size_t>(box.dims.z()), Base::PCGSeed{});
    for (Base::PCGSeed& sliceSeed : sliceSeeds) sliceSeed = random.next_seed();

    // Layers 0 to footEnd - 1 take the elephant foot (j < footEnd exactly when j < footTop).
    std::int32_t footEnd = 0;
    // footTop is the index z of the foot's height, e.g. 3.5 gives footEnd 4, capped at one past
    // the box top. A height at or below index 0, or an empty box, leaves footEnd 0.
    const double footTop =
        grid->transform().worldToIndex(openvdb::Vec3d(0, 0, elephantFoot.heightMM)).z();
    if (footTop > 0.0 && box.min.z() <= box.max.z()) {
        footEnd =
            static_cast<std::int32_t>(std::ceil(std::min(footTop, double(box.max.z()) + 1.0)));
    }

    tbb::task_group_context context;
    std::shared_ptr<ComputedLabels> computed;
    {
        ProgressCounter counter(handle, &context);
        Operator body(&counter, this, &box, grid, !storeLabels);
        // Stored labels: every layer; computed labels: the foot's layers only.
        int firstLayer = box.min.z();
        int lastLayer = box.max.z();
        // Without stored labels, only foot layers at 0 and above are halftoned here; with footEnd
        // 0 the range is empty and the reduction is skipped.
        if (!storeLabels) {
            firstLayer = std::max(firstLayer, 0);
            lastLayer = std::min(lastLayer, footEnd - 1);
        }
        if (firstLayer <= lastLayer) {
            // Ranges count slabs with grain 1, e.g. layers -3 to 20 with a depth of 8 give slabs
            // -1 to 2.
            tbb::parallel_reduce(
                tbb::blocked_range<int>(slabOf(firstLayer), slabOf(lastLayer) + 1, 1), body,
                tbb::auto_partitioner(), context);
        }
        // Allocation failures that bodies and joins recorded are checked here, once the reduction
        // has finished.
        counter.ThrowIfOutOfMemory();
        // The computed labels get the grown box, the per-layer seeds and the foot range, which
        // they need to label the other layers when read. Count adds their voxels to the counter.
        if (!storeLabels && !handle.IsCanceled()) {
            ComputedLabels::Setup setup;
            setup.inside = distanceFieldBoundaryInside;
            setup.box = bounds;
            setup.layerSeeds = sliceSeeds;
            setup.footBegin = 0;
            setup.footEnd = footEnd;
            setup.materialCount = materials.size();
            setup.sampler = materialRatioSampler;
            setup.transform = grid->transformPtr();
            computed = std::make_shared<ComputedLabels>(std::move(setup));
            computed->Count(counter);
        }
    }
    // On cancel the target slot is left untouched.
    if (handle.IsCanceled()) return handle.Canceled();
    grid->computed = std::move(computed);

    // Tolerance 0 folds only leaves holding a single label into tiles; it runs threaded with grain
    // 1.
    openvdb::tools::prune(grid->tree(), 0, true, 1);
    if (handle.IsCanceled()) return handle.Canceled();
    grid->UpdateHistogram();
    if (handle.IsCanceled()) return handle.Canceled();
    UpdateActiveVoxelMeta(*grid);

    *targetLabelGrid = std::move(grid);
    BaseLogger.Log(Base::Logger::Severity::Debug,
                   Base::Format("MaterialMixtureHalftoner finished execution in %f s",
                                timer.GetTime(Base::TimerUnits::Seconds)),
                   std::string(), 0);
    // The target slot is filled only on this successful path.
    return handle.Completed();
}

}  // namespace Voxelization
