// The back-ends of the path-traced preview renderer. The controller answers which of them can run
// on this machine (Controller::HasBackend); the preview panel offers the usable ones. The values
// 1 and 2 are the JIT library's own back-end codes.
#pragma once

#include <cstdint>

namespace Rendering {

enum class RendererBackend : std::int32_t {
    Scalar = 0,  // "scalar_rgb", always available
    CUDA = 1,    // "cuda_rgb"
    LLVM = 2,    // "llvm_rgb"
};

}  // namespace Rendering
