// The node components of a preview rig. The rig node lists its members by role; camera and
// environment-emitter nodes carry their settings; rig objects and references to design objects
// carry a surface, emissive rig objects an area emitter, references the design object they
// stand for, and OBJ rig objects their file. Only the rig handler changes them.
//
// The rig's id containers are shared between a component and its clones, so committed graph
// versions share them; whoever changes a container first gives its own component a private copy
// (copyIdSetOnWrite). None of these components follows a subtree duplication: rigs are copied
// by the rig handler, which rebuilds the containers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "rendering/Settings.h"
#include "scenegraph/Component.h"

namespace SceneGraph {
class MutableSceneGraph;
class Node;
}  // namespace SceneGraph

namespace Rendering {

using IdSet = std::unordered_set<SceneGraph::NodeId>;
using IdMap = std::unordered_map<SceneGraph::NodeId, SceneGraph::NodeId>;

class PreviewRigComponent : public SceneGraph::ComponentBase<PreviewRigComponent> {
public:
    PreviewRigComponent();
    PreviewRigComponent(const PreviewRigComponent&) = default;  // shares the containers
    PreviewRigComponent& operator=(const PreviewRigComponent&) = delete;

    std::shared_ptr<IdSet> cameras;
    std::shared_ptr<IdSet> envEmitters;
    std::shared_ptr<IdSet> areaEmitters;   // rig objects with an AreaEmitterComponent
    std::shared_ptr<IdMap> designObjects;  // reference node -> design object
    std::shared_ptr<IdSet> rigObjects;     // parametric and OBJ rig objects without emission
    SceneGraph::NodeId currentCamera = 0;  // 0: none
    SceneGraph::NodeId currentEnvEmitter = 0;
};

// Camera records embed an aligned matrix; aligned new serves creation and clones.
class alignas(32) CameraComponent : public SceneGraph::ComponentBase<CameraComponent> {
public:
    CameraComponent(CameraSettings settings = PerspectiveCameraSettings())
        : settings(std::move(settings)) {}
    CameraComponent(const CameraComponent&) = default;
    CameraComponent(CameraComponent&&) = default;
    CameraComponent& operator=(const CameraComponent&) = default;
    CameraComponent& operator=(CameraComponent&&) = default;

    CameraSettings settings;
};

class EnvEmitterComponent : public SceneGraph::ComponentBase<EnvEmitterComponent> {
public:
    EnvEmitterComponent(EnvEmitterSettings settings = ConstantEmitterSettings())
        : settings(std::move(settings)) {}
    EnvEmitterComponent(const EnvEmitterComponent&) = default;
    EnvEmitterComponent(EnvEmitterComponent&&) = default;
    EnvEmitterComponent& operator=(const EnvEmitterComponent&) = default;
    EnvEmitterComponent& operator=(EnvEmitterComponent&&) = default;

    EnvEmitterSettings settings;
};

class BSDFComponent : public SceneGraph::ComponentBase<BSDFComponent> {
public:
    BSDFComponent(BSDFSettings settings = DiffuseBSDFSettings()) : settings(std::move(settings)) {}
    BSDFComponent(const BSDFComponent&) = default;
    BSDFComponent(BSDFComponent&&) = default;
    BSDFComponent& operator=(const BSDFComponent&) = default;
    BSDFComponent& operator=(BSDFComponent&&) = default;

    BSDFSettings settings;
};

class AreaEmitterComponent : public SceneGraph::ComponentBase<AreaEmitterComponent> {
public:
    AreaEmitterComponent() = default;
    AreaEmitterComponent(const AreaEmitterComponent&) = default;
    AreaEmitterComponent(AreaEmitterComponent&&) = default;
    AreaEmitterComponent& operator=(const AreaEmitterComponent&) = default;
    AreaEmitterComponent& operator=(AreaEmitterComponent&&) = default;

    AreaEmitterSettings settings;
};

class ObjectReferenceComponent : public SceneGraph::ComponentBase<ObjectReferenceComponent> {
public:
    ObjectReferenceComponent() = default;
    ObjectReferenceComponent(const ObjectReferenceComponent&) = default;
    ObjectReferenceComponent(ObjectReferenceComponent&&) = default;
    ObjectReferenceComponent& operator=(const ObjectReferenceComponent&) = default;
    ObjectReferenceComponent& operator=(ObjectReferenceComponent&&) = default;

    SceneGraph::NodeId designObjectId = 0;
    bool enabled = true;  // a disabled reference is left out of the render
};

class WavefrontOBJComponent : public SceneGraph::ComponentBase<WavefrontOBJComponent> {
public:
    WavefrontOBJComponent() = default;
    WavefrontOBJComponent(const WavefrontOBJComponent&) = default;
    WavefrontOBJComponent(WavefrontOBJComponent&&) = default;
    WavefrontOBJComponent& operator=(const WavefrontOBJComponent&) = default;
    WavefrontOBJComponent& operator=(WavefrontOBJComponent&&) = default;

    std::filesystem::path path;
};

// Gives the caller a private copy of the set before its first change within one edit: when the
// flag is clear it is set and the pointer is replaced by a copy (same elements, bucket count and
// load factor); when it is set nothing happens.
void copyIdSetOnWrite(bool& copied, std::shared_ptr<IdSet>& set);
void copyIdMapOnWrite(bool& copied, std::shared_ptr<IdMap>& map);

// Duplicates every node of the source set under the new rig node and lists the copies in the
// destination set. With a current id: the copy of that node is written to newCurrent (which is
// left alone when the current id is not in the set).
void duplicateIdSetMembers(SceneGraph::MutableSceneGraph& edit, const SceneGraph::Node& newRig,
                           const IdSet& source, IdSet& destination);
void duplicateIdSetMembers(SceneGraph::MutableSceneGraph& edit, const SceneGraph::Node& newRig,
                           const IdSet& source, IdSet& destination, SceneGraph::NodeId current,
                           SceneGraph::NodeId& newCurrent);

}  // namespace Rendering
