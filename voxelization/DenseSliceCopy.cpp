/*
 * Fills one layer of a dense byte slice with the labels of all export objects. Every cell first
 * becomes air; then each object's wrap grid and then its label grid are drawn into it, objects
 * taken from last to first and all wrap grids before any label grid, so label grids and earlier
 * objects are drawn last. Computed labels are drawn after each grid's stored voxels.
 */
#include "voxelization/DenseSliceCopy.h"

#include <openvdb/tree/NodeManager.h>

#include <cstring>

#include "voxelization/ComputedLabels.h"

namespace Voxelization {
namespace {

template <openvdb::tools::MemoryLayout Layout>
void copyGrid(const LabelGrid& grid, const ExportObject& object, const openvdb::CoordBBox& volume,
              std::uint8_t* slice, std::int32_t layer) {
    // The sum is taken in 64 bits so that min z plus a large layer cannot overflow; layers above
    // the object's box are skipped.
    if (object.localBBox.empty() ||
        std::int64_t(object.localBBox.min().z()) + layer > object.localBBox.max().z()) {
        return;  // nothing of this object lies in the layer
    }
    const openvdb::Coord& offset = object.offset;
    const std::int32_t z = object.localBBox.min().z() + layer;
    // The volume's x and y are moved into the object's local index space: with volume min x 10 and
    // offset x 4, local x starts at 6.
    const openvdb::CoordBBox box(
        openvdb::Coord(volume.min().x() - offset.x(), volume.min().y() - offset.y(), z),
        openvdb::Coord(volume.max().x() - offset.x(), volume.max().y() - offset.y(), z));
    using DenseT = openvdb::tools::Dense<std::uint8_t, Layout>;
    // The dense view writes straight into the caller's slice memory.
    DenseT dense(box, slice);
    const CopyToDenseSliceOp<LabelTree, DenseT> op(&dense, z);
    openvdb::tree::DynamicNodeManager<const LabelTree> nodes(grid.tree());
    nodes.foreachTopDown(op, true, 1, 1);
    // The tree holds no voxel of a computed layer: the order of the two does not matter.
    if (grid.computed) grid.computed->DrawLayer(z, box, slice, dense.xStride(), dense.yStride());
}

template <openvdb::tools::MemoryLayout Layout>
void copyAll(const std::vector<ExportObject>& objects, const openvdb::CoordBBox& volume,
             std::uint8_t* slice, std::int32_t layer) {
    for (auto object = objects.rbegin(); object != objects.rend(); ++object) {
        if (object->wrapGrid) {
            copyGrid<Layout>(*object->wrapGrid, *object, volume, slice, layer);
        }
    }
    for (auto object = objects.rbegin(); object != objects.rend(); ++object) {
        if (object->labelGrid) {
            copyGrid<Layout>(*object->labelGrid, *object, volume, slice, layer);
        }
    }
}

}  // namespace

void CopyToDenseSlice(const std::vector<ExportObject>& objects, const openvdb::CoordBBox& volume,
                      std::uint8_t* slice, std::int32_t layer, bool zFastestLayout) {
    if (volume.empty()) {
        return;
    }
    const openvdb::Coord extent = volume.dim();
    // The slice holds x times y bytes of the volume, one layer only.
    std::memset(slice, AirLabel, std::size_t(extent.x()) * std::size_t(extent.y()));
    if (zFastestLayout) {
        copyAll<openvdb::tools::LayoutZYX>(objects, volume, slice, layer);
    } else {
        copyAll<openvdb::tools::LayoutXYZ>(objects, volume, slice, layer);
    }
}

}  // namespace Voxelization
