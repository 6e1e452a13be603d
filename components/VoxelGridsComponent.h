// The slicing results of a model or assembly as the scene keeps them: the object's voxel grids
// (built and owned by the voxelization pipeline, shared between node versions and never changed
// once committed), its halftoning mode and whether its slices came from an imported slice stack.
// It lives beside the other node components so that the scene model can create, copy and
// invalidate it without depending on the pipeline; the grid records are defined in
// voxelization/VoxelGrids.h.
#pragma once

#include <cstdint>
#include <memory>

#include "scenegraph/Component.h"

namespace Voxelization {

class VoxelGrids;
class VersionedGrids;
class ConstantGrids;

class VoxelGridsComponent : public SceneGraph::ComponentBase<VoxelGridsComponent> {
public:
    VoxelGridsComponent();
    VoxelGridsComponent(const VoxelGridsComponent& other);
    VoxelGridsComponent& operator=(const VoxelGridsComponent& other);
    ~VoxelGridsComponent() override;

    // Empty while the object is not sliced; a clone shares the same grids object.
    std::shared_ptr<VoxelGrids> voxelGrids;
    // 0: material-ratio mixture ("Manual"), 1: surface colour ("Texture").
    std::int32_t mode = 0;
    // Slices of an imported slice stack; the scene model never drops them.
    bool imported = false;
};

}  // namespace Voxelization
