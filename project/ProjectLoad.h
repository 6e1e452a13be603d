// Opening a 3MF project: the worker of the open job's "Opening a 3MF project file" step. It reads
// the package, then builds one scene subtree per build item: assemblies for components objects
// (members below them in component order), models with one mesh node each for mesh objects, with
// names, transforms, the material ratios of the program's metadata and flat per-triangle normals.
// The project's materials configuration, when it has one, is handed back to the caller, who
// commits the edit and installs the configuration.
//
// The file is untrusted. Besides what the package layer rejects (not a zip, no model, bad
// indices, missing objects, cyclic components), a project fails before any node is made when its
// shared objects would multiply into more nodes or vertices than the limits below, or when its
// assemblies nest deeper than the scene's walks are meant to go.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/Job.h"
#include "materials/Material.h"
#include "scenegraph/MutableSceneGraph.h"
#include "threemf/ThreeMFModel.h"
#include "threemf/ThreeMFReader.h"

namespace Project {

// Every reference to an object makes its own copy of the object's subtree and meshes.
inline constexpr std::uint64_t MaxProjectNodes = 1'000'000;
// Counted as the vertices of each placed mesh plus three per triangle: the most that splitting
// vertices for flat normals can produce. The package layer's bound of the model part follows
// from it, so every project within it is written and read.
inline constexpr std::uint64_t MaxProjectVertices = ThreeMF::MaxModelVertices;
inline constexpr std::uint32_t MaxAssemblyDepth = 256;

// The bounds a project is opened within, and saved within: the save refuses a scene beyond them
// before it writes anything, so that every project it writes opens again.
struct ProjectBounds {
    std::uint64_t nodes = MaxProjectNodes;
    std::uint64_t vertices = MaxProjectVertices;
    std::uint32_t depth = MaxAssemblyDepth;
    std::uint64_t modelPartBytes = ThreeMF::MaxModelPartBytes;
    // The memory reading the model part may take; the save holds a scene to it by an estimate
    // that is never below what reading takes (ThreeMF::ModelReadMemoryBytes).
    std::uint64_t modelBytes = ThreeMF::MaxModelBytes;
    // The memory parsing the model part may take (its longest element start tag above all); the
    // save holds a scene to it by an estimate never below what parsing takes
    // (ThreeMF::ModelParseMemoryBytes).
    std::uint64_t parserBytes = ThreeMF::MaxParserBytes;
    // The metadata text the model may hold, all entries together (ThreeMF::ModelMetadataTextBytes).
    std::uint64_t metadataBytes = ThreeMF::MaxMetadataBytes;
};

// Throws std::runtime_error naming the bound when the model's build, with shared objects copied
// for every placement, passes one of them.
void CheckProjectBounds(const ThreeMF::Model& model, const ProjectBounds& bounds = {});

// Ends Completed, or Canceled when the job is canceled after reading or between build items. A
// model of a unit the format does not know is read as millimetres, and the job completes with a
// warning saying so (ThreeMF::Reader::UnknownUnitWarning) as its message.
// Failures leave as exceptions (ThreeMF::Error from the package layer, std::runtime_error
// otherwise), which the job framework reports; damaged metadata (the materials configuration, an
// object's material ratios) fail with the file, the field and the reason. What was built before a
// failure or cancel stays in the edit, which the caller then drops.
Base::JobEndIndicator Load3MFProject(std::optional<Materials::MaterialConfig>& materials,
                                     Base::JobHandle handle, SceneGraph::MutableSceneGraph& scene,
                                     const std::filesystem::path& path,
                                     const ProjectBounds& bounds = {});

}  // namespace Project
