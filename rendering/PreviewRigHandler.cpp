/*
 * Implements the rig handler: each operation adds, duplicates or deletes member nodes through the
 * edit and keeps the rig component's id containers in step. Before the first change to a
 * container, the matching init...Modification call replaces it with a private copy and sets a
 * per-handler flag, so later changes in the same handler reuse that copy. Design objects are read
 * only from the snapshot, while every write goes to the edit.
 */
#include "rendering/PreviewRigHandler.h"

#include <memory>
#include <unordered_set>

#include "base/StringUtils.h"
#include "components/NodeQueries.h"
#include "components/ParametricGeometryComponent.h"
#include "scenegraph/InvalidOperationException.h"

namespace Rendering {

// The component pointer is taken once here and used by every operation; the copy flags start clear
// and are never reset, so each container is copied at most once over the handler's life.
PreviewRigHandler::PreviewRigHandler(SceneGraph::Node& rigNode,
                                     const SceneGraph::ImmutableSceneGraph& snapshot,
                                     SceneGraph::MutableSceneGraph& edit)
    : rigNode(rigNode),
      rig(&rigNode.EditComponent<PreviewRigComponent>()),
      snapshot(snapshot),
      edit(edit) {}

SceneGraph::Node& PreviewRigHandler::CreatePreviewRig(SceneGraph::MutableSceneGraph& edit,
                                                      std::string name) {
    SceneGraph::Node& node = edit.AddNode(SceneGraph::Node());
    // A default rig component has fresh, empty containers and both current ids at 0.
    node.EditComponent<PreviewRigComponent>();
    node.EditComponent<Component::NameComponent>().name = std::move(name);
    node.EditComponent<Component::TransformComponent>();
    return node;
}

// The snapshot is not used; everything is read from the source node's components.
SceneGraph::Node& PreviewRigHandler::DuplicatePreviewRig(
    const SceneGraph::Node& source, const SceneGraph::ImmutableSceneGraph& /*snapshot*/,
    SceneGraph::MutableSceneGraph& edit) {
    const auto* sourceRig = source.GetComponent<PreviewRigComponent>();
    const auto* sourceName = source.GetComponent<Component::NameComponent>();
    if (sourceRig == nullptr || sourceName == nullptr) {
        throw SceneGraph::InvalidOperationException(Base::Format(
            "Attempting to duplicate node %u, which is not a preview rig", source.Id()));
    }
    // The copy exists before its members so that they can be duplicated under its id.
    SceneGraph::Node& copy = CreatePreviewRig(edit, sourceName->name);
    // The new rig's containers are fresh and its own: no private copies needed.
    auto& rig = copy.EditComponent<PreviewRigComponent>();
    // When the source's current camera is 0 or not among its cameras, newCurrent is never written
    // and the copy's stays 0.
    duplicateIdSetMembers(edit, copy, *sourceRig->cameras, *rig.cameras, sourceRig->currentCamera,
                          rig.currentCamera);
    duplicateIdSetMembers(edit, copy, *sourceRig->envEmitters, *rig.envEmitters,
                          sourceRig->currentEnvEmitter, rig.currentEnvEmitter);
    duplicateIdSetMembers(edit, copy, *sourceRig->areaEmitters, *rig.areaEmitters);
    duplicateIdSetMembers(edit, copy, *sourceRig->rigObjects, *rig.rigObjects);
    // Only the reference nodes are duplicated; the map values keep the source's design object ids,
    // so both rigs reference the same models.
    for (const auto& [reference, designObject] : *sourceRig->designObjects) {
        rig.designObjects->emplace(edit.DuplicateNode(reference, copy.Id()).Id(), designObject);
    }
    return copy;
}

// Every Add operation creates its node here, so each member is a child of the rig node.
SceneGraph::Node& PreviewRigHandler::addMember() {
    return edit.AddNode(SceneGraph::Node(), rigNode.Id());
}

std::pair<SceneGraph::Node&, PerspectiveCameraConfig> PreviewRigHandler::AddPerspectiveCamera(
    bool makeCurrent) {
    SceneGraph::Node& node = addMember();
    // SetComponent puts exactly these settings on the node, so the std::get below cannot meet
    // another alternative.
    auto& camera = node.SetComponent(CameraComponent(PerspectiveCameraSettings()));
    auto& name = node.EditComponent<Component::NameComponent>();
    // The copy must happen before the insert; otherwise the insert would reach the set still
    // shared with committed graph versions.
    initCamerasModification();
    rig->cameras->insert(node.Id());
    if (makeCurrent) {
        rig->currentCamera = node.Id();
    }
    return {node,
            PerspectiveCameraConfig{std::get<PerspectiveCameraSettings>(camera.settings), name}};
}

std::pair<SceneGraph::Node&, ConstantEmitterConfig> PreviewRigHandler::AddConstantEmitter(
    bool makeCurrent) {
    SceneGraph::Node& node = addMember();
    auto& emitter = node.SetComponent(EnvEmitterComponent(ConstantEmitterSettings()));
    auto& name = node.EditComponent<Component::NameComponent>();
    initEnvEmittersModification();
    rig->envEmitters->insert(node.Id());
    if (makeCurrent) {
        rig->currentEnvEmitter = node.Id();
    }
    return {node, ConstantEmitterConfig{std::get<ConstantEmitterSettings>(emitter.settings), name}};
}

std::pair<SceneGraph::Node&, EnvMapEmitterConfig> PreviewRigHandler::AddEnvMapEmitter(
    bool makeCurrent) {
    SceneGraph::Node& node = addMember();
    auto& emitter = node.SetComponent(EnvEmitterComponent(EnvMapEmitterSettings()));
    // Of the emitters, only the environment map's config exposes a transform.
    auto& transform = node.EditComponent<Component::TransformComponent>();
    auto& name = node.EditComponent<Component::NameComponent>();
    initEnvEmittersModification();
    rig->envEmitters->insert(node.Id());
    if (makeCurrent) {
        rig->currentEnvEmitter = node.Id();
    }
    return {node, EnvMapEmitterConfig{std::get<EnvMapEmitterSettings>(emitter.settings), name,
                                      transform}};
}

std::pair<SceneGraph::Node&, ObjectReferenceConfig> PreviewRigHandler::AddObjectReference(
    SceneGraph::NodeId designObjectId) {
    // The design object is looked up in the snapshot, so a model added earlier in this same edit
    // is not found and throws.
    const SceneGraph::Node* designObject = snapshot.NodeById(designObjectId);
    if (designObject == nullptr) {
        throw SceneGraph::InvalidOperationException(
            Base::Format("Attempting to reference non-existing node %u", designObjectId));
    }
    const auto* pose = designObject->GetComponent<Component::TransformComponent>();
    if (pose == nullptr) {
        throw SceneGraph::InvalidOperationException(Base::Format(
            "Attempting to reference node %u, which has no transform", designObjectId));
    }

    SceneGraph::Node& node = addMember();
    auto& transform = node.EditComponent<Component::TransformComponent>();
    auto& name = node.EditComponent<Component::NameComponent>();
    auto& reference = node.EditComponent<ObjectReferenceComponent>();
    reference.designObjectId = designObjectId;
    // References start with a dielectric surface, which SetSurfaceRoughnessOfDesignObjects depends
    // on.
    auto& bsdf = node.SetComponent(BSDFComponent(DielectricBSDFSettings()));

    // The model's scale stays out: the preview merge applies it on top of this placement.
    transform.translation = pose->translation;
    transform.rotation = pose->rotation;
    // The matrix is rebuilt as translation, then rotation, then the reference node's own scale, so
    // it agrees with the fields just copied.
    transform.matrix = Eigen::Translation3f(transform.translation) *
                       Eigen::Affine3f(transform.rotation.toRotationMatrix()) *
                       Eigen::Scaling(transform.scale);

    // Keyed by the new reference node and valued by the design object; several references to one
    // model can arise here, and PopulateWithDesignObjects reduces them to one.
    initDesignObjectsModification();
    rig->designObjects->emplace(node.Id(), designObjectId);
    return {node, ObjectReferenceConfig{reference, name, transform,
                                        std::get<DielectricBSDFSettings>(bsdf.settings)}};
}

std::pair<SceneGraph::Node&, RigObject> PreviewRigHandler::AddParametricObject(
    Geometry::ParametricType type) {
    // The geometry is created before any node, so a throw from Create leaves the edit unchanged.
    std::shared_ptr<Geometry::ParametricGeometry> geometry =
        Geometry::ParametricGeometry::Create(type);
    SceneGraph::Node& node = addMember();
    auto& transform = node.EditComponent<Component::TransformComponent>();
    auto& name = node.EditComponent<Component::NameComponent>();
    node.EditComponent<Component::ParametricGeometryComponent>().geometry = std::move(geometry);
    auto& bsdf = node.SetComponent(BSDFComponent(DiffuseBSDFSettings()));
    // New parametric and OBJ objects are non-emissive, so they go into the rig-object set until
    // AddEmission moves them.
    initRigObjectsModification();
    rig->rigObjects->insert(node.Id());
    return {node, RigObject{name, transform, bsdf}};
}

std::pair<SceneGraph::Node&, RigObject> PreviewRigHandler::AddWavefrontOBJObject(
    const std::filesystem::path& path) {
    SceneGraph::Node& node = addMember();
    auto& transform = node.EditComponent<Component::TransformComponent>();
    auto& name = node.EditComponent<Component::NameComponent>();
    node.EditComponent<WavefrontOBJComponent>().path = path;
    auto& bsdf = node.SetComponent(BSDFComponent(DiffuseBSDFSettings()));
    initRigObjectsModification();
    rig->rigObjects->insert(node.Id());
    return {node, RigObject{name, transform, bsdf}};
}

AreaEmitterComponent& PreviewRigHandler::AddEmission(SceneGraph::NodeId id) {
    // The id is not checked against the rig's members. Both sets are copied even when the erase
    // finds nothing, as for a node never listed as a rig object, which then only gains the emitter
    // listing.
    auto& emitter = edit.EditNode(id).EditComponent<AreaEmitterComponent>();
    initRigObjectsModification();
    initAreaEmittersModification();
    rig->rigObjects->erase(id);
    rig->areaEmitters->insert(id);
    return emitter;
}

SceneGraph::NodeId PreviewRigHandler::CurrentCamera() const { return rig->currentCamera; }

SceneGraph::NodeId PreviewRigHandler::CurrentEnvEmitter() const { return rig->currentEnvEmitter; }

void PreviewRigHandler::SetCurrentCamera(SceneGraph::NodeId id) { rig->currentCamera = id; }

void PreviewRigHandler::SetCurrentEnvEmitter(SceneGraph::NodeId id) { rig->currentEnvEmitter = id; }

// The set is copied even when the id is not listed. A node is deleted only when the id was listed,
// so an unlisted id deletes no node.
void PreviewRigHandler::DeleteCamera(SceneGraph::NodeId id) {
    initCamerasModification();
    if (rig->cameras->erase(id) != 0) {
        edit.DeleteNode(id);
    }
    if (rig->currentCamera == id) {
        rig->currentCamera = 0;
    }
}

// Same steps as DeleteCamera, applied to the environment-emitter set.
void PreviewRigHandler::DeleteEnvEmitter(SceneGraph::NodeId id) {
    initEnvEmittersModification();
    if (rig->envEmitters->erase(id) != 0) {
        edit.DeleteNode(id);
    }
    if (rig->currentEnvEmitter == id) {
        rig->currentEnvEmitter = 0;
    }
}

SceneGraph::NodeId PreviewRigHandler::DuplicateEnvEmitter(SceneGraph::NodeId id, bool makeCurrent) {
    // The source id is not checked against the listed emitters; whatever node it names is copied
    // under the rig and listed as an emitter.
    const SceneGraph::NodeId copy = edit.DuplicateNode(id, rigNode.Id()).Id();
    initEnvEmittersModification();
    rig->envEmitters->insert(copy);
    if (makeCurrent) {
        rig->currentEnvEmitter = copy;
    }
    return copy;
}

void PreviewRigHandler::DeleteDesignObjects() {
    initDesignObjectsModification();
    // Only graph nodes are deleted inside the loop, so iterating the map stays valid; the map is
    // cleared afterwards in one step.
    for (const auto& entry : *rig->designObjects) {
        edit.DeleteNode(entry.first);
    }
    rig->designObjects->clear();
}

void PreviewRigHandler::PopulateWithDesignObjects(bool visibleOnly, bool inTrayOnly) {
    initDesignObjectsModification();
    std::unordered_set<SceneGraph::NodeId> candidates;
    // Only direct children of the root are considered. Without a root in the snapshot the
    // candidate set stays empty, and the loop below deletes every reference.
    if (const SceneGraph::Node* root = snapshot.NodeById(snapshot.RootId())) {
        for (SceneGraph::NodeId childId : root->Children()) {
            const SceneGraph::Node* child = snapshot.NodeById(childId);
            if (child == nullptr || !Component::IsModel(*child)) {
                continue;
            }
            if (visibleOnly && !Component::IsVisible(*child)) {
                continue;
            }
            if (inTrayOnly && !Component::IsInTrayBounds(*child)) {
                continue;
            }
            candidates.insert(childId);
        }
    }
    IdMap& references = *rig->designObjects;
    for (auto entry = references.begin(); entry != references.end();) {
        // The first reference met keeps a qualifying model; any other one goes.
        if (candidates.erase(entry->second) != 0) {
            ++entry;
            continue;
        }
        edit.DeleteNode(entry->first);
        // erase returns the next iterator, keeping the loop valid after a removal.
        entry = references.erase(entry);
    }
    // What remains are qualifying models with no reference. A model without a transform makes
    // AddObjectReference throw here, after the deletions above are already in the edit.
    for (SceneGraph::NodeId designObject : candidates) {
        AddObjectReference(designObject);
    }
}

void PreviewRigHandler::PruneUnavailableDesignObjects() {
    initDesignObjectsModification();
    IdMap& references = *rig->designObjects;
    for (auto entry = references.begin(); entry != references.end();) {
        // Presence in the snapshot is the only test; a model that no longer qualifies for
        // PopulateWithDesignObjects keeps its reference.
        if (snapshot.NodeById(entry->second) != nullptr) {
            ++entry;
            continue;
        }
        edit.DeleteNode(entry->first);
        entry = references.erase(entry);
    }
}

void PreviewRigHandler::SetSurfaceRoughnessOfDesignObjects(float roughness) {
    // The map is only read, so it is not copied; each reference node is changed through the edit.
    for (const auto& entry : *rig->designObjects) {
        auto& bsdf = edit.EditNode(entry.first).EditComponent<BSDFComponent>();
        std::get<DielectricBSDFSettings>(bsdf.settings).roughness = roughness;
    }
}

// Each of these pairs one container with its flag, passing the member pointer by reference so that
// the rig component itself is repointed to the copy.
void PreviewRigHandler::initCamerasModification() { copyIdSetOnWrite(camerasCopied, rig->cameras); }

void PreviewRigHandler::initEnvEmittersModification() {
    copyIdSetOnWrite(envEmittersCopied, rig->envEmitters);
}

void PreviewRigHandler::initAreaEmittersModification() {
    copyIdSetOnWrite(areaEmittersCopied, rig->areaEmitters);
}

void PreviewRigHandler::initDesignObjectsModification() {
    copyIdMapOnWrite(designObjectsCopied, rig->designObjects);
}

void PreviewRigHandler::initRigObjectsModification() {
    copyIdSetOnWrite(rigObjectsCopied, rig->rigObjects);
}

}  // namespace Rendering
