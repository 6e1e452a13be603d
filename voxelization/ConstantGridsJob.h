// The coarse distance fields of one object: its triangle mesh (already placed in the object's
// local space) becomes the signed distance field "distanceField" at the distance-field voxel
// size with a wide band, and, unless skipped, the field at the print voxel size with one voxel of
// band on each side: as its inside mask "distanceFieldBoundaryInside", or, with the settings'
// libraryConversion, as the distances of "distanceFieldBoundary". The mesh is first aligned to
// the print voxel lattice.
// Model slicing and slice import run it as a sub-job and take the grids when it completes.
#pragma once

#include <memory>

#include "base/Job.h"
#include "voxelization/SlicingSettings.h"

namespace Geometry {
class Mesh;
class ModelMergedGeometry;
}  // namespace Geometry

namespace Voxelization {

class ConstantGrids;

class ConstantGridsJob {
public:
    // The geometry is referenced, not copied: it must outlive the job and stay unchanged.
    ConstantGridsJob(const Geometry::Mesh& mesh, const VoxelizerSettings& settings);
    ConstantGridsJob(const Geometry::ModelMergedGeometry& geometry,
                     const VoxelizerSettings& settings);
    ConstantGridsJob(const ConstantGridsJob&) = delete;
    ConstantGridsJob& operator=(const ConstantGridsJob&) = delete;
    ~ConstantGridsJob();

    // Job worker; ends Completed or Canceled.
    Base::JobEndIndicator Run(Base::JobHandle handle);

    // The grids of a completed run, moved out; empty on a second call.
    std::unique_ptr<ConstantGrids> GetConstantGrids();

    class Impl;

private:
    std::unique_ptr<Impl> impl;
};

}  // namespace Voxelization
