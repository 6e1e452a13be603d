// Checks a 3MF package before a model importer that trusts its input reads it. The package is read
// with our own reader (every entry and checksum, one model to start from and part names that mean
// the same to every reader, unique object ids, each object one mesh or one list of components,
// indices in range, no component that contains itself) and its model must stay within bounds once
// shared objects are expanded into one copy per placement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "threemf/ThreeMFModel.h"

namespace ThreeMF {

// Placed objects (meshes and groups of components: each becomes a node of the loaded tree, and
// every node a part of the scene), their vertices (plus three per triangle) and the nesting of
// components, counted over the build and over every object on its own.
inline constexpr std::uint64_t MaxImportInstances = 10'000;
inline constexpr std::uint64_t MaxImportVertices = 200'000'000;
inline constexpr std::uint32_t MaxImportDepth = 64;

// Each throws Error with a text that says what is wrong when the package is refused.
void CheckModelForImport(const Model& model);
void CheckPackageForImport(const std::filesystem::path& path);
void CheckPackageForImport(const void* bytes, std::size_t size);

}  // namespace ThreeMF
