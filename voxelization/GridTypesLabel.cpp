/*
 * Compiles the tree, internal node and grid classes over byte labels.
 */
#include "voxelization/GridTypes.h"

LUMETRA_GRID_CLASSES(template, std::uint8_t)
