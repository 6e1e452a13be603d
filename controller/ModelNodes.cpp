/*
 * Turns loaded models and assemblies into scene nodes inside a caller's edit, and places a new
 * object on the tray. AddModelOrAssemblyNode picks the variant's alternative. AddAssemblyNode
 * recurses through it for each child and hands one TextureCache down, so every mesh of a load that
 * names the same file shares one decoded image. Textures are size-checked first, then decoded as
 * 8-bit, then widened to four channels. PlaceOnTray serialises placement and commit with a mutex
 * local to this file, which PlacementMutex also hands out.
 */
#include "controller/ModelNodes.h"

#include <sys/stat.h>

#include <Eigen/Geometry>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <variant>

#include "base/Logger.h"
#include "base/StringUtils.h"
#include "components/BBoxComponent.h"
#include "components/MeshComponent.h"
#include "components/ModelComponent.h"
#include "components/NodeQueries.h"
#include "components/TextureComponent.h"
#include "components/TransformComponent.h"
#include "components/TransformHandler.h"
#include "components/ValueComponent.h"
#include "components/VoxelGridStatus.h"
#include "components/VoxelGridsComponent.h"
#include "core/Bitmap.h"
#include "core/BitmapIO.h"
#include "geometry/Mesh.h"
#include "printer/Tray.h"
#include "scenegraph/MasterSceneGraph.h"
#include "scenegraph/MutableSceneGraph.h"

namespace Controller {

namespace {

using Severity = Base::Logger::Severity;
using Image = Component::TextureComponent::Image;

void Log(Severity severity, std::string text) { BaseLogger.Log(severity, std::move(text), "", 0); }

// Views bitmap as an 8-bit image of N channels and widens it to four; it is only reached after
// ToRgba matched N to ChannelCount() and LoadTexture checked the unsigned char value type.
template <int N>
std::unique_ptr<Image> Expand(const Core::Bitmap& bitmap) {
    return Core::BitmapImplementation<unsigned char, N>::Cast(bitmap).template ExpandChannels<4>();
}

// Takes ownership of bitmap. Four channels pass through as the same object, and 1 to 3 channels
// are expanded into a new image. Any other count, such as 0 or 5, logs a warning and returns null,
// which LoadTexture then reports as a failed load.
std::unique_ptr<Image> ToRgba(std::unique_ptr<Core::Bitmap> bitmap, const std::string& path) {
    const std::size_t channels = bitmap->ChannelCount();
    // The bitmap is released and downcast to Image, so its pixels are not copied.
    if (channels == 4) return std::unique_ptr<Image>(static_cast<Image*>(bitmap.release()));
    Log(Severity::Debug,
        Base::Format("Expected a %d-channel texture, but got %d channels. Expanding.", 4,
                     static_cast<int>(channels)));
    switch (channels) {
        case 1:
            return Expand<1>(*bitmap);
        case 2:
            return Expand<2>(*bitmap);
        case 3:
            return Expand<3>(*bitmap);
        default:
            Log(Severity::Warning,
                Base::Format("Loaded texture %s has invalid number of channels.", path.c_str()));
            return nullptr;
    }
}

// Serialises placement and commit of every new object of the process.
std::mutex placementMutex;

}  // namespace

// Three outcomes leave texture untouched: too many announced pixels, an allocation failure while
// decoding, or no usable image (a null bitmap, another value type, or an unsupported channel
// count).
void LoadTexture(Component::TextureComponent& texture) {
    const std::string path = texture.path.string();
    // A small file may announce an image of gigabytes: its size is checked before decoding.
    if (const auto size = Core::BitmapIO::ReadSize(texture.path);
        size && std::uint64_t(size->first) * std::uint64_t(size->second) > MaxTexturePixels) {
        // Both sides are widened to 64 bits before multiplying, so 65536 x 65536 gives 4294967296
        // rather than wrapping; when ReadSize yields nothing the check is skipped and the decoder
        // decides.
        Log(Severity::Error,
            Base::Format("Texture %s is %d x %d pixels, more than the %llu pixels (8192 x 8192) a "
                         "texture may have; it is not loaded.",
                         path.c_str(), size->first, size->second,
                         static_cast<unsigned long long>(MaxTexturePixels)));
        return;
    }
    std::unique_ptr<Image> image;
    try {
        std::unique_ptr<Core::Bitmap> bitmap =
            Core::BitmapIO::LoadFromFile<unsigned char>(texture.path);
        // A bitmap of another value type is dropped, so image stays null and the failure branch
        // below logs it.
        if (bitmap && bitmap->ValueTypeId() == typeid(unsigned char))
            image = ToRgba(std::move(bitmap), path);
    } catch (const std::bad_alloc&) {
        // Only bad_alloc is caught here, and any other exception from the loader leaves this
        // function; the file size is looked up just for the message, shown as 0 when it cannot be
        // read.
        std::error_code error;
        const std::uintmax_t bytes = std::filesystem::file_size(texture.path, error);
        Log(Severity::Error,
            Base::Format("Texture %s (%llu bytes) does not fit in memory; it is not loaded.",
                         path.c_str(), static_cast<unsigned long long>(error ? 0 : bytes)));
        return;
    }
    if (!image) {
        Log(Severity::Error, Base::Format("Loading of %s texture failed.", path.c_str()));
        return;
    }
    // source and adjusted start out as the same shared image, and TextureCache stores that
    // pointer, so the cached image is shared rather than duplicated.
    texture.source = std::shared_ptr<Image>(std::move(image));
    texture.adjusted = texture.source;
    Log(Severity::Debug, Base::Format("Loading of %s texture finished.", path.c_str()));
}

// When stat succeeds the key is device and inode, so two paths to one file hit one entry; when it
// fails the key is (0, 0, path), matched by spelling only. try_emplace inserts a null entry before
// loading, and a failed load leaves it null. Later meshes naming the same file then get null
// images without a second attempt.
void TextureCache::Load(Component::TextureComponent& texture) {
    struct stat status {};
    const FileKey key = ::stat(texture.path.c_str(), &status) == 0
                            ? FileKey(status.st_dev, status.st_ino, std::filesystem::path())
                            : FileKey(0, 0, texture.path);
    const auto [entry, added] = images_.try_emplace(key);
    if (added) {
        LoadTexture(texture);
        entry->second = texture.source;
        return;
    }
    // A hit sets both fields to the cached pointer, just as LoadTexture does on success.
    texture.source = entry->second;
    texture.adjusted = entry->second;
}

// Each loaded mesh is moved out into a new shared Mesh tagged with the unit, leaving model's
// meshes moved-from. The node counts as textured only if every mesh got a texture: one mesh
// without a path, or one failed load, clears it. SetMaterialSource then gets 0 instead of 1.
// Without a given cache, a local one lives for this call only.
SceneGraph::NodeId AddModelNode(SceneGraph::MutableSceneGraph& edit, Base::LengthUnitType unit,
                                SceneGraph::NodeId parent, Geometry::LoadedModel& model,
                                std::size_t materialCount, TextureCache* textures) {
    TextureCache own;
    TextureCache& cache = textures ? *textures : own;
    unit = model.unit.value_or(unit);
    // Only the id is kept; the node is looked up again with EditNode after its mesh children are
    // added.
    const SceneGraph::NodeId id = edit.AddNode(SceneGraph::Node(), parent).Id();
    bool textured = true;
    for (std::unique_ptr<Geometry::LoadedMesh>& loaded : model.meshes) {
        SceneGraph::Node& part = edit.AddNode(SceneGraph::Node(), id);
        auto mesh = std::make_shared<Geometry::Mesh>(std::move(loaded->mesh));
        mesh->SetLengthUnit(unit);
        // The name is copied before the mesh is moved into the component, for the log line below.
        const std::string meshName = mesh->name;
        part.EditComponent<Component::MeshComponent>().mesh = std::move(mesh);
        if (loaded->texturePath.empty()) {
            Log(Severity::Debug,
                Base::Format("Mesh %s has no texture.", Base::Excerpt(meshName).c_str()));
            textured = false;
            continue;
        }
        Component::TextureComponent texture;
        texture.path = loaded->texturePath;
        cache.Load(texture);
        if (texture.adjusted) {
            part.SetComponent<Component::TextureComponent>(std::move(texture));
        } else {
            textured = false;
        }
    }

    SceneGraph::Node& node = edit.EditNode(id);
    const Component::ModelComponentSet set = Component::AddModelComponents(node);
    set.name->name = model.name;
    set.model->path = model.sourcePath;
    set.model->unit = unit;
    set.model->hasTexture = textured;
    node.EditComponent<Voxelization::VoxelGridsComponent>();
    Component::SetMaterialSource(node, textured ? 1 : 0);
    Component::TransformHandler(node).SetTransform(Eigen::Affine3f(model.transform));
    // One ratio per material, all zero but the first: materialCount 3 gives (1, 0, 0), and 0
    // materials leave the vector empty.
    Eigen::VectorXd& ratios = node.EditComponent<Component::MaterialRatiosComponent>().value;
    ratios = Eigen::VectorXd::Zero(Eigen::Index(materialCount));
    if (materialCount > 0) ratios[0] = 1.0;
    return id;
}

// Each child is added through AddModelOrAssemblyNode, which recurses back here for nested
// assemblies, all sharing one cache. The node reference taken in the block below is not used again
// once children are being added.
SceneGraph::NodeId AddAssemblyNode(SceneGraph::MutableSceneGraph& edit, Base::LengthUnitType unit,
                                   SceneGraph::NodeId parent, Geometry::LoadedAssembly& assembly,
                                   std::size_t materialCount, TextureCache* textures) {
    TextureCache own;
    TextureCache& cache = textures ? *textures : own;
    unit = assembly.unit.value_or(unit);
    const SceneGraph::NodeId id = edit.AddNode(SceneGraph::Node(), parent).Id();
    {
        SceneGraph::Node& node = edit.EditNode(id);
        Component::AddAssemblyComponents(node).name->name = assembly.name;
        node.EditComponent<Voxelization::VoxelGridsComponent>();
        Component::TransformHandler(node).SetTransform(Eigen::Affine3f(assembly.transform));
    }
    // The meshes convert their own vertices; the children's places are scaled here, each in the
    // unit of its own numbers (the children of one assembly may come from files of several).
    for (Geometry::LoadedNode& child : assembly.children) {
        // A child's unit is its own loaded unit when it has one, else the assembly's; a null child
        // gives nullopt here and then throws in AddModelOrAssemblyNode.
        const Base::LengthUnitType childUnit =
            std::visit([](const auto& node) { return node ? node->unit : std::nullopt; }, child)
                .value_or(unit);
        // unit, not childUnit, is passed down; the child picks its own unit again through
        // value_or.
        const SceneGraph::NodeId childId =
            AddModelOrAssemblyNode(edit, unit, id, child, materialCount, &cache);
        // Positions already in millimetres are kept. Any other unit scales the translation: a
        // child in centimetres at (1, 2, 0), with a factor of 10, moves to (10, 20, 0).
        if (childUnit == Base::LengthUnitType::MM) continue;
        const float factor =
            Base::LengthUnitConverter::GetConversionFactor(childUnit, Base::LengthUnitType::MM);
        SceneGraph::Node& childNode = edit.EditNode(childId);
        const Eigen::Vector3f position =
            childNode.GetComponent<Component::TransformComponent>()->translation;
        Component::TransformHandler(childNode).SetPosition(factor * position);
    }
    return id;
}

// Index 0 of the variant is a model and index 1 an assembly. An empty pointer in either throws
// runtime_error and adds nothing for that entry, but nodes added earlier into the same edit
// remain.
SceneGraph::NodeId AddModelOrAssemblyNode(SceneGraph::MutableSceneGraph& edit,
                                          Base::LengthUnitType unit, SceneGraph::NodeId parent,
                                          Geometry::LoadedNode& entry, std::size_t materialCount,
                                          TextureCache* textures) {
    if (auto* model = std::get_if<0>(&entry)) {
        if (!*model) throw std::runtime_error("The loader handed over no model.");
        return AddModelNode(edit, unit, parent, **model, materialCount, textures);
    }
    auto& assembly = std::get<1>(entry);
    if (!assembly) throw std::runtime_error("The loader handed over no assembly.");
    return AddAssemblyNode(edit, unit, parent, *assembly, materialCount, textures);
}

// Reading the tray, placing and committing all happen under the lock. A second object placed
// concurrently therefore sees the first one in master.Read() only after its commit.
void PlaceOnTray(SceneGraph::Node& node, SceneGraph::MutableSceneGraph& edit,
                 SceneGraph::MasterSceneGraph& master,
                 const std::function<Printer::Tray()>& activeTray) {
    std::lock_guard<std::mutex> lock(placementMutex);
    const Printer::Tray tray = activeTray();
    tray.PlaceNew(node, master.Read(), edit);
    master.Commit(edit);
}

// Returns the same mutex PlaceOnTray locks; a thread already holding it must not call PlaceOnTray,
// since locking a std::mutex twice on one thread is undefined behaviour.
std::mutex& PlacementMutex() { return placementMutex; }

}  // namespace Controller
