/*
 * Compiles the tree, internal node and grid classes over openvdb::Vec3s values.
 */
#include "voxelization/GridTypes.h"

LUMETRA_GRID_CLASSES(template, openvdb::Vec3s)
