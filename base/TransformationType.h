// What a placement edit changed: the gizmo tool and the transform editor's fields report it.
#pragma once

#include <cstdint>

namespace Base {

enum class TransformationType : int32_t {
    Translation = 0,
    Rotation = 1,
    Scaling = 2,
    Mirroring = 3,  // reported by the transform editor after a mirror
};

}  // namespace Base
