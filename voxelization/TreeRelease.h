// Freeing a grid's nodes where the volume library's own way may end the process. A tree's
// destructor runs Tree::clear, which first gathers every leaf into a new vector and then frees
// them in a parallel loop. When memory has just run out that vector cannot be allocated, and the
// failure leaves a destructor: the process ends. Inside a parallel loop that is being canceled
// (a body destroyed after another one failed) the freeing loop is canceled with it, and the nodes
// are never freed. The grids that may be dropped on those paths (the per-body grids of the
// pipeline's loops, a step's working grids) release their nodes here first; the tree's
// destructor then finds an empty tree, which costs no allocation.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace Voxelization {

// Frees every node of the tree below its root, which is left empty. As fast as Tree::clear when
// the leaf list and the loop's tasks can be allocated, else the leaves are freed one by one on
// this thread; never throws, and frees everything also inside a canceled loop.
template <class TreeT>
void ReleaseNodes(TreeT& tree) noexcept {
    using Leaf = typename TreeT::LeafNodeType;
    std::vector<Leaf*> leaves;
    try {
        // Reserved whole first: the stealing below may not allocate, since a failure in the middle
        // of it would leave nodes neither in the tree nor in the list.
        leaves.reserve(tree.leafCount());
        tree.stealNodes(leaves);
        // Isolated: a canceled enclosing loop must not cancel the freeing.
        tbb::task_group_context own(tbb::task_group_context::isolated);
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, leaves.size()),
            [&leaves](const tbb::blocked_range<std::size_t>& range) {
                for (std::size_t i = range.begin(); i != range.end(); ++i) {
                    delete leaves[i];
                    leaves[i] = nullptr;
                }
            },
            own);
    } catch (...) {
        // What the loop did not free is freed below.
    }
    for (Leaf* leaf : leaves) delete leaf;
    tree.clearAllAccessors();
    // Deletes the remaining nodes depth first; allocates nothing.
    tree.root().clear();
}

// Releases the grid's nodes (ReleaseNodes) when this pointer is the grid's only owner and the grid
// the only owner of its tree, as when the grid is about to go; otherwise leaves it alone.
template <class GridT>
void ReleaseIfLast(const std::shared_ptr<GridT>& grid) noexcept {
    if (grid && grid.use_count() == 1 && grid->isTreeUnique()) ReleaseNodes(grid->tree());
}

// Releases a grid (ReleaseIfLast) when the scope ends, however it ends.
template <class GridT>
class ReleaseAtExit {
public:
    explicit ReleaseAtExit(const std::shared_ptr<GridT>& grid) : grid(grid) {}
    ReleaseAtExit(const ReleaseAtExit&) = delete;
    ReleaseAtExit& operator=(const ReleaseAtExit&) = delete;
    ~ReleaseAtExit() { ReleaseIfLast(grid); }

private:
    const std::shared_ptr<GridT>& grid;
};

}  // namespace Voxelization
