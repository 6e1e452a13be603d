// One layer of several sliced objects copied into a dense 8-bit slice, for the slice export and
// the slice view. Each object's label grid and clear-and-support (wrap) grid are placed in one
// common voxel lattice by the object's whole-voxel offset; layer i holds every object's i-th
// layer counted from the lowest voxel of its own box, so objects standing at different heights
// start printing together.
//
// Precedence where objects overlap: label grids win over every wrap grid, and among grids of
// one kind the object earlier in the list wins. AIR (255) never overwrites anything.
//
// The dense slice covers the x-y extent of a common box: dx * dy values, x fastest (value
// (x, y) at (x - min.x) + (y - min.y) * dx), or z fastest ((x - min.x) * dy + (y - min.y)).
#pragma once

#include "voxelization/GridTypes.h"
#include <openvdb/tools/Dense.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "voxelization/LabelGrid.h"

namespace Voxelization {

// One object of an export or a slice view.
struct ExportObject {
    std::string name;
    LabelGrid::ConstPtr labelGrid;
    LabelGrid::ConstPtr wrapGrid;
    // Where the grids' index space lies in the common index space.
    openvdb::Coord offset;
    // Union of both grids' active-voxel boxes in the grids' own index space.
    openvdb::CoordBBox localBBox;
    // localBBox moved by offset.
    openvdb::CoordBBox bbox;
};

// Fills `slice` (dx * dy bytes over volume's x-y extent) with layer `layer` of the objects:
// AIR everywhere, then every wrap grid, then every label grid, each kind from the last object
// to the first so that earlier objects end on top.
void CopyToDenseSlice(const std::vector<ExportObject>& objects, const openvdb::CoordBBox& volume,
                      std::uint8_t* slice, std::int32_t layer, bool zFastestLayout = false);

// Node operator for a top-down DynamicNodeManager visit of a label tree: writes every non-AIR
// value of the plane z (grid index space) that lies inside the dense target's x-y box. Internal
// nodes that miss the plane stop the descent; tiles are written as whole clipped squares. Nodes
// of one level cover disjoint squares, so the visit may run in parallel.
template <typename TreeT, typename DenseT>
class CopyToDenseSliceOp {
public:
    using RootT = typename TreeT::RootNodeType;
    using LeafT = typename TreeT::LeafNodeType;
    using ValueT = typename TreeT::ValueType;

    CopyToDenseSliceOp(DenseT* dense, std::int32_t z) : dense_(dense), z_(z) {}

    bool operator()(const RootT& root, std::size_t = 0) const {
        for (auto tile = root.cbeginValueOn(); tile; ++tile) {
            fillTile(tile.getCoord(), RootT::ChildNodeType::DIM, *tile);
        }
        return true;
    }

    template <typename NodeT>
    bool operator()(const NodeT& node, std::size_t = 0) const {
        if (!containsZ(node.origin().z(), NodeT::DIM)) {
            return false;
        }
        for (auto tile = node.cbeginValueOn(); tile; ++tile) {
            fillTile(tile.getCoord(), NodeT::ChildNodeType::DIM, *tile);
        }
        return true;
    }

    bool operator()(const LeafT& leaf, std::size_t = 0) const {
        const openvdb::Coord origin = leaf.origin();
        if (!containsZ(origin.z(), LeafT::DIM)) {
            return true;
        }
        std::int64_t xBegin, xEnd, yBegin, yEnd;
        clip(origin, LeafT::DIM, xBegin, xEnd, yBegin, yEnd);
        // Inactive voxels are read too: every stored non-AIR value is material.
        for (std::int64_t x = xBegin; x <= xEnd; ++x) {
            for (std::int64_t y = yBegin; y <= yEnd; ++y) {
                const ValueT value =
                    leaf.getValue(openvdb::Coord(std::int32_t(x), std::int32_t(y), z_));
                if (value != AirLabel) {
                    dense_->data()[offset(x, y)] = value;
                }
            }
        }
        return true;
    }

private:
    bool containsZ(std::int32_t originZ, std::int64_t extent) const {
        return originZ <= z_ && std::int64_t(z_) < std::int64_t(originZ) + extent;
    }

    // The square of the given extent at origin, clipped to the dense box in x and y (an empty
    // range when they miss each other).
    void clip(const openvdb::Coord& origin, std::int64_t extent, std::int64_t& xBegin,
              std::int64_t& xEnd, std::int64_t& yBegin, std::int64_t& yEnd) const {
        const openvdb::CoordBBox& box = dense_->bbox();
        xBegin = std::max<std::int64_t>(origin.x(), box.min().x());
        xEnd = std::min<std::int64_t>(std::int64_t(origin.x()) + extent - 1, box.max().x());
        yBegin = std::max<std::int64_t>(origin.y(), box.min().y());
        yEnd = std::min<std::int64_t>(std::int64_t(origin.y()) + extent - 1, box.max().y());
    }

    std::size_t offset(std::int64_t x, std::int64_t y) const {
        const openvdb::Coord& min = dense_->bbox().min();
        return std::size_t(x - min.x()) * dense_->xStride() +
               std::size_t(y - min.y()) * dense_->yStride();
    }

    void fillTile(const openvdb::Coord& origin, std::int64_t extent, ValueT value) const {
        if (value == AirLabel || !containsZ(origin.z(), extent)) {
            return;
        }
        std::int64_t xBegin, xEnd, yBegin, yEnd;
        clip(origin, extent, xBegin, xEnd, yBegin, yEnd);
        for (std::int64_t x = xBegin; x <= xEnd; ++x) {
            for (std::int64_t y = yBegin; y <= yEnd; ++y) {
                dense_->data()[offset(x, y)] = value;
            }
        }
    }

    DenseT* dense_;
    std::int32_t z_;
};

}  // namespace Voxelization
