// Saving the document as a 3MF project: the worker of the save job. It walks a scene snapshot,
// turns every model into a mesh object (its meshes merged in the model's own frame, identical
// vertices joined), every assembly into a components object and every object at the top of the
// scene into a build item, adds the program's metadata with the active materials configuration
// and writes the package. The snapshot is only read; nothing is committed.
//
// The package is written beside the target and replaces it only when complete, so a canceled or
// failed save leaves the previous file as it was.
#pragma once

#include <filesystem>
#include <vector>

#include "base/Job.h"
#include "materials/Material.h"
#include "project/ProjectLoad.h"
#include "scenegraph/ImmutableSceneGraph.h"

namespace Project {

// Ends Completed, or Canceled when the job is canceled before the file is replaced. A scene that
// the open job would refuse (beyond bounds: nodes, vertices, nesting, the model part's size, the
// memory reading the model takes, the memory parsing it takes with names measured as written,
// the metadata text) ends Failed before anything is written, with a message naming the bound. A
// completed save of models whose slices were imported from a slice stack, or that carry
// textures, which the format has no place for, logs a warning naming them and ends with it as the
// job's message (one line per kind). A package that cannot be written (ThreeMF::Error of the
// writer: a model part beyond its bound, a file that cannot be written) ends Failed with its
// text. Other failures leave as exceptions (std::runtime_error with the message of a failed
// merging or vertex-joining sub-job), which the job framework reports.
Base::JobEndIndicator Save3MFProject(Base::JobHandle handle,
                                     const SceneGraph::ImmutableSceneGraph& snapshot,
                                     const Materials::MaterialConfig& materials,
                                     const std::filesystem::path& path,
                                     const ProjectBounds& bounds = {});

// Appends every model and assembly below rootId in breadth-first order, each node's children
// taken from the last to the first. Walked backwards, the list has every node after all of its
// descendants and the root's children last, in their order.
void CollectProjectNodes(SceneGraph::NodeId rootId, const SceneGraph::ImmutableSceneGraph& snapshot,
                         std::vector<const SceneGraph::Node*>& nodes);

}  // namespace Project
