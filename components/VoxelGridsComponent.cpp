/*
 * Defaulted constructors, copy assignment and destructor; a copy shares the grids object with its
 * source through the shared pointer.
 */
#include "components/VoxelGridsComponent.h"

namespace Voxelization {

VoxelGridsComponent::VoxelGridsComponent() = default;

VoxelGridsComponent::VoxelGridsComponent(const VoxelGridsComponent& other) = default;

VoxelGridsComponent& VoxelGridsComponent::operator=(const VoxelGridsComponent& other) = default;

VoxelGridsComponent::~VoxelGridsComponent() = default;

}  // namespace Voxelization
