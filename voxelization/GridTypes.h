// The volume library's grid and tree classes that most of the pipeline uses (distance fields of
// floats, masks of bools, material labels of bytes), compiled once in GridTypes*.cpp. Every
// pipeline source reaches the library through this header, so the classes' members, many of them
// virtual and so compiled wherever a grid is created, are not compiled again in each of them.
#pragma once

#include <openvdb/openvdb.h>

#include <cstdint>

namespace Voxelization {

// The standard 5-4-3 tree over a value type.
template <class Value>
using StandardTree = typename openvdb::tree::Tree4<Value, 5, 4, 3>::Type;

}  // namespace Voxelization

// Names the tree, its internal nodes and the grid over it, after Kind ("extern template" to
// declare, "template" to compile). Leaves and the root are left out: some of their members do not
// compile for every value type; what the others use of them is compiled with those.
#define LUMETRA_GRID_CLASSES(Kind, Value)                                               \
    Kind class openvdb::tree::InternalNode<openvdb::tree::LeafNode<Value, 3>, 4>;       \
    Kind class openvdb::tree::InternalNode<                                             \
        openvdb::tree::InternalNode<openvdb::tree::LeafNode<Value, 3>, 4>, 5>;          \
    Kind class openvdb::tree::Tree<openvdb::tree::RootNode<openvdb::tree::InternalNode< \
        openvdb::tree::InternalNode<openvdb::tree::LeafNode<Value, 3>, 4>, 5>>>;        \
    Kind class openvdb::Grid<Voxelization::StandardTree<Value>>;

LUMETRA_GRID_CLASSES(extern template, float)
LUMETRA_GRID_CLASSES(extern template, bool)
LUMETRA_GRID_CLASSES(extern template, std::uint8_t)
