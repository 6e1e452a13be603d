// Builds and edits preview rigs inside one edit of the scene graph. The caller opens an edit on a
// snapshot, creates a rig (CreatePreviewRig) or takes an existing rig node for editing, constructs
// a handler over that node, calls its operations and commits the edit. The Add operations return
// references into the new node's components, valid until the edit is committed or dropped.
//
// Every member node is a child of the rig node, which is a child of the root. A container of the
// rig component is copied once per handler before its first change, so that a committed snapshot
// never sees a later edit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "components/NameComponent.h"
#include "components/TransformComponent.h"
#include "geometry/ParametricGeometry.h"
#include "rendering/PreviewRigComponents.h"
#include "rendering/Settings.h"
#include "scenegraph/ImmutableSceneGraph.h"
#include "scenegraph/MutableSceneGraph.h"
#include "scenegraph/Node.h"

namespace Rendering {

struct ConstantEmitterConfig {
    ConstantEmitterSettings& settings;
    Component::NameComponent& name;
};

struct EnvMapEmitterConfig {
    EnvMapEmitterSettings& settings;
    Component::NameComponent& name;
    Component::TransformComponent& transform;
};

struct PerspectiveCameraConfig {
    PerspectiveCameraSettings& settings;
    Component::NameComponent& name;
};

struct ObjectReferenceConfig {
    ObjectReferenceComponent& reference;
    Component::NameComponent& name;
    Component::TransformComponent& transform;
    DielectricBSDFSettings& surface;
};

struct RigObject {
    Component::NameComponent& name;
    Component::TransformComponent& transform;
    BSDFComponent& bsdf;
};

class PreviewRigHandler {
public:
    // The rig node must be a node of the edit; it gets a rig component when it has none.
    PreviewRigHandler(SceneGraph::Node& rigNode, const SceneGraph::ImmutableSceneGraph& snapshot,
                      SceneGraph::MutableSceneGraph& edit);

    // A new, empty rig named `name` as the last child of the root.
    static SceneGraph::Node& CreatePreviewRig(SceneGraph::MutableSceneGraph& edit,
                                              std::string name);
    // A copy of the source rig under the root with the same name: every member node duplicated,
    // the current camera and emitter following their copies, the same design objects referenced.
    // Throws SceneGraph::InvalidOperationException, before changing anything, when the source is
    // not a rig (no rig or name component).
    static SceneGraph::Node& DuplicatePreviewRig(const SceneGraph::Node& source,
                                                 const SceneGraph::ImmutableSceneGraph& snapshot,
                                                 SceneGraph::MutableSceneGraph& edit);

    std::pair<SceneGraph::Node&, PerspectiveCameraConfig> AddPerspectiveCamera(bool makeCurrent);
    std::pair<SceneGraph::Node&, ConstantEmitterConfig> AddConstantEmitter(bool makeCurrent);
    std::pair<SceneGraph::Node&, EnvMapEmitterConfig> AddEnvMapEmitter(bool makeCurrent);
    // A reference placed at the design object's translation and rotation (not its scale, which
    // the preview merge applies). Throws SceneGraph::InvalidOperationException, before changing
    // anything, when the id names no node of the snapshot with a transform.
    std::pair<SceneGraph::Node&, ObjectReferenceConfig> AddObjectReference(
        SceneGraph::NodeId designObjectId);
    std::pair<SceneGraph::Node&, RigObject> AddParametricObject(Geometry::ParametricType type);
    std::pair<SceneGraph::Node&, RigObject> AddWavefrontOBJObject(
        const std::filesystem::path& path);
    // Gives the node an area emitter (keeping one it has) and lists it as emissive.
    AreaEmitterComponent& AddEmission(SceneGraph::NodeId id);

    SceneGraph::NodeId CurrentCamera() const;
    SceneGraph::NodeId CurrentEnvEmitter() const;
    // Store the id as given, listed or not.
    void SetCurrentCamera(SceneGraph::NodeId id);
    void SetCurrentEnvEmitter(SceneGraph::NodeId id);

    // Unlists the id and deletes its node when it was listed; clears the current id when it
    // equals the id. No other camera or emitter becomes current.
    void DeleteCamera(SceneGraph::NodeId id);
    void DeleteEnvEmitter(SceneGraph::NodeId id);
    // Copies the node under the rig and lists the copy; returns the copy's id.
    SceneGraph::NodeId DuplicateEnvEmitter(SceneGraph::NodeId id, bool makeCurrent);

    void DeleteDesignObjects();
    // Brings the references in line with the models among the root's children (visible and in
    // the tray when asked): keeps one reference per qualifying model with its settings, deletes
    // the others and adds references for models without one.
    void PopulateWithDesignObjects(bool visibleOnly, bool inTrayOnly);
    // Deletes the references whose design object is no longer in the snapshot.
    void PruneUnavailableDesignObjects();
    // Every reference's surface must be dielectric (std::bad_variant_access otherwise).
    void SetSurfaceRoughnessOfDesignObjects(float roughness);

private:
    void initCamerasModification();
    void initEnvEmittersModification();
    void initAreaEmittersModification();
    void initDesignObjectsModification();
    void initRigObjectsModification();

    SceneGraph::Node& addMember();

    SceneGraph::Node& rigNode;
    PreviewRigComponent* rig;
    bool camerasCopied = false;
    bool envEmittersCopied = false;
    bool areaEmittersCopied = false;
    bool designObjectsCopied = false;
    bool rigObjectsCopied = false;
    const SceneGraph::ImmutableSceneGraph& snapshot;
    SceneGraph::MutableSceneGraph& edit;
};

}  // namespace Rendering
