// Each value type's classes compile in a source of their own, so the three build side by side.
#include "voxelization/GridTypes.h"

LUMETRA_GRID_CLASSES(template, float)
