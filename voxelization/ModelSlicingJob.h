// Slicing of one model: fixes the model's local space, merges its geometry into it, builds the
// coarse distance fields, fills the colour volume of a surface-colour model, and halftones the
// model into a label grid. The result is a fresh VoxelGrids that the tray slicing job takes over;
// the job itself never touches the scene.
#pragma once

#include <cstdint>
#include <memory>

#include "base/Job.h"
#include "scenegraph/ImmutableSceneGraph.h"
#include "voxelization/SlicingSettings.h"

namespace Voxelization {

class VoxelGrids;

class ModelSlicingJob {
public:
    // The snapshot and the settings are referenced and must outlive the job. The job writes the
    // model's material-ratio sampler into settings.halftoning.materialRatioSampler, so the
    // settings are the caller's private copy.
    ModelSlicingJob(std::uint32_t nodeId, const SceneGraph::ImmutableSceneGraph& scene,
                    SlicingSettings& settings);
    ModelSlicingJob(const ModelSlicingJob&) = delete;
    ModelSlicingJob& operator=(const ModelSlicingJob&) = delete;
    ~ModelSlicingJob();

    // Job worker: ends Completed, Failed (the failed step's text and its message) or Canceled.
    Base::JobEndIndicator Run(Base::JobHandle handle);

    // The grids of the run, moved out; null before Run and on a second call.
    std::unique_ptr<VoxelGrids> GetVoxelGrids();

    class Impl;

private:
    std::unique_ptr<Impl> impl;
};

}  // namespace Voxelization
