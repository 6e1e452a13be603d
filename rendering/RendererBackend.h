// The back-ends the path-traced preview can render with. 1 and 2 are the wavefront library's own
// back-end codes.
#pragma once

#include <cstdint>

namespace Rendering {

enum class RendererBackend : int32_t {
    Scalar = 0,  // "scalar_rgb"
    CUDA = 1,    // "cuda_rgb"
    LLVM = 2,    // "llvm_rgb"
};

}  // namespace Rendering
