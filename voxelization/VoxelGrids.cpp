/*
 * Implements the grid holders of a sliced object: writing grids to files, keeping the list of
 * iterations and clearing it, and deriving the slice-view offset and lattice offsets. Iterations
 * are held through shared pointers, so the defaulted copies of VoxelGrids share them, and a
 * released iteration leaves a null slot that keeps later numbers in place. IsIterationHalftoned
 * and IsIterationValid test for such null slots; GetVersionedGrids and GetVersionedGridsNewest
 * dereference without testing.
 */
#include "voxelization/VoxelGrids.h"

#include <cmath>

#include "components/VoxelGridStatus.h"
#include "voxelization/SliceViewOffset.h"

namespace Voxelization {

namespace {

// Writes the grids that exist, in the given order, into a new grid file.
void writeGridFile(const std::filesystem::path& path,
                   std::initializer_list<openvdb::GridBase::ConstPtr> grids) {
    // Null slots are skipped, so an object without, for example, a surface voxel index grid still
    // writes a file holding the remaining grids in order.
    openvdb::GridCPtrVec present;
    for (const openvdb::GridBase::ConstPtr& grid : grids) {
        if (grid) present.push_back(grid);
    }
    openvdb::io::File file(path.string());
    file.write(present, openvdb::MetaMap());
    file.close();
}

}  // namespace

// ---- VersionedGrids

VersionedGrids::VersionedGrids() = default;
VersionedGrids::VersionedGrids(VersionedGrids&&) noexcept = default;
VersionedGrids& VersionedGrids::operator=(VersionedGrids&&) noexcept = default;
VersionedGrids::~VersionedGrids() = default;

void VersionedGrids::SaveLinearRgbGrid(const std::filesystem::path& path) const {
    writeGridFile(path, {linearRgbGrid});
}

void VersionedGrids::SaveLabelGrid(const std::filesystem::path& path) const {
    writeGridFile(path, {WithStoredLabels(labelGrid)});
}

void VersionedGrids::SaveRenderResultGrid(const std::filesystem::path& path) const {
    writeGridFile(path, {renderResultGrid});
}

// ---- ConstantGrids

ConstantGrids::ConstantGrids() = default;
ConstantGrids::ConstantGrids(ConstantGrids&&) noexcept = default;
ConstantGrids& ConstantGrids::operator=(ConstantGrids&&) noexcept = default;
ConstantGrids::~ConstantGrids() = default;

void ConstantGrids::SaveAll(const std::filesystem::path& folder) const {
    writeGridFile(folder / "constant_grids.vdb",
                  {distanceField, distanceFieldBoundary, distanceFieldBoundaryInside, surfaceColorGrid, reservedGrid1,
                   surfaceVoxelIndexGrid, reservedGrid4});
}

// ---- VoxelGrids

VoxelGrids::VoxelGrids() = default;
VoxelGrids::VoxelGrids(const VoxelGrids& other) = default;
VoxelGrids& VoxelGrids::operator=(const VoxelGrids& other) = default;
VoxelGrids::VoxelGrids(VoxelGrids&& other) noexcept = default;
VoxelGrids& VoxelGrids::operator=(VoxelGrids&& other) noexcept = default;
VoxelGrids::~VoxelGrids() = default;

void VoxelGrids::SetConstantGrids(std::shared_ptr<ConstantGrids> grids) {
    constantGrids = std::move(grids);
}

// The iteration lives on the heap behind a shared pointer, so the returned reference stays valid
// when later push_backs move the vector's storage.
VersionedGrids& VoxelGrids::CreateNewVersionedGrids() {
    versionedGrids.push_back(std::make_shared<VersionedGrids>());
    return *versionedGrids.back();
}

const VersionedGrids& VoxelGrids::GetVersionedGrids(std::int32_t i) const {
    // operator[] checks no range and the slot is dereferenced, so i must name an existing
    // iteration that ClearVersionedGridsKeepNewest has not released.
    return *versionedGrids[static_cast<size_t>(i)];
}

VersionedGrids& VoxelGrids::GetVersionedGrids(std::int32_t i) {
    return *versionedGrids[static_cast<size_t>(i)];
}

const VersionedGrids& VoxelGrids::GetVersionedGridsNewest() const { return *versionedGrids.back(); }

VersionedGrids& VoxelGrids::GetVersionedGridsNewest() { return *versionedGrids.back(); }

std::int32_t VoxelGrids::GetVersionedGridsLatestIteration() const {
    // Three iterations give 2 and none gives -1; released slots still count.
    return static_cast<std::int32_t>(versionedGrids.size()) - 1;
}

bool VoxelGrids::IsIterationHalftoned(std::int32_t i) const {
    if (i < 0 || i > GetVersionedGridsLatestIteration()) return false;
    const auto& iteration = versionedGrids[static_cast<size_t>(i)];
    // The null test covers slots released by ClearVersionedGridsKeepNewest.
    return iteration && iteration->labelGrid;
}

bool VoxelGrids::IsIterationValid(std::int32_t i) const {
    if (i < 0 || i > GetVersionedGridsLatestIteration()) return false;
    const auto& iteration = versionedGrids[static_cast<size_t>(i)];
    return iteration && iteration->labelGrid && iteration->linearRgbGrid;
}

void VoxelGrids::ClearFromVersion(std::int32_t v) {
    // A negative v keeps nothing; with five iterations, v = 2 pops iterations 4, 3 and 2 and keeps
    // 0 and 1.
    const size_t keep = static_cast<size_t>(std::max(v, 0));
    // Last first, so that later iterations are released before the ones they came from.
    while (versionedGrids.size() > keep) versionedGrids.pop_back();
}

void VoxelGrids::ClearVersionedGridsKeepNewest() {
    // Written as i + 1 < size so that an empty vector does not wrap size() - 1; slots are reset in
    // place, not erased.
    for (size_t i = 0; i + 1 < versionedGrids.size(); ++i) versionedGrids[i].reset();
}

void VoxelGrids::ClearGrids() {
    constantGrids.reset();
    // ClearFromVersion(0) drops every iteration, last first.
    ClearFromVersion(0);
    wrapSupportGrid.reset();
    sliceViewOffsetZ = 0.0f;
}

void VoxelGrids::SetWrapSupportGrid(LabelGrid::Ptr grid) { wrapSupportGrid = std::move(grid); }

// A label grid whose lowest voxel is at z 10 over a wrap and support grid starting at z 4, with
// voxels 0.05 mm tall, gives 6 layers and an offset of 0.3 mm. The label grid read is the newest
// iteration's.
void VoxelGrids::UpdateSliceViewOffsetZ() {
    if (!wrapSupportGrid || wrapSupportGrid->empty()) {
        sliceViewOffsetZ = 0.0f;
        return;
    }
    const LabelGrid& labels = *GetVersionedGridsNewest().labelGrid;
    const std::int32_t labelMinZ = MetaActiveVoxelBoundingBox(labels).min().z();
    const std::int32_t wrapMinZ = MetaActiveVoxelBoundingBox(*wrapSupportGrid).min().z();
    const std::int32_t layers = labelMinZ - wrapMinZ;
    const float voxelSizeZ = static_cast<float>(wrapSupportGrid->voxelSize().z());
    sliceViewOffsetZ = voxelSizeZ * static_cast<float>(layers);
}

openvdb::Coord VoxelGrids::IndexSpaceOffset(const Eigen::Vector3f& position,
                                            const Eigen::Vector3f& voxelSize) const {
    openvdb::Coord result;
    for (int axis = 0; axis < 3; ++axis) {
        // Position 10.5, offset 0.5 and voxel size 0.5 give q = 20 and index 20; a q of -2.5 gives
        // -3.
        const float q = (position[axis] - localSpaceOffset[axis]) / voxelSize[axis];
        // std::round rounds halves away from zero.
        result[axis] = static_cast<std::int32_t>(std::round(q));
    }
    return result;
}

openvdb::Coord VoxelGrids::IndexSpaceOffset(const Eigen::Vector3f& position,
                                            const openvdb::Vec3d& voxelSize) const {
    // The double voxel size is narrowed to float first, so this overload and the grid overload
    // round exactly as the float overload does.
    const Eigen::Vector3f size(static_cast<float>(voxelSize.x()), static_cast<float>(voxelSize.y()),
                               static_cast<float>(voxelSize.z()));
    return IndexSpaceOffset(position, size);
}

openvdb::Coord VoxelGrids::IndexSpaceOffset(const Eigen::Vector3f& position,
                                            const openvdb::GridBase& grid) const {
    return IndexSpaceOffset(position, grid.voxelSize());
}

// Reads the offset from the node's component, not from a VoxelGrids object.
float NodeSliceViewOffsetZ(const SceneGraph::Node& node) {
    return Component::SliceViewOffsetZ(node);
}

}  // namespace Voxelization
