// Checks a 3MF model, as our own reader gives it, before model import turns it into one node per
// placement: its build must stay within bounds once shared objects are expanded into one copy
// per placement. (The reader has already checked the package: every entry and checksum, one
// model to start from, unique object ids, each object one mesh or one list of components,
// indices in range, no component that contains itself.)
#pragma once

#include <cstdint>

#include "threemf/ThreeMFModel.h"

namespace ThreeMF {

// Placed objects (meshes and groups of components: each becomes a node of the loaded tree, and
// every node a part of the scene), their vertices (plus three per triangle) and the nesting of
// components, counted over the build and over every object on its own.
inline constexpr std::uint64_t MaxImportInstances = 10'000;
inline constexpr std::uint64_t MaxImportVertices = 200'000'000;
inline constexpr std::uint32_t MaxImportDepth = 64;

// Throws Error with a text that says what is wrong when the model is refused.
void CheckModelForImport(const Model& model);

}  // namespace ThreeMF
