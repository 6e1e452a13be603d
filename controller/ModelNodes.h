// Loaded models become scene nodes, and a new object is placed on the tray: the steps between a
// finished import and the commit of the load jobs. A model node gets one child per mesh (with its
// texture when one could be read), the model components, empty voxel grids and the material
// ratios (1, 0, ..., 0); an assembly node gets its children recursively. Nodes are made in the
// caller's edit; PlaceOnTray places the new object among the committed ones and commits, under
// one process-wide lock so that two objects loaded at once never take the same free space.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>

#include "base/LengthUnits.h"
#include "geometry/LoadingJob.h"
#include "scenegraph/Node.h"

namespace SceneGraph {
class MasterSceneGraph;
class MutableSceneGraph;
}  // namespace SceneGraph

namespace Printer {
class Tray;
}

namespace Component {
class TextureComponent;
}

namespace Controller {

// Returns the id of the new model node under parent; the model's meshes are moved out.
SceneGraph::NodeId AddModelNode(SceneGraph::MutableSceneGraph& edit, Base::LengthUnitType unit,
                                SceneGraph::NodeId parent, Geometry::LoadedModel& model,
                                std::size_t materialCount);
SceneGraph::NodeId AddAssemblyNode(SceneGraph::MutableSceneGraph& edit, Base::LengthUnitType unit,
                                   SceneGraph::NodeId parent, Geometry::LoadedAssembly& assembly,
                                   std::size_t materialCount);
SceneGraph::NodeId AddModelOrAssemblyNode(SceneGraph::MutableSceneGraph& edit,
                                          Base::LengthUnitType unit, SceneGraph::NodeId parent,
                                          Geometry::LoadedNode& entry, std::size_t materialCount);

// Reads the image at texture.path as a 4-channel 8-bit bitmap, shared as source and adjusted
// image; leaves both empty (with an Error line) when the image cannot be used.
void LoadTexture(Component::TextureComponent& texture);

// Places node (new in edit, with its box brought up to date) on the tray among the objects of the
// newest document, then commits edit into master. The tray comes from activeTray, asked once the
// placement lock is held, so a printer switched while the lock was waited for places on the new
// printer's tray.
void PlaceOnTray(SceneGraph::Node& node, SceneGraph::MutableSceneGraph& edit,
                 SceneGraph::MasterSceneGraph& master,
                 const std::function<Printer::Tray()>& activeTray);

// The one process-wide lock of placing and committing a new object.
std::mutex& PlacementMutex();

}  // namespace Controller
