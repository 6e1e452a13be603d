// Loaded models become scene nodes, and a new object is placed on the tray: the steps between a
// finished import and the commit of the load jobs. A model node gets one child per mesh (with its
// texture when one could be read), the model components, empty voxel grids and the material
// ratios (1, 0, ..., 0); an assembly node gets its children recursively. Nodes are made in the
// caller's edit; PlaceOnTray places the new object among the committed ones and commits, under
// one process-wide lock so that two objects loaded at once never take the same free space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "base/LengthUnits.h"
#include "components/TextureComponent.h"
#include "geometry/LoadingJob.h"
#include "scenegraph/Node.h"

namespace SceneGraph {
class MasterSceneGraph;
class MutableSceneGraph;
}  // namespace SceneGraph

namespace Printer {
class Tray;
}

namespace Controller {

// Textures hold at most this many pixels (8192 x 8192, 256 MiB as RGBA); a larger one is refused
// by the size its file announces, before it is decoded.
inline constexpr std::uint64_t MaxTexturePixels = Geometry::MaxTexturePixels;

// The textures read during one load: a file that several meshes name is read once, and its
// image is shared by all of them (images are never changed in place). A file is known by what it
// is (device and inode), not by how its path is spelt: symbolic links to one image, "./" in a
// path or another way to the same folder all reach the one decoded image.
class TextureCache {
public:
    // Fills texture's images from its path, reading the file only the first time it is asked
    // for; a file that could not be used stays unused for every mesh.
    void Load(Component::TextureComponent& texture);

private:
    // Device and inode, with an empty path; a path that cannot be looked up stands for itself
    // with zeros.
    using FileKey = std::tuple<std::uint64_t, std::uint64_t, std::filesystem::path>;

    std::map<FileKey, std::shared_ptr<Component::TextureComponent::Image>> images_;
};

// Returns the id of the new model node under parent; the model's meshes are moved out. Textures
// come through the given cache, or one of the call's own: every mesh of one load shares the
// images of the files it names. unit is the one the numbers are read in, unless the loaded node
// comes with its file's own (a 3MF model's), which is read in then, for it and what it holds.
SceneGraph::NodeId AddModelNode(SceneGraph::MutableSceneGraph& edit, Base::LengthUnitType unit,
                                SceneGraph::NodeId parent, Geometry::LoadedModel& model,
                                std::size_t materialCount, TextureCache* textures = nullptr);
SceneGraph::NodeId AddAssemblyNode(SceneGraph::MutableSceneGraph& edit, Base::LengthUnitType unit,
                                   SceneGraph::NodeId parent, Geometry::LoadedAssembly& assembly,
                                   std::size_t materialCount, TextureCache* textures = nullptr);
SceneGraph::NodeId AddModelOrAssemblyNode(SceneGraph::MutableSceneGraph& edit,
                                          Base::LengthUnitType unit, SceneGraph::NodeId parent,
                                          Geometry::LoadedNode& entry, std::size_t materialCount,
                                          TextureCache* textures = nullptr);

// Reads the image at texture.path as a 4-channel 8-bit bitmap, shared as source and adjusted
// image; leaves both empty (with an Error line) when the image cannot be used, or (naming the
// file and its size) when it announces more than MaxTexturePixels.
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
