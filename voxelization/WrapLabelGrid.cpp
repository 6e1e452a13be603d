#include "voxelization/WrapLabelGrid.h"

#include <openvdb/tools/Activate.h>
#include <openvdb/tools/Interpolation.h>
#include <openvdb/tools/Prune.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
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

struct WrappingRegion {
    float transparent;
    float support;
    float total;
    openvdb::Coord min;
    openvdb::Coord max;
    std::int64_t extentX;
    std::int64_t extentY;
    std::int64_t extentZ;
    std::shared_ptr<const openvdb::FloatGrid> distanceField;
    std::shared_ptr<openvdb::BoolGrid> mask;
    std::uint8_t clearLabel;
    std::vector<std::uint8_t> supportLabels;
};

// The bodies of the shell loop over slabs of z. Each writes only its own new-voxel and label
// grids; joins merge them, and the caller merges the first body's into the object's grids.
class WrappingOperator : public GrownLabelsBody {
public:
    WrappingOperator(ProgressCounter* counter, const WrappingRegion* region,
                     openvdb::BoolGrid::Ptr newVoxels, std::shared_ptr<LabelGrid> labels)
        : GrownLabelsBody(counter, std::move(newVoxels), std::move(labels)),
          region(region),
          distanceAccessor(region->distanceField->getConstAccessor()),
          maskAccessor(region->mask->getConstAccessor()) {}

    WrappingOperator(WrappingOperator& other, tbb::split)
        : GrownLabelsBody(other, tbb::split()),
          region(other.region),
          distanceAccessor(region->distanceField->getConstAccessor()),
          maskAccessor(region->mask->getConstAccessor()) {}

    void operator()(const tbb::blocked_range<int>& range) {
        guarded([&] { fill(range); });
    }

private:
    void fill(const tbb::blocked_range<int>& range) {
        if (counter->CheckCanceled()) return;
        const int zb = range.begin();
        const int ze = range.end();
        Base::PCGRandom random(callSeed(ze, zb));
        const openvdb::math::Transform& labelTransform = Labels().transform();
        const openvdb::math::Transform& distanceTransform = region->distanceField->transform();
        const auto& supportLabels = region->supportLabels;
        const auto supportCount = static_cast<std::uint32_t>(supportLabels.size());

        for (int z = zb; z < ze; ++z) {
            for (int y = region->min.y(); y <= region->max.y(); ++y) {
                for (int x = region->min.x(); x <= region->max.x(); ++x) {
                    const openvdb::Coord xyz(x, y, z);
                    if (maskAccessor.isValueOn(xyz)) continue;
                    const openvdb::Vec3d world = labelTransform.indexToWorld(xyz);
                    const openvdb::Vec3d q = distanceTransform.worldToIndex(world);
                    if (!distanceAccessor.isValueOn(openvdb::Coord::floor(q))) continue;
                    const float d = openvdb::tools::BoxSampler::sample(distanceAccessor, q);
                    if (!(d < region->total)) continue;

                    std::uint8_t label = region->clearLabel;
                    if (region->transparent == 0.0f || d >= region->transparent) {
                        // Without a support material the support band stays empty.
                        if (supportCount == 0) continue;
                        label = supportLabels[random.next_uint32() % supportCount];
                    }
                    grow(xyz, label);
                }
            }
        }
        counter->Add(static_cast<std::uint64_t>(ze - zb) *
                     static_cast<std::uint64_t>(region->extentY) *
                     static_cast<std::uint64_t>(region->extentX));
    }

    const WrappingRegion* region;
    openvdb::FloatGrid::ConstAccessor distanceAccessor;
    openvdb::BoolGrid::ConstAccessor maskAccessor;
};

// The voxel holding an index-space point. Points beyond any lattice a grid can hold (a shell of
// absurd thickness) are held at half the coordinate range, where they still lie outside every
// grid, instead of overflowing.
constexpr double IndexLimit = double(std::numeric_limits<std::int32_t>::max() / 2);

openvdb::Coord floorIndex(const openvdb::Vec3d& index) {
    auto floored = [](double value) {
        return static_cast<std::int32_t>(std::floor(std::clamp(value, -IndexLimit, IndexLimit)));
    };
    return openvdb::Coord(floored(index.x()), floored(index.y()), floored(index.z()));
}

// The voxels of the target index space whose distance lookup can land on an active value of the
// field: the field's active box, moved through world space into the target's index space (all
// eight corners, so any linear map is covered) and grown by one voxel against rounding. A voxel
// outside it fails the band test anyway, so the shell loop need not visit it: the loop's cost
// follows the band, however thick the shell is asked to be.
openvdb::CoordBBox reachOfField(const openvdb::FloatGrid& field,
                                const openvdb::math::Transform& target) {
    const openvdb::CoordBBox active = field.evalActiveVoxelBoundingBox();
    if (active.empty()) return openvdb::CoordBBox();
    const openvdb::Coord low = active.min();
    const openvdb::Coord high = active.max().offsetBy(1);
    openvdb::Vec3d min(std::numeric_limits<double>::max());
    openvdb::Vec3d max(std::numeric_limits<double>::lowest());
    for (int corner = 0; corner < 8; ++corner) {
        const openvdb::Vec3d index((corner & 1) ? high.x() : low.x(),
                                   (corner & 2) ? high.y() : low.y(),
                                   (corner & 4) ? high.z() : low.z());
        const openvdb::Vec3d local = target.worldToIndex(field.transform().indexToWorld(index));
        min = openvdb::math::minComponent(min, local);
        max = openvdb::math::maxComponent(max, local);
    }
    return openvdb::CoordBBox(floorIndex(min).offsetBy(-1), floorIndex(max).offsetBy(1));
}

Base::JobEndIndicator completed(Base::JobHandle handle, const Base::Timer& timer) {
    BaseLogger.Log(Base::Logger::Severity::Debug,
                   Base::Format("WrapLabelGrid finished execution in %f s",
                                timer.GetTime(Base::TimerUnits::Seconds)),
                   std::string(), 0);
    return handle.Completed();
}

}  // namespace

Base::JobEndIndicator WrapLabelGrid(Base::JobHandle handle, const WrappingSettings& settings,
                                    const std::shared_ptr<const openvdb::FloatGrid>& distanceField,
                                    const std::shared_ptr<openvdb::BoolGrid>& mask,
                                    const std::shared_ptr<LabelGrid>& wrapSupportGrid) {
    Base::Timer timer;
    WrappingRegion region;
    region.transparent = settings.transparentWrapMM;
    region.support = settings.supportWrapMM;
    region.total = region.transparent + region.support;
    if (!(region.total > 0.0f)) return completed(handle, timer);

    // An empty mask has no box to grow: there is nothing to wrap.
    const openvdb::CoordBBox occupied = mask->evalActiveVoxelBoundingBox();
    if (occupied.empty()) return completed(handle, timer);

    // Below the object the shell reaches only the transparent thickness.
    const openvdb::math::Transform& transform = mask->transform();
    const openvdb::Vec3d low = transform.indexToWorld(occupied.min()) -
                               openvdb::Vec3d(region.total, region.total, region.transparent);
    const openvdb::Vec3d high = transform.indexToWorld(occupied.max().offsetBy(1)) +
                                openvdb::Vec3d(region.total, region.total, region.total);
    region.min = floorIndex(transform.worldToIndex(low));
    region.max = floorIndex(transform.worldToIndex(high));
    // Nothing is filled beyond the distance field's band: a shell thicker than the band (or than
    // the tray) costs no more than the band.
    openvdb::CoordBBox reach = reachOfField(*distanceField, transform);
    reach.intersect(openvdb::CoordBBox(region.min, region.max));
    if (reach.empty()) return completed(handle, timer);
    region.min = reach.min();
    region.max = reach.max();
    region.extentX = std::int64_t{region.max.x()} - region.min.x() + 1;
    region.extentY = std::int64_t{region.max.y()} - region.min.y() + 1;
    region.extentZ = std::int64_t{region.max.z()} - region.min.z() + 1;
    region.distanceField = distanceField;
    region.mask = mask;
    region.clearLabel = Materials::AirLabel;
    if (region.transparent > 0.0f) {
        region.clearLabel =
            Materials::FindMaterialLabel(wrapSupportGrid->materials, {"Stratasys", "VeroClear"});
    }
    if (region.support > 0.0f) {
        region.supportLabels = Materials::SupportMaterialLabels(wrapSupportGrid->materials);
    }

    auto newVoxels = openvdb::BoolGrid::create(mask->background());
    newVoxels->setTransform(mask->transformPtr());
    tbb::task_group_context context;
    ProgressCounter counter(handle, &context);
    counter.Reset(static_cast<std::uint64_t>(region.extentX) *
                      static_cast<std::uint64_t>(region.extentY) *
                      static_cast<std::uint64_t>(region.extentZ),
                  1000000, 0.0f, 1.0f);
    // The body holds the only references, so that it frees its grids when it goes.
    WrappingOperator body(&counter, &region, std::move(newVoxels),
                          LabelGrid::create(*wrapSupportGrid, LabelGrid::TagShareTransform()));
    if (region.min.z() < region.max.z() + 1) {
        tbb::parallel_reduce(tbb::blocked_range<int>(region.min.z(), region.max.z() + 1, 1), body,
                             tbb::auto_partitioner(), context);
    }
    counter.ThrowIfOutOfMemory();

    if (handle.IsCanceled()) return handle.Canceled();
    mask->tree().merge(body.NewVoxels().tree(), openvdb::MERGE_ACTIVE_STATES);
    openvdb::tools::prune(mask->tree());
    if (handle.IsCanceled()) return handle.Canceled();
    wrapSupportGrid->merge(body.Labels(), openvdb::MERGE_ACTIVE_STATES);
    // A transparent band without a clear material was written as AIR: it stays out of the grid
    // but keeps its place in the mask, so no support fills it.
    openvdb::tools::deactivate(wrapSupportGrid->tree(), Materials::AirLabel, std::uint8_t{0});
    openvdb::tools::prune(wrapSupportGrid->tree(), std::uint8_t{0}, true, 1);
    if (handle.IsCanceled()) return handle.Canceled();
    return completed(handle, timer);
}

}  // namespace Voxelization
