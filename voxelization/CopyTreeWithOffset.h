// Copies every active value of a sparse tree to a whole-voxel offset: how the grids of an
// assembly's parts are moved into the assembly's index space. The source is visited top-down in
// parallel; each worker thread writes into a private tree and the private trees are merged at the
// end, so no voxel is written by two threads (every source voxel has its own target voxel).
// Active tiles become the same values over the same extent at the shifted place; inactive
// values are not copied.
#pragma once

#include "voxelization/GridTypes.h"
#include <openvdb/tree/NodeManager.h>
#include <tbb/enumerable_thread_specific.h>

#include <memory>

namespace Voxelization {

namespace detail {

template <class TreeT>
struct EtsData {
    explicit EtsData(const typename TreeT::ValueType& background)
        : tree(std::make_shared<TreeT>(background)), accessor(*tree) {}
    EtsData(const EtsData& other) : tree(other.tree), accessor(*tree) {}

    std::shared_ptr<TreeT> tree;
    openvdb::tree::ValueAccessor<TreeT> accessor;
};

template <class TreeT>
class CopyWithOffsetOp {
public:
    using Store = tbb::enumerable_thread_specific<EtsData<TreeT>>;

    CopyWithOffsetOp(Store& store, const openvdb::Coord& offset) : store(&store), offset(offset) {}

    template <class NodeT>
    bool operator()(const NodeT& node, size_t) const {
        auto& accessor = store->local().accessor;
        if constexpr (NodeT::LEVEL == 0) {
            for (auto iter = node.cbeginValueOn(); iter; ++iter) {
                accessor.setValueOn(iter.getCoord() + offset, *iter);
            }
        } else {
            // Root and internal nodes: their active tiles, each over the extent of one child.
            constexpr openvdb::Int32 extent = NodeT::ChildNodeType::DIM;
            for (auto iter = node.cbeginValueOn(); iter; ++iter) {
                const openvdb::Coord low = iter.getCoord() + offset;
                const openvdb::CoordBBox target(low, low.offsetBy(extent - 1));
                accessor.tree().fill(target, *iter, true);
            }
            // The fill bypasses the accessor: its cached nodes may be stale.
            accessor.clear();
        }
        return true;
    }

private:
    Store* store;
    openvdb::Coord offset;
};

}  // namespace detail

template <class TreeT>
std::shared_ptr<TreeT> CopyTreeWithOffsetInIndexSpace(const TreeT& source,
                                                      const openvdb::Coord& offset) {
    using Data = detail::EtsData<TreeT>;
    typename detail::CopyWithOffsetOp<TreeT>::Store store(
        [&source] { return Data(source.background()); });

    // The manager needs a modifiable tree type; the operator only reads the nodes.
    openvdb::tree::DynamicNodeManager<const TreeT> manager(source);
    manager.foreachTopDown(detail::CopyWithOffsetOp<TreeT>(store, offset), true, 1, 1);

    auto result = std::make_shared<TreeT>(source.background());
    for (Data& data : store) {
        data.accessor.clear();
        result->merge(*data.tree, openvdb::MERGE_ACTIVE_STATES);
    }
    return result;
}

}  // namespace Voxelization
