/*
 * Builds the linear RGB colour volume of an object from its constant grids and stores it in
 * iteration 0. FillVolume checks for constant grids, makes sure iteration 0 exists and calls the
 * extruding or the white filler by method number. Both fillers start from a deep copy of the
 * surface colour grid and then run tbb::parallel_reduce passes whose split bodies write into their
 * own empty grids. Each join moves a split body's voxels into the output of the body that remains,
 * which writes into the copy itself. A filler's passes share one ProgressCounter and one
 * task_group_context, and the copy is stored only on the path that ends in Completed.
 */
#include "voxelization/VolumeFiller.h"

#include <openvdb/tools/LevelSetUtil.h>
#include <openvdb/tools/Prune.h>
#include <tbb/parallel_reduce.h>

#include <cmath>
#include <functional>

#include "base/Logger.h"
#include "base/StringUtils.h"
#include "base/Timer.h"
#include "voxelization/ProgressCounter.h"
#include "voxelization/VoxelGrids.h"

namespace Voxelization {

namespace {

// Job progress fractions that ExtrudeSurfaceColor reaches after building the shell masks, after
// copying the surface colours and after the extrusion pass; the core pass then runs up to 1.
constexpr float ShellDone = 0.1f;
constexpr float CopyDone = 0.2f;
constexpr float ExtrusionDone = 0.6f;

// Colour of interior voxels that take no surface colour, and of extruded voxels whose source
// surface voxel holds no colour.
const openvdb::Vec3s White(1.0f, 1.0f, 1.0f);

using MaskRange = openvdb::tree::IteratorRange<openvdb::BoolTree::ValueOnCIter>;
using DistanceRange = openvdb::tree::IteratorRange<openvdb::FloatTree::ValueOnCIter>;

// Logs at debug severity how long a step took, in seconds, read from a timer started at the step's
// beginning.
void logDuration(const char* step, const Base::Timer& timer) {
    BaseLogger.Log(Base::Logger::Severity::Debug,
                   Base::Format("%s finished execution in %f s", step,
                                timer.GetTime(Base::TimerUnits::Seconds)),
                   std::string(), 0);
}

// The fillers read grids that no step of slicing produces from a mesh alone; refuse clearly
// instead of reading through an empty pointer.
const char* missingGrids(const ConstantGrids& grids, bool needsIndex) {
    // The distance field is tested first, so an object lacking every grid gets the distance-field
    // message. needsIndex is true only for extrusion, which also reads the surface voxel index
    // grid; a nullptr result lets the filler go on.
    if (!grids.distanceField) {
        return "This model has no distance field. ConstantGrids are required for filling of its "
               "interior.";
    }
    if (!grids.surfaceColorGrid || (needsIndex && !grids.surfaceVoxelIndexGrid)) {
        return "This model has no surface colour grids. Its interior cannot be filled with "
               "colour.";
    }
    return nullptr;
}

// A deep copy, so the fill writes voxels into a new grid while the constant surface colour grid
// stays as it was; the name is the one the linear RGB slot is stored under.
openvdb::Vec3SGrid::Ptr copySurfaceColors(const ConstantGrids& grids) {
    openvdb::Vec3SGrid::Ptr output = grids.surfaceColorGrid->deepCopy();
    output->setName("linearRGBGrid");
    return output;
}

// Gives each shell voxel the colour of the surface voxel the index grid assigns to it (white
// when that voxel has no colour); shell voxels without an assignment stay as they are.
class ExtrudeOperator {
public:
    // The accessors bind through this-> because the parameters were just moved from, and each grid
    // pointer member is declared before its accessor so it is set first. The shared counter is
    // reset here for the total shell voxels, with CopyDone and ExtrusionDone as the ends of its
    // range.
    ExtrudeOperator(ProgressCounter* counter, std::uint64_t total,
                    openvdb::Vec3SGrid::ConstPtr colors, Vec3iGrid::ConstPtr indices,
                    openvdb::Vec3SGrid::Ptr output)
        : counter(counter),
          colors(std::move(colors)),
          colorAccessor(this->colors->getConstAccessor()),
          indices(std::move(indices)),
          indexAccessor(this->indices->getConstAccessor()),
          output(std::move(output)),
          outputAccessor(this->output->getAccessor()) {
        counter->Reset(total, 50000, CopyDone, ExtrusionDone);
    }

    // A split body shares the read-only colour and index grids but gets its own empty output grid
    // with the same background and its own accessors, so no two tasks write one tree or share an
    // accessor cache.
    ExtrudeOperator(ExtrudeOperator& other, tbb::split)
        : counter(other.counter),
          colors(other.colors),
          colorAccessor(colors->getConstAccessor()),
          indices(other.indices),
          indexAccessor(indices->getConstAccessor()),
          output(openvdb::Vec3SGrid::create(other.output->background())),
          outputAccessor(output->getAccessor()) {}

    void operator()(const MaskRange& range) {
        // A canceled counter ends the range at once, without adding to the count.
        if (counter->CheckCanceled()) return;
        std::uint64_t count = 0;
        // count includes shell voxels skipped for lack of an index, so the counter's sum over all
        // ranges equals the total given to Reset; a range of 8 voxels of which 3 have no index
        // adds 8.
        for (MaskRange part(range); part; ++part, ++count) {
            const openvdb::Coord position = part.iterator().getCoord();
            if (!indexAccessor.isValueOn(position)) continue;
            const openvdb::Vec3i source = indexAccessor.getValue(position);
            // The index grid holds the source surface voxel's coordinates as a Vec3i in the colour
            // grid's index space, so they serve directly as a Coord there.
            const openvdb::Coord surface(source.x(), source.y(), source.z());
            const openvdb::Vec3s color =
                colorAccessor.isValueOn(surface) ? colorAccessor.getValue(surface) : White;
            outputAccessor.setValueOn(position, color);
        }
        counter->Add(count);
    }

    // Moves the split body's voxels into this body's output. Split ranges are disjoint, and the
    // shell was cut by the surface colour topology, so no shell voxel lands on a copied surface
    // voxel.
    void join(ExtrudeOperator& other) { output->tree().merge(other.output->tree()); }

private:
    ProgressCounter* counter;
    openvdb::Vec3SGrid::ConstPtr colors;
    openvdb::Vec3SGrid::ConstAccessor colorAccessor;
    Vec3iGrid::ConstPtr indices;
    Vec3iGrid::ConstAccessor indexAccessor;
    openvdb::Vec3SGrid::Ptr output;
    openvdb::Vec3SGrid::Accessor outputAccessor;
};

// Extrusion: every position of the core becomes white.
class SetWhiteCoreOperator {
public:
    // As with ExtrudeOperator, the original body writes into the caller's output; this pass's
    // progress runs from ExtrusionDone to 1.
    SetWhiteCoreOperator(ProgressCounter* counter, std::uint64_t total,
                         openvdb::Vec3SGrid::Ptr output)
        : counter(counter), output(std::move(output)), outputAccessor(this->output->getAccessor()) {
        counter->Reset(total, 100000, ExtrusionDone, 1.0f);
    }

    SetWhiteCoreOperator(SetWhiteCoreOperator& other, tbb::split)
        : counter(other.counter),
          output(openvdb::Vec3SGrid::create(other.output->background())),
          outputAccessor(output->getAccessor()) {}

    void operator()(const MaskRange& range) {
        if (counter->CheckCanceled()) return;
        std::uint64_t count = 0;
        for (MaskRange part(range); part; ++part, ++count) {
            outputAccessor.setValueOn(part.iterator().getCoord(), White);
        }
        counter->Add(count);
    }

    void join(SetWhiteCoreOperator& other) {
        output->tree().merge(other.output->tree());
        // Pruning with zero tolerance after each merge collapses blocks that hold only white into
        // tiles, so a large core does not keep one value per voxel.
        openvdb::tools::prune(output->tree(), openvdb::Vec3s(0.0f), true, 1);
    }

private:
    ProgressCounter* counter;
    openvdb::Vec3SGrid::Ptr output;
    openvdb::Vec3SGrid::Accessor outputAccessor;
};

// White fill: every inside voxel of the distance field's band without a surface colour becomes
// white.
class SetWhiteInsideOperator {
public:
    SetWhiteInsideOperator(ProgressCounter* counter, std::uint64_t total,
                           openvdb::Vec3SGrid::ConstPtr colors, openvdb::Vec3SGrid::Ptr output)
        : counter(counter),
          colors(std::move(colors)),
          colorAccessor(this->colors->getConstAccessor()),
          output(std::move(output)),
          outputAccessor(this->output->getAccessor()) {
        // The counter spans the whole job, 0 to 1, since this is the only counted pass of
        // FillVolumeWithWhite.
        counter->Reset(total, 100000, 0.0f, 1.0f);
    }

    SetWhiteInsideOperator(SetWhiteInsideOperator& other, tbb::split)
        : counter(other.counter),
          colors(other.colors),
          colorAccessor(colors->getConstAccessor()),
          output(openvdb::Vec3SGrid::create(other.output->background())),
          outputAccessor(output->getAccessor()) {
        output->setTransform(openvdb::math::Transform::createLinearTransform(1.0));
    }

    void operator()(const DistanceRange& range) {
        if (counter->CheckCanceled()) return;
        std::uint64_t count = 0;
        // Every active value of the band is counted, positive ones included, matching the distance
        // field's active voxel count given to Reset. A value of -0.4 with no surface colour at
        // that position turns white, 0.0 counts as inside too, and 0.3 is passed over.
        for (DistanceRange part(range); part; ++part, ++count) {
            const openvdb::Coord position = part.iterator().getCoord();
            if (*part.iterator() <= 0.0f && !colorAccessor.isValueOn(position)) {
                outputAccessor.setValueOn(position, White);
            }
        }
        counter->Add(count);
    }

    void join(SetWhiteInsideOperator& other) {
        output->tree().merge(other.output->tree());
        openvdb::tools::prune(output->tree(), openvdb::Vec3s(0.0f), true, 1);
    }

private:
    ProgressCounter* counter;
    openvdb::Vec3SGrid::ConstPtr colors;
    openvdb::Vec3SGrid::ConstAccessor colorAccessor;
    openvdb::Vec3SGrid::Ptr output;
    openvdb::Vec3SGrid::Accessor outputAccessor;
};

}  // namespace

// Holds no state: the fillers work only from their arguments.
class VolumeFiller::Impl {};

VolumeFiller::VolumeFiller() : impl(std::make_unique<Impl>()) {}

VolumeFiller::~VolumeFiller() = default;

Base::JobEndIndicator VolumeFiller::FillVolume(Base::JobHandle handle, VoxelGrids* grids,
                                               VolumeFillingSettings settings) {
    // Tested before any iteration is created, so this failure leaves the iterations untouched.
    if (!grids->HasConstantGrids()) {
        return handle.Failed(
            "This model has not been voxelized. ConstantGrids are required for filling of its "
            "interior.");
    }
    // -1 means no iterations; iteration 0 is created so the fillers have a slot to write. Existing
    // iterations are kept, and the result always goes to iteration 0.
    if (grids->GetVersionedGridsLatestIteration() < 0) grids->CreateNewVersionedGrids();
    std::function<Base::JobEndIndicator(Base::JobHandle, VoxelGrids*, VolumeFillingSettings)>
        filler;
    if (settings.method == 0) {
        filler = ExtrudeSurfaceColor;
    } else if (settings.method == 1) {
        filler = FillVolumeWithWhite;
    }
    // Any other method is a caller's error: the empty function throws std::bad_function_call.
    return filler(handle, grids, settings);
}

Base::JobEndIndicator ExtrudeSurfaceColor(Base::JobHandle handle, VoxelGrids* grids,
                                          VolumeFillingSettings settings) {
    Base::Timer timer;
    const ConstantGrids& constant = grids->GetConstantGrids();
    if (const char* missing = missingGrids(constant, true)) return handle.Failed(missing);

    // The shell: inside voxels that are not surface voxels and, with a finite positive depth,
    // not deeper than the depth.
    openvdb::BoolGrid::Ptr shell = openvdb::tools::sdfInteriorMask(*constant.distanceField, 0.0f);
    // Removing the surface colour topology keeps surface voxels out of the shell, so the extrusion
    // never overwrites the copied surface colours.
    shell->tree().topologyDifference(constant.surfaceColorGrid->tree());
    const float depth = settings.extrusionDepthMM;
    openvdb::BoolGrid::Ptr core;
    // Zero, negative, NaN and infinite depths give no core, and the shell is then the whole
    // interior less the surface. With a depth of 2 the core is the interior mask at the -2 mm
    // level, and the shell keeps only the voxels between the surface and that level.
    if (depth > 0.0f && std::isfinite(depth)) {
        core = openvdb::tools::sdfInteriorMask(*constant.distanceField, -depth);
        shell->tree().topologyDifference(core->tree());
    }
    // Cancellation is tested between steps, before each fixed progress value is reported.
    if (handle.IsCanceled()) return handle.Canceled();
    handle.Progress(ShellDone);

    // The same context goes to the counter and to every parallel_reduce of this call.
    tbb::task_group_context context;
    ProgressCounter counter(handle, &context);
    openvdb::Vec3SGrid::Ptr output = copySurfaceColors(constant);
    if (handle.IsCanceled()) return handle.Canceled();
    handle.Progress(CopyDone);

    {
        ExtrudeOperator extrude(&counter, shell->activeVoxelCount(), constant.surfaceColorGrid,
                                constant.surfaceVoxelIndexGrid, output);
        tbb::parallel_reduce(MaskRange(shell->tree().cbeginValueOn(), 8), extrude,
                             tbb::auto_partitioner(), context);
    }
    counter.ThrowIfOutOfMemory();
    if (handle.IsCanceled()) return handle.Canceled();

    // The core pass writes white at every core position into output; its joins also prune.
    if (core) {
        SetWhiteCoreOperator white(&counter, core->activeVoxelCount(), output);
        tbb::parallel_reduce(MaskRange(core->tree().cbeginValueOn(), 8), white,
                             tbb::auto_partitioner(), context);
        counter.ThrowIfOutOfMemory();
        if (handle.IsCanceled()) return handle.Canceled();
    } else {
        // Without a core no join prunes, so the output is pruned once here.
        openvdb::tools::prune(output->tree(), openvdb::Vec3s(0.0f), true, 1);
    }

    // Reached only when no check stopped the job; on cancellation or failure iteration 0 keeps its
    // former grid.
    grids->GetVersionedGrids(0).linearRgbGrid = output;
    logDuration("ExtrudeSurfaceColor", timer);
    return handle.Completed();
}

Base::JobEndIndicator FillVolumeWithWhite(Base::JobHandle handle, VoxelGrids* grids,
                                          VolumeFillingSettings /*settings*/) {
    Base::Timer timer;
    const ConstantGrids& constant = grids->GetConstantGrids();
    // Unlike extrusion, this method reads only the distance field and the surface colours, not the
    // index grid.
    if (const char* missing = missingGrids(constant, false)) return handle.Failed(missing);

    openvdb::Vec3SGrid::Ptr output = copySurfaceColors(constant);
    if (handle.IsCanceled()) return handle.Canceled();

    tbb::task_group_context context;
    ProgressCounter counter(handle, &context);
    {
        // Only active voxels of the distance field are visited, so interior lying past the field's
        // active band stays without colour.
        SetWhiteInsideOperator white(&counter, constant.distanceField->activeVoxelCount(),
                                     constant.surfaceColorGrid, output);
        tbb::parallel_reduce(DistanceRange(constant.distanceField->tree().cbeginValueOn(), 8),
                             white, tbb::auto_partitioner(), context);
    }
    counter.ThrowIfOutOfMemory();
    if (handle.IsCanceled()) return handle.Canceled();

    // Assigned only on completion, as in ExtrudeSurfaceColor.
    grids->GetVersionedGrids(0).linearRgbGrid = output;
    logDuration("FillVolumeWithWhite", timer);
    return handle.Completed();
}

}  // namespace Voxelization
