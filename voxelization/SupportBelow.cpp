/*
 * Fills support under an object one voxel column at a time: every empty voxel of a column below
 * that column's highest occupied voxel, down to a floor additionalLayers under the mask's lowest
 * active voxel, gets a randomly chosen support label. GenerateSupportBelow builds a SupportRegion
 * from the mask's active bounding box and hands it to a parallel_reduce over x and y. Each
 * SupportBelowOperator body reads the shared region and mask but grows grids of its own.
 * Afterwards the new voxels are merged into the mask and the labels into the wrap/support grid.
 * Cancellation is checked after each merge.
 */
#include "voxelization/SupportBelow.h"

#include <openvdb/tools/Prune.h>
#include <tbb/blocked_range2d.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "base/Logger.h"
#include "base/PCGRandom.h"
#include "base/StringUtils.h"
#include "base/Timer.h"
#include "materials/Material.h"
#include "voxelization/GrownLabelsBody.h"
#include "voxelization/ProgressCounter.h"

namespace Voxelization {

namespace {

// Shared read-only by every body; z runs from bottomZ to maxZ, and the extents are 64-bit so that
// their product for the progress total cannot overflow 32 bits.
struct SupportRegion {
    std::int32_t minX;
    std::int32_t minY;
    std::int32_t bottomZ;
    std::int32_t maxX;
    std::int32_t maxY;
    std::int32_t maxZ;
    std::int64_t extentX;
    std::int64_t extentY;
    std::int64_t extentZ;
    std::shared_ptr<openvdb::BoolGrid> mask;
    std::vector<std::uint8_t> supportLabels;
};

// Walks its columns from the top of the region down; once a column has met an occupied voxel,
// every empty voxel below it becomes support. Each body writes only grids of its own.
class SupportBelowOperator : public GrownLabelsBody {
public:
    SupportBelowOperator(ProgressCounter* counter, const SupportRegion* region,
                         openvdb::BoolGrid::Ptr newVoxels, std::shared_ptr<LabelGrid> labels)
        : GrownLabelsBody(counter, std::move(newVoxels), std::move(labels)),
          region(region),
          maskAccessor(region->mask->getConstAccessor()) {}

    // The split body gets its own mask accessor, because OpenVDB accessors cache tree nodes and
    // must not be shared between threads.
    SupportBelowOperator(SupportBelowOperator& other, tbb::split)
        : GrownLabelsBody(other, tbb::split()),
          region(other.region),
          maskAccessor(region->mask->getConstAccessor()) {}

    void operator()(const tbb::blocked_range2d<int, int>& range) {
        guarded([&] { fill(range); });
    }

private:
    void fill(const tbb::blocked_range2d<int, int>& range) {
        if (counter->CheckCanceled()) return;
        const int xb = range.rows().begin();
        const int xe = range.rows().end();
        const int yb = range.cols().begin();
        const int ye = range.cols().end();
        // Seeded from the block's first x and y.
        Base::PCGRandom random(callSeed(xb, yb));

        const std::size_t width = static_cast<std::size_t>(xe - xb);
        // One flag per column of the block, stored row by row in y with width entries per row; a
        // flag stays set once its column has met an occupied voxel.
        std::vector<std::uint8_t> columnOccupied(width * static_cast<std::size_t>(ye - yb), 0);
        const auto& supportLabels = region->supportLabels;
        const auto labelCount = static_cast<std::uint32_t>(supportLabels.size());
        // Going down means gaps between occupied runs are filled too: with maxZ 8, bottomZ 2 and
        // occupied voxels at 8 and 5, support goes to 7, 6, 4, 3 and 2.
        for (std::int32_t z = region->maxZ; z >= region->bottomZ; --z) {
            for (int y = yb; y < ye; ++y) {
                std::uint8_t* flags =
                    columnOccupied.data() + static_cast<std::size_t>(y - yb) * width;
                for (int x = xb; x < xe; ++x) {
                    const openvdb::Coord xyz(x, y, z);
                    if (maskAccessor.isValueOn(xyz)) {
                        flags[x - xb] = 1;
                    } else if (flags[x - xb] != 0) {
                        // labelCount is never 0 here, since GenerateSupportBelow returns before
                        // this point when there are no support labels.
                        const std::uint8_t label = supportLabels[random.next_uint32() % labelCount];
                        grow(xyz, label);
                    }
                }
            }
        }
        // Each block reports columns × extentZ, so the finished blocks add up to the total that
        // Reset was given.
        counter->Add(static_cast<std::uint64_t>(xe - xb) * static_cast<std::uint64_t>(ye - yb) *
                     static_cast<std::uint64_t>(region->extentZ));
    }

    const SupportRegion* region;
    openvdb::BoolGrid::ConstAccessor maskAccessor;
};

}  // namespace

Base::JobWorker SupportJobWorker(const SupportSettings& settings,
                                 std::shared_ptr<openvdb::BoolGrid> mask,
                                 std::shared_ptr<LabelGrid> wrapSupportGrid) {
    // Any value other than 1 leaves both grids untouched.
    if (settings.supportBelow != 1) {
        return [](Base::JobHandle handle) { return handle.Completed(); };
    }
    return [mask = std::move(mask), grid = std::move(wrapSupportGrid),
            layers = settings.additionalLayers](Base::JobHandle handle) {
        return GenerateSupportBelow(handle, mask, grid, layers);
    };
}

Base::JobEndIndicator GenerateSupportBelow(Base::JobHandle handle,
                                           const std::shared_ptr<openvdb::BoolGrid>& mask,
                                           const std::shared_ptr<LabelGrid>& wrapSupportGrid,
                                           std::int32_t additionalLayers) {
    Base::Timer timer;
    SupportRegion region;
    region.supportLabels = Materials::SupportMaterialLabels(wrapSupportGrid->materials);
    // Without a support material the job ends before the grids are read or changed.
    if (region.supportLabels.empty()) return handle.Completed();

    const openvdb::CoordBBox box = mask->evalActiveVoxelBoundingBox();
    const openvdb::Coord& low = box.min();
    const openvdb::Coord& high = box.max();
    // An empty mask yields an inverted box, with min above max.
    if (low.x() > high.x() || low.y() > high.y() || low.z() > high.z()) {
        return handle.Completed();
    }
    // The floor may lie below the representable range only for absurd layer counts; it is then
    // held at the lowest index instead of wrapping around.
    const std::int64_t bottom = std::max<std::int64_t>(std::int64_t{low.z()} - additionalLayers,
                                                       std::numeric_limits<std::int32_t>::min());
    region.minX = low.x();
    region.minY = low.y();
    region.bottomZ = static_cast<std::int32_t>(bottom);
    region.maxX = high.x();
    region.maxY = high.y();
    region.maxZ = high.z();
    region.extentX = std::int64_t{high.x()} - low.x() + 1;
    region.extentY = std::int64_t{high.y()} - low.y() + 1;
    // A negative additionalLayers can lift the floor above the top; for example, low.z 10, high.z
    // 12 and additionalLayers -5 give a floor of 15 and extentZ 0, so no column is walked.
    region.extentZ = std::max<std::int64_t>(std::int64_t{high.z()} - bottom + 1, 0);
    region.mask = mask;

    // The new voxels share the mask's background and transform, so that merging them later lines
    // up voxel for voxel.
    auto newVoxels = openvdb::BoolGrid::create(mask->background());
    newVoxels->setTransform(mask->transformPtr());
    auto labels = LabelGrid::create(*wrapSupportGrid, LabelGrid::TagShareTransform());

    tbb::task_group_context context;
    ProgressCounter counter(handle, &context);
    counter.Reset(static_cast<std::uint64_t>(region.extentX) *
                      static_cast<std::uint64_t>(region.extentY) *
                      static_cast<std::uint64_t>(region.extentZ),
                  5000000, 0.0f, 1.0f);
    // The body holds the only references, so that it frees its grids when it goes.
    SupportBelowOperator body(&counter, &region, std::move(newVoxels), std::move(labels));
    if (region.extentZ > 0) {
        // Rows are x and columns are y, each with a grain of 1. After the reduce, the original
        // body holds every split body's grids joined into it.
        tbb::parallel_reduce(
            tbb::blocked_range2d<int, int>(low.x(), high.x() + 1, 1, low.y(), high.y() + 1, 1),
            body, tbb::auto_partitioner(), context);
    }
    counter.ThrowIfOutOfMemory();

    if (handle.IsCanceled()) return handle.Canceled();
    // The mask is merged before the wrap/support grid, which is why a cancellation can leave only
    // the mask grown.
    mask->tree().merge(body.NewVoxels().tree(), openvdb::MERGE_ACTIVE_STATES);
    openvdb::tools::prune(mask->tree());
    if (handle.IsCanceled()) return handle.Canceled();
    wrapSupportGrid->merge(body.Labels(), openvdb::MERGE_ACTIVE_STATES);
    openvdb::tools::prune(wrapSupportGrid->tree(), 0, true, 1);
    if (handle.IsCanceled()) return handle.Canceled();
    BaseLogger.Log(Base::Logger::Severity::Debug,
                   Base::Format("SupportBelow generation finished execution in %f s",
                                timer.GetTime(Base::TimerUnits::Seconds)),
                   std::string(), 0);
    return handle.Completed();
}

}  // namespace Voxelization
