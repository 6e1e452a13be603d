// What the renderer reads of a committed preview rig: the design objects it references, each
// merged into one geometry placed by its reference with the model's material ratios and the
// reference's dielectric surface, and the size of the image the rig renders.
#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/Job.h"
#include "rendering/Settings.h"
#include "scenegraph/ImmutableSceneGraph.h"

namespace Geometry {
class ModelMergedGeometry;
}

namespace Rendering {

struct VolumetricObjectData {
    // The model's meshes merged, placed by the reference's matrix times the model's own scale.
    std::shared_ptr<Geometry::ModelMergedGeometry> geometry;
    // The model's material ratios at the point (0, 0, 0), one per material.
    Eigen::VectorXd materialRatios;
    DielectricBSDFSettings surface;
};

// The models a gather left out because they carry no material ratios to render.
struct LeftOutObjects {
    std::size_t withoutRatios = 0;
    // Of those, the slices imported from a slice stack: they never carry ratios.
    std::size_t importedSlices = 0;
};

// One record per enabled reference to a visible model, in the order of the rig's reference map.
// The merges run at once as sub-jobs of `job` ("Merging Geometry", no share of its progress) on
// the job pool; the call returns when all have ended, whatever their status. References that
// cannot be resolved (node or model gone, components missing, no material ratios) are skipped
// with a warning; a reference whose surface is not dielectric throws std::bad_variant_access
// before any merge starts, and a rig id that names no rig throws std::runtime_error. The models
// left out for having no material ratios are counted into leftOut when it is given.
std::vector<VolumetricObjectData> GetPreviewRigVolumetricObjects(
    Base::JobHandle job, const SceneGraph::ImmutableSceneGraph& snapshot, SceneGraph::NodeId rigId,
    LeftOutObjects* leftOut = nullptr);

// The warning a render completes with when it left models out: how many and why; empty when it
// left none out.
std::string LeftOutObjectsWarning(const LeftOutObjects& leftOut);

// Width and height of the current camera's image (the crop window's size when it has one);
// (0, 0) when the id names no rig, the rig has no current camera or it names no camera.
Vector2u64 PreviewRigResolution(const SceneGraph::ImmutableSceneGraph& snapshot,
                                SceneGraph::NodeId rigId);

}  // namespace Rendering
