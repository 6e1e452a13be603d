// All slicing results of one sliced object (a model or assembly under the scene root, or an
// imported slice stack), held by the object's VoxelGridsComponent: the local space offset that
// ties the grids to the object, the constant grids (distance fields, colour sources) computed
// once per slicing, the iterations of label and colour grids, the clear and support shell, and
// the height at which the slice view shows the object above its support.
//
// The local space of an object: world axes in millimetres, the object's origin at
// LocalSpaceOffset(); index (0, 0, 0) of every grid of the object lies at the local origin.
// A grids object is filled on one job's thread and only read once it has been committed to the
// scene; copies share the grids instead of copying voxels.
#pragma once

#include "voxelization/GridTypes.h"

#include <Eigen/Core>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "voxelization/LabelGrid.h"

namespace Voxelization {

using Vec3iGrid = openvdb::Grid<openvdb::tree::Tree4<openvdb::Vec3i, 5, 4, 3>::Type>;

// One iteration of an object's results.
class VersionedGrids {
public:
    VersionedGrids();
    VersionedGrids(VersionedGrids&&) noexcept;
    VersionedGrids& operator=(VersionedGrids&&) noexcept;
    VersionedGrids(const VersionedGrids&) = delete;
    VersionedGrids& operator=(const VersionedGrids&) = delete;
    ~VersionedGrids();

    // Each writes its one grid into a new grid file at path.
    void SaveLinearRgbGrid(const std::filesystem::path& path) const;
    void SaveLabelGrid(const std::filesystem::path& path) const;
    void SaveRenderResultGrid(const std::filesystem::path& path) const;

    // Linear RGB colour volume "linearRGBGrid" of a surface-colour object.
    openvdb::Vec3SGrid::Ptr linearRgbGrid;
    LabelGrid::Ptr labelGrid;
    openvdb::GridBase::Ptr renderResultGrid;
};

// The grids computed once per slicing of an object.
class ConstantGrids {
public:
    ConstantGrids();
    ConstantGrids(ConstantGrids&&) noexcept;
    ConstantGrids& operator=(ConstantGrids&&) noexcept;
    ConstantGrids(const ConstantGrids&) = delete;
    ConstantGrids& operator=(const ConstantGrids&) = delete;
    ~ConstantGrids();

    // Writes the grids that exist into folder/"constant_grids.vdb": distance field, boundary,
    // boundary inside, surface colour, reserved 1, surface voxel index, reserved 4.
    void SaveAll(const std::filesystem::path& folder) const;

    openvdb::GridBase::Ptr reservedGrid1;
    // Linear RGB colour of the surface voxels, in the index space of distanceField.
    openvdb::Vec3SGrid::Ptr surfaceColorGrid;
    // "distanceField": signed distances (mm, negative inside) at the distance-field voxel size.
    openvdb::FloatGrid::Ptr distanceField;
    openvdb::GridBase::Ptr reservedGrid4;
    // "distanceFieldBoundary": signed distances at the print voxel size, one voxel of band.
    // Halftoning takes it out of this slot.
    openvdb::FloatGrid::Ptr distanceFieldBoundary;
    // "distanceFieldBoundaryInside": where distanceFieldBoundary is at or below 0, with its active
    // voxels and tiles (see InsideMask). Halftoning reads nothing else of the boundary field, so
    // the constant-grids job builds this in its place, at a tenth of the memory; halftoning takes
    // it out of this slot too.
    openvdb::BoolGrid::Ptr distanceFieldBoundaryInside;
    // Per voxel, the index of the surface voxel whose colour it takes (extrusion).
    Vec3iGrid::Ptr surfaceVoxelIndexGrid;
};

class VoxelGrids {
public:
    VoxelGrids();
    // Copies share the constant grids, every iteration and the wrap and support grid.
    VoxelGrids(const VoxelGrids& other);
    VoxelGrids& operator=(const VoxelGrids& other);
    VoxelGrids(VoxelGrids&& other) noexcept;
    VoxelGrids& operator=(VoxelGrids&& other) noexcept;
    ~VoxelGrids();

    const Eigen::Vector3f& LocalSpaceOffset() const { return localSpaceOffset; }
    void SetLocalSpaceOffset(const Eigen::Vector3f& offset) { localSpaceOffset = offset; }

    bool HasConstantGrids() const { return constantGrids != nullptr; }
    // Precondition: HasConstantGrids().
    const ConstantGrids& GetConstantGrids() const { return *constantGrids; }
    ConstantGrids& GetConstantGrids() { return *constantGrids; }
    void SetConstantGrids(std::shared_ptr<ConstantGrids> grids);

    // Appends an iteration with empty slots.
    VersionedGrids& CreateNewVersionedGrids();
    // Precondition: 0 <= i <= GetVersionedGridsLatestIteration().
    const VersionedGrids& GetVersionedGrids(std::int32_t i) const;
    VersionedGrids& GetVersionedGrids(std::int32_t i);
    // Precondition: at least one iteration.
    const VersionedGrids& GetVersionedGridsNewest() const;
    VersionedGrids& GetVersionedGridsNewest();
    // Iteration count minus 1: -1 without iterations.
    std::int32_t GetVersionedGridsLatestIteration() const;
    // Iteration i holds a label grid (false above the latest iteration, for a negative i and
    // for a released iteration).
    bool IsIterationHalftoned(std::int32_t i) const;
    // Iteration i holds a linear RGB grid and a label grid.
    bool IsIterationValid(std::int32_t i) const;
    // Keeps iterations 0 to v - 1.
    void ClearFromVersion(std::int32_t v);
    // Releases every iteration but the last; iteration numbers stay.
    void ClearVersionedGridsKeepNewest();
    // Releases every grid and resets the slice-view offset; the local space offset stays.
    void ClearGrids();

    const LabelGrid::Ptr& GetWrapSupportGrid() const { return wrapSupportGrid; }
    LabelGrid::Ptr& GetWrapSupportGrid() { return wrapSupportGrid; }
    void SetWrapSupportGrid(LabelGrid::Ptr grid);

    float SliceViewOffsetZ() const { return sliceViewOffsetZ; }
    // Height of the label grid's lowest voxel above the wrap and support grid's lowest voxel,
    // from both grids' cached "bbox"; 0 when the wrap and support grid is missing or empty.
    // Precondition: when the wrap and support grid has voxels, the newest iteration holds a
    // label grid.
    void UpdateSliceViewOffsetZ();

    // Where index (0, 0, 0) of this object's grids lies in the common lattice of the given voxel
    // size when the object stands at position (tray millimetres): per axis
    // (position - offset) / voxel size in float, rounded half away from zero.
    openvdb::Coord IndexSpaceOffset(const Eigen::Vector3f& position,
                                    const Eigen::Vector3f& voxelSize) const;
    openvdb::Coord IndexSpaceOffset(const Eigen::Vector3f& position,
                                    const openvdb::Vec3d& voxelSize) const;
    openvdb::Coord IndexSpaceOffset(const Eigen::Vector3f& position,
                                    const openvdb::GridBase& grid) const;

private:
    Eigen::Vector3f localSpaceOffset = Eigen::Vector3f::Zero();
    std::shared_ptr<ConstantGrids> constantGrids;
    std::vector<std::shared_ptr<VersionedGrids>> versionedGrids;
    LabelGrid::Ptr wrapSupportGrid;
    float sliceViewOffsetZ = 0.0f;
};

}  // namespace Voxelization
