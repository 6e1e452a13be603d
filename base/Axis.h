// The three coordinate axes, used as the index of a vector component (mirroring, per-axis
// operations on boxes and placements).
#pragma once

#include <cstdint>

namespace Base {

enum class Axis : int32_t {
    X = 0,
    Y = 1,
    Z = 2,
};

}  // namespace Base
