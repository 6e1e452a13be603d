/*
 * Exercises the preview-rig handler through the RigTest scene helpers. The tests cover creating a
 * rig, copy-on-write of its id sets, snapshot isolation across commits, the rules for the current
 * camera and emitter, populating, pruning and placing design-object references, and duplicating
 * whole rigs. Each test builds a fresh master graph and edits the rig inside editRig callbacks
 * that hand out a handler. It then reads a committed snapshot and checks the rig component's sets,
 * its reference map and the rig node's children. Several tests check that listed members and the
 * rig's children agree one to one.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "rendering/PreviewRigHandler.h"
#include "rendering/tests/RigScene.h"
#include "scenegraph/InvalidOperationException.h"

namespace {

using namespace RigTest;
using Rendering::BSDFComponent;
using Rendering::CameraComponent;
using Rendering::DielectricBSDFSettings;
using Rendering::EnvEmitterComponent;
using Rendering::IdSet;
using Rendering::ObjectReferenceComponent;
using Rendering::PerspectiveCameraSettings;
using Rendering::PreviewRigComponent;
using Rendering::PreviewRigHandler;
using SceneGraph::ImmutableSceneGraph;
using SceneGraph::MasterSceneGraph;

// std::get throws bad_variant_access, failing the test, if the surface is not dielectric or its
// roughness is a texture.
float roughnessOf(const ImmutableSceneGraph& snapshot, NodeId reference) {
    const auto* bsdf = snapshot.NodeById(reference)->GetComponent<BSDFComponent>();
    return std::get<float>(std::get<DielectricBSDFSettings>(bsdf->settings).roughness);
}

// The design objects the rig references, one entry per reference.
std::multiset<NodeId> referencedModels(const ImmutableSceneGraph& snapshot, NodeId rigId) {
    std::multiset<NodeId> result;
    // Also checks that each reference's own link names the model the rig's map records for it.
    for (const auto& [reference, model] : *rigOf(snapshot, rigId).designObjects) {
        const auto* link = snapshot.NodeById(reference)->GetComponent<ObjectReferenceComponent>();
        EXPECT_EQ(link->designObjectId, model);
        result.insert(model);
    }
    return result;
}

// A new rig is appended as the root's last child, named and untransformed, with empty member sets
// and no current camera or emitter (0).
TEST(PreviewRigHandler, NewRig) {
    MasterSceneGraph master;
    const NodeId rigId = createRig(master, "Studio");
    const ImmutableSceneGraph snapshot = master.Read();
    const Node* rig = snapshot.NodeById(rigId);
    EXPECT_EQ(snapshot.NodeById(snapshot.RootId())->Children().back(), rigId);
    EXPECT_EQ(Component::Name(*rig), "Studio");
    EXPECT_TRUE(rig->GetComponent<Component::TransformComponent>()->matrix.matrix().isIdentity());
    const PreviewRigComponent& component = rigOf(snapshot, rigId);
    for (const auto* set : {component.cameras.get(), component.envEmitters.get(),
                            component.areaEmitters.get(), component.rigObjects.get()}) {
        EXPECT_TRUE(set->empty());
    }
    EXPECT_TRUE(component.designObjects->empty());
    EXPECT_EQ(component.currentCamera, 0u);
    EXPECT_EQ(component.currentEnvEmitter, 0u);
}

// Clone shares the set pointers. copyIdSetOnWrite replaces the shared set with a private copy once
// and sets the flag; a second call with the flag set keeps that copy, and edits to it leave the
// source's {7} alone.
TEST(PreviewRigHandler, CopyIdSetOnWriteCopiesOncePerFlag) {
    PreviewRigComponent source;
    source.cameras->insert(7);
    auto clone = source.Clone();
    ASSERT_EQ(clone->cameras, source.cameras);  // clones share their containers

    bool copied = false;
    Rendering::copyIdSetOnWrite(copied, clone->cameras);
    EXPECT_TRUE(copied);
    EXPECT_NE(clone->cameras, source.cameras);
    const IdSet* firstCopy = clone->cameras.get();
    Rendering::copyIdSetOnWrite(copied, clone->cameras);
    EXPECT_EQ(clone->cameras.get(), firstCopy);

    clone->cameras->insert(8);
    EXPECT_EQ(*source.cameras, IdSet{7});
    EXPECT_EQ(*clone->cameras, (IdSet{7, 8}));
}

// A snapshot taken before an edit of the rig keeps its members, current ids and their components
// after the edit is committed.
TEST(PreviewRigHandler, CommittedSnapshotKeepsItsRig) {
    MasterSceneGraph master;
    NodeId model = 0;
    {
        MutableSceneGraph edit = master.Edit();
        model = addModel(edit, "Model");
        master.Commit(edit);
    }
    const NodeId rigId = createRig(master, "Rig");
    NodeId camera = 0, emitter = 0, reference = 0, object = 0;
    // Before: one current camera, one current constant emitter, one reference to the model and one
    // parametric cube among the rig objects.
    editRig(master, rigId, [&](PreviewRigHandler& handler, auto&, auto&) {
        camera = handler.AddPerspectiveCamera(true).first.Id();
        emitter = handler.AddConstantEmitter(true).first.Id();
        reference = handler.AddObjectReference(model).first.Id();
        object = handler.AddParametricObject(Geometry::ParametricType::Cube).first.Id();
    });
    // Snapshot taken after the first commit; the second edit must not reach it.
    const ImmutableSceneGraph before = master.Read();

    NodeId secondCamera = 0;
    // After: a second current camera, the emitter swapped for an environment map, the cube turned
    // into an area emitter, roughness 0.4 on the references, and a second reference to the same
    // model.
    editRig(master, rigId, [&](PreviewRigHandler& handler, auto&, auto&) {
        secondCamera = handler.AddPerspectiveCamera(true).first.Id();
        handler.DeleteEnvEmitter(emitter);
        handler.AddEnvMapEmitter(true);
        handler.AddEmission(object);
        handler.SetSurfaceRoughnessOfDesignObjects(0.4f);
        handler.AddObjectReference(model);
    });
    const ImmutableSceneGraph after = master.Read();

    // The old snapshot still shows every original member, the deleted emitter's node, roughness 0
    // and no emission on the cube.
    const PreviewRigComponent& old = rigOf(before, rigId);
    EXPECT_EQ(*old.cameras, IdSet{camera});
    EXPECT_EQ(*old.envEmitters, IdSet{emitter});
    EXPECT_EQ(*old.rigObjects, IdSet{object});
    EXPECT_TRUE(old.areaEmitters->empty());
    EXPECT_EQ(old.designObjects->size(), 1u);
    EXPECT_EQ(old.currentCamera, camera);
    EXPECT_EQ(old.currentEnvEmitter, emitter);
    EXPECT_NE(before.NodeById(emitter), nullptr);
    EXPECT_EQ(roughnessOf(before, reference), 0.0f);
    EXPECT_EQ(before.NodeById(object)->GetComponent<Rendering::AreaEmitterComponent>(), nullptr);

    const PreviewRigComponent& now = rigOf(after, rigId);
    EXPECT_EQ(*now.cameras, (IdSet{camera, secondCamera}));
    // The new environment map is the only emitter; the deleted one's id is gone from the set and,
    // below, from the graph.
    EXPECT_EQ(now.envEmitters->size(), 1u);
    EXPECT_EQ(now.envEmitters->count(emitter), 0u);
    // AddEmission moves the cube from the rig objects to the area emitters.
    EXPECT_EQ(*now.areaEmitters, IdSet{object});
    EXPECT_TRUE(now.rigObjects->empty());
    // Two references to one model make two map entries.
    EXPECT_EQ(now.designObjects->size(), 2u);
    // The camera added with the flag became current.
    EXPECT_EQ(now.currentCamera, secondCamera);
    EXPECT_EQ(after.NodeById(emitter), nullptr);
    EXPECT_EQ(roughnessOf(after, reference), 0.4f);
}

TEST(PreviewRigHandler, CurrentCameraAndEmitterRules) {
    // Ids recorded by the action, read by the expectation functions after it has run.
    struct Ids {
        NodeId first = 0, second = 0, copy = 0;
    };
    struct Case {
        const char* name;
        std::function<void(PreviewRigHandler&, Ids&)> action;
        // Expected current camera and emitter as one of the ids (0: none).
        std::function<NodeId(const Ids&)> currentCamera;
        std::function<NodeId(const Ids&)> currentEmitter;
        size_t cameras;
        size_t emitters;
    };
    // Expectation selectors: each picks one recorded id, or 0 for none.
    const auto none = [](const Ids&) { return NodeId(0); };
    const auto first = [](const Ids& ids) { return ids.first; };
    const auto second = [](const Ids& ids) { return ids.second; };
    const auto copy = [](const Ids& ids) { return ids.copy; };
    const std::vector<Case> cases = {
        {"a camera added without the flag is not current",
         [](PreviewRigHandler& h, Ids& ids) {
             ids.first = h.AddPerspectiveCamera(false).first.Id();
         },
         none, none, 1, 0},
        {"deleting the current camera leaves none current",
         [](PreviewRigHandler& h, Ids& ids) {
             ids.first = h.AddPerspectiveCamera(false).first.Id();
             ids.second = h.AddPerspectiveCamera(true).first.Id();
             // Deleting the current camera does not promote the remaining one.
             h.DeleteCamera(ids.second);
         },
         none, none, 1, 0},
        {"deleting another camera keeps the current one",
         [](PreviewRigHandler& h, Ids& ids) {
             ids.first = h.AddPerspectiveCamera(true).first.Id();
             ids.second = h.AddPerspectiveCamera(false).first.Id();
             h.DeleteCamera(ids.second);
         },
         first, none, 1, 0},
        {"deleting an unlisted current id clears it and deletes nothing",
         [](PreviewRigHandler& h, Ids& ids) {
             ids.first = h.AddPerspectiveCamera(true).first.Id();
             ids.second = h.AddConstantEmitter(false).first.Id();
             h.SetCurrentCamera(ids.second);  // any id is accepted
             // DeleteCamera with an id the camera set does not hold only clears the current
             // camera. The emitter node and the camera both remain, hence counts 1 and 1.
             h.DeleteCamera(ids.second);
         },
         none, none, 1, 1},
        {"deleting the current emitter leaves none current",
         [](PreviewRigHandler& h, Ids& ids) {
             ids.first = h.AddConstantEmitter(true).first.Id();
             ids.second = h.AddEnvMapEmitter(false).first.Id();
             // Deleting the current emitter clears it even though another emitter remains.
             h.DeleteEnvEmitter(ids.first);
         },
         none, none, 0, 1},
        {"duplicating an emitter without the flag",
         [](PreviewRigHandler& h, Ids& ids) {
             ids.first = h.AddConstantEmitter(true).first.Id();
             // Without the flag the copy is added but the source stays current; with it, as in the
             // next case, the copy becomes current.
             ids.copy = h.DuplicateEnvEmitter(ids.first, false);
         },
         none, first, 0, 2},
        {"duplicating an emitter with the flag",
         [](PreviewRigHandler& h, Ids& ids) {
             ids.first = h.AddEnvMapEmitter(false).first.Id();
             ids.copy = h.DuplicateEnvEmitter(ids.first, true);
         },
         none, copy, 0, 2},
        {"setters take any id",
         [](PreviewRigHandler& h, Ids& ids) {
             ids.first = h.AddPerspectiveCamera(true).first.Id();
             // An arbitrary id: SetCurrentEnvEmitter stores it as is, and SetCurrentCamera(0)
             // clears the camera.
             ids.second = 987654;
             h.SetCurrentCamera(0);
             h.SetCurrentEnvEmitter(ids.second);
         },
         none, second, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from its own graph and rig, so ids never carry over.
        MasterSceneGraph master;
        const NodeId rigId = createRig(master, "Rig");
        Ids ids;
        editRig(master, rigId, [&](PreviewRigHandler& handler, auto&, auto&) {
            c.action(handler, ids);
            // The handler's view inside the edit must match the committed component read
            // afterwards.
            EXPECT_EQ(handler.CurrentCamera(), c.currentCamera(ids));
            EXPECT_EQ(handler.CurrentEnvEmitter(), c.currentEmitter(ids));
        });
        const ImmutableSceneGraph snapshot = master.Read();
        const PreviewRigComponent& rig = rigOf(snapshot, rigId);
        EXPECT_EQ(rig.currentCamera, c.currentCamera(ids));
        EXPECT_EQ(rig.currentEnvEmitter, c.currentEmitter(ids));
        EXPECT_EQ(rig.cameras->size(), c.cameras);
        EXPECT_EQ(rig.envEmitters->size(), c.emitters);
        // Every listed member is a child of the rig, and the rig has no other children.
        const auto& children = snapshot.NodeById(rigId)->Children();
        EXPECT_EQ(children.size(), c.cameras + c.emitters);
        for (NodeId child : children) {
            EXPECT_EQ(rig.cameras->count(child) + rig.envEmitters->count(child), 1u);
        }
        if (ids.copy != 0) {
            // The copy shares the source's emitter settings until either is edited.
            EXPECT_EQ(snapshot.NodeById(ids.copy)->GetComponent<EnvEmitterComponent>(),
                      snapshot.NodeById(ids.first)->GetComponent<EnvEmitterComponent>());
        }
    }
}

// Five nodes: a visible model in the tray, a hidden one, one outside the tray, an assembly and a
// model nested in it. The expected sets below never contain the assembly or the nested model.
struct DesignScene {
    DesignScene() {
        MutableSceneGraph edit = master.Edit();
        shown = addModel(edit, "Shown");
        hidden = addModel(edit, "Hidden", with([](ModelOptions& o) { o.visible = false; }));
        outside = addModel(edit, "Outside", with([](ModelOptions& o) { o.inTray = false; }));
        assembly = addAssembly(edit, "Assembly");
        nested = addModel(edit, assembly, "Nested");
        master.Commit(edit);
        rigId = createRig(master, "Rig");
    }

    MasterSceneGraph master;
    NodeId shown = 0, hidden = 0, outside = 0, assembly = 0, nested = 0, rigId = 0;
};

TEST(PreviewRigHandler, PopulateWithDesignObjects) {
    DesignScene scene;
    struct Case {
        bool visibleOnly;
        bool inTrayOnly;
        std::multiset<NodeId> expected;
    };
    // Runs in order on one rig. The last case repeats the first after the widest one, so
    // populating must also drop references that no longer match and delete their nodes.
    const std::vector<Case> cases = {
        {true, true, {scene.shown}},
        {false, true, {scene.shown, scene.hidden}},
        {true, false, {scene.shown, scene.outside}},
        {false, false, {scene.shown, scene.hidden, scene.outside}},
        {true, true, {scene.shown}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "visible only " << c.visibleOnly << ", in tray only " << c.inTrayOnly);
        editRig(scene.master, scene.rigId, [&](PreviewRigHandler& handler, auto&, auto&) {
            handler.PopulateWithDesignObjects(c.visibleOnly, c.inTrayOnly);
        });
        const ImmutableSceneGraph snapshot = scene.master.Read();
        EXPECT_EQ(referencedModels(snapshot, scene.rigId), c.expected);
        // A child count equal to the expected references shows that no stale reference nodes
        // remain.
        EXPECT_EQ(snapshot.NodeById(scene.rigId)->Children().size(), c.expected.size());
    }
}

// Populating again with the same filters keeps the very same reference ids and the roughness set
// on them, and adds no child.
TEST(PreviewRigHandler, PopulateIsIdempotentAndKeepsSettings) {
    DesignScene scene;
    editRig(scene.master, scene.rigId, [&](PreviewRigHandler& handler, auto&, auto&) {
        handler.PopulateWithDesignObjects(true, true);
        handler.SetSurfaceRoughnessOfDesignObjects(0.25f);
    });
    const ImmutableSceneGraph first = scene.master.Read();
    const Rendering::IdMap references = *rigOf(first, scene.rigId).designObjects;
    ASSERT_EQ(references.size(), 1u);

    editRig(scene.master, scene.rigId, [&](PreviewRigHandler& handler, auto&, auto&) {
        handler.PopulateWithDesignObjects(true, true);
    });
    const ImmutableSceneGraph second = scene.master.Read();
    EXPECT_EQ(*rigOf(second, scene.rigId).designObjects, references);
    EXPECT_EQ(roughnessOf(second, references.begin()->first), 0.25f);
    EXPECT_EQ(second.NodeById(scene.rigId)->Children().size(), 1u);
}

// Duplicate references to a shown model collapse to one of them, and either may survive. Both
// references to the hidden model are removed.
TEST(PreviewRigHandler, PopulateKeepsOneOfTwoReferencesToAModel) {
    DesignScene scene;
    NodeId firstShown = 0, secondShown = 0;
    editRig(scene.master, scene.rigId, [&](PreviewRigHandler& handler, auto&, auto&) {
        firstShown = handler.AddObjectReference(scene.shown).first.Id();
        secondShown = handler.AddObjectReference(scene.shown).first.Id();
        handler.AddObjectReference(scene.hidden);
        handler.AddObjectReference(scene.hidden);
    });
    editRig(scene.master, scene.rigId, [&](PreviewRigHandler& handler, auto&, auto&) {
        handler.PopulateWithDesignObjects(true, true);
    });
    const ImmutableSceneGraph snapshot = scene.master.Read();
    EXPECT_EQ(referencedModels(snapshot, scene.rigId), std::multiset<NodeId>{scene.shown});
    const auto& children = snapshot.NodeById(scene.rigId)->Children();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_TRUE(children[0] == firstShown || children[0] == secondShown);
}

// Populating with no filters references all three top-level models. After the shown model is
// deleted, pruning removes only its reference and keeps the hidden and out-of-tray ones.
TEST(PreviewRigHandler, PruneRemovesOnlyReferencesToDeletedModels) {
    DesignScene scene;
    editRig(scene.master, scene.rigId, [&](PreviewRigHandler& handler, auto&, auto&) {
        handler.PopulateWithDesignObjects(false, false);
    });
    {
        MutableSceneGraph edit = scene.master.Edit();
        // Deleting the model in a separate commit leaves its reference dangling until the prune
        // runs.
        edit.DeleteNode(scene.shown);
        scene.master.Commit(edit);
    }
    editRig(scene.master, scene.rigId, [&](PreviewRigHandler& handler, auto&, auto&) {
        handler.PruneUnavailableDesignObjects();
    });
    const ImmutableSceneGraph snapshot = scene.master.Read();
    EXPECT_EQ(referencedModels(snapshot, scene.rigId),
              (std::multiset<NodeId>{scene.hidden, scene.outside}));
    EXPECT_EQ(snapshot.NodeById(scene.rigId)->Children().size(), 2u);
}

// A reference takes the model's translation and rotation with unit scale, so its matrix is [R t; 0
// 1], while the model's own linear part is R × diag(2, 3, 4).
TEST(PreviewRigHandler, ReferenceCopiesTranslationAndRotationButNotScale) {
    MasterSceneGraph master;
    const Eigen::Quaternionf rotation(
        Eigen::AngleAxisf(0.7f, Eigen::Vector3f(1, 2, 3).normalized()));
    NodeId model = 0;
    {
        MutableSceneGraph edit = master.Edit();
        model = addModel(
            edit, "Turned", with([&](ModelOptions& o) {
                // The pose is a translation, a rotation and a non-uniform scale (2, 3, 4) that the
                // reference must drop.
                o.pose = {Eigen::Vector3f(10, -4, 2.5f), rotation, Eigen::Vector3f(2, 3, 4)};
            }));
        master.Commit(edit);
    }
    const NodeId rigId = createRig(master, "Rig");
    NodeId reference = 0;
    editRig(master, rigId, [&](PreviewRigHandler& handler, auto&, auto&) {
        // AddObjectReference returns the node and its configuration; a new reference is enabled,
        // smooth (roughness 0) and unnamed.
        auto [node, config] = handler.AddObjectReference(model);
        reference = node.Id();
        EXPECT_EQ(config.reference.designObjectId, model);
        EXPECT_TRUE(config.reference.enabled);
        EXPECT_EQ(std::get<float>(config.surface.roughness), 0.0f);
        EXPECT_EQ(config.name.name, "");
    });
    const ImmutableSceneGraph snapshot = master.Read();
    const auto& transform =
        *snapshot.NodeById(reference)->GetComponent<Component::TransformComponent>();
    EXPECT_EQ(transform.translation, Eigen::Vector3f(10, -4, 2.5f));
    EXPECT_EQ(transform.rotation.coeffs(), rotation.coeffs());
    EXPECT_EQ(transform.scale, Eigen::Vector3f::Ones());
    Eigen::Matrix4f expected = Eigen::Matrix4f::Identity();
    expected.topLeftCorner<3, 3>() = rotation.toRotationMatrix();
    expected.topRightCorner<3, 1>() = Eigen::Vector3f(10, -4, 2.5f);
    // isApprox with 1e-6 absorbs rounding between the quaternion and matrix forms.
    EXPECT_TRUE(transform.matrix.matrix().isApprox(expected, 1e-6f)) << transform.matrix.matrix();
    // The model's own matrix carries its scale, the reference's does not.
    const auto& own = *snapshot.NodeById(model)->GetComponent<Component::TransformComponent>();
    EXPECT_TRUE(own.matrix.linear().isApprox(
        rotation.toRotationMatrix() * Eigen::Scaling(Eigen::Vector3f(2, 3, 4)), 1e-6f));
}

// A bare node with no components and a large arbitrary id are both refused with
// InvalidOperationException, and the rig gains neither a child nor a map entry.
TEST(PreviewRigHandler, ReferenceToAnUnsuitableNodeIsRefused) {
    MasterSceneGraph master;
    NodeId bare = 0;
    {
        MutableSceneGraph edit = master.Edit();
        bare = edit.AddNode(Node()).Id();
        master.Commit(edit);
    }
    const NodeId rigId = createRig(master, "Rig");
    for (NodeId id : {bare, NodeId(4000000000u)}) {
        SCOPED_TRACE(id);
        editRig(master, rigId, [&](PreviewRigHandler& handler, auto&, auto&) {
            EXPECT_THROW(handler.AddObjectReference(id), SceneGraph::InvalidOperationException);
        });
        const ImmutableSceneGraph snapshot = master.Read();
        EXPECT_TRUE(snapshot.NodeById(rigId)->Children().empty());
        EXPECT_TRUE(rigOf(snapshot, rigId).designObjects->empty());
    }
}

TEST(PreviewRigHandler, DuplicateGivesNewMembersAndKeepsDesignObjects) {
    DesignScene scene;
    NodeId currentCamera = 0;
    editRig(scene.master, scene.rigId, [&](PreviewRigHandler& handler, auto&, auto&) {
        // Sets up cameras with fov 30 and 60, the second current; a current constant emitter and
        // an environment map; an OBJ object; a disk turned into an area emitter; and references to
        // all three top-level models.
        handler.AddPerspectiveCamera(false).second.settings.fov = 30;
        auto current = handler.AddPerspectiveCamera(true);
        current.second.settings.fov = 60;
        currentCamera = current.first.Id();
        handler.AddConstantEmitter(true);
        handler.AddEnvMapEmitter(false);
        handler.AddWavefrontOBJObject("table.obj");
        const NodeId lamp = handler.AddParametricObject(Geometry::ParametricType::Disk).first.Id();
        handler.AddEmission(lamp);
        // A second call keeps the component and the lists.
        handler.AddEmission(lamp).settings.radiance = Rendering::Color(5, 5, 5);
        // Populating with no filters references the shown, hidden and outside models.
        handler.PopulateWithDesignObjects(false, false);
    });
    const ImmutableSceneGraph snapshot = scene.master.Read();
    MutableSceneGraph edit = snapshot.Edit();
    // Duplication reads the source from the snapshot and writes the copy into the edit, which is
    // then committed.
    const NodeId copyId =
        PreviewRigHandler::DuplicatePreviewRig(*snapshot.NodeById(scene.rigId), snapshot, edit)
            .Id();
    scene.master.Commit(edit);
    const ImmutableSceneGraph after = scene.master.Read();

    const PreviewRigComponent& source = rigOf(after, scene.rigId);
    const PreviewRigComponent& copy = rigOf(after, copyId);
    // The copy keeps the source's name.
    EXPECT_EQ(Component::Name(*after.NodeById(copyId)), "Rig");
    EXPECT_EQ(source.areaEmitters->size(), 1u);
    EXPECT_EQ(source.rigObjects->size(), 1u);
    const auto& children = after.NodeById(copyId)->Children();
    std::set<NodeId> copyChildren(children.begin(), children.end());
    const auto& sourceChildrenList = after.NodeById(scene.rigId)->Children();
    std::set<NodeId> sourceChildren(sourceChildrenList.begin(), sourceChildrenList.end());
    // Counts listed ids across all sets and the reference map. When this equals the child count,
    // the copy has no unlisted children.
    size_t listed = 0;
    for (const IdSet* set : {copy.cameras.get(), copy.envEmitters.get(), copy.areaEmitters.get(),
                             copy.rigObjects.get()}) {
        for (NodeId id : *set) {
            EXPECT_EQ(copyChildren.count(id), 1u);
            // Every member of the copy is a new node, none shared with the source rig.
            EXPECT_EQ(sourceChildren.count(id), 0u);
            ++listed;
        }
    }
    for (const auto& [reference, model] : *copy.designObjects) {
        EXPECT_EQ(copyChildren.count(reference), 1u);
        EXPECT_EQ(sourceChildren.count(reference), 0u);
        ++listed;
    }
    EXPECT_EQ(listed, copyChildren.size());
    EXPECT_EQ(copy.cameras->size(), 2u);
    EXPECT_EQ(copy.envEmitters->size(), 2u);
    EXPECT_EQ(copy.areaEmitters->size(), 1u);
    EXPECT_EQ(copy.rigObjects->size(), 1u);
    EXPECT_EQ(referencedModels(after, copyId), referencedModels(after, scene.rigId));

    // The current ids follow their copies.
    ASSERT_NE(copy.currentCamera, 0u);
    // The copy's current camera is a new node carrying the source's current fov of 60.
    EXPECT_NE(copy.currentCamera, currentCamera);
    const auto* camera = after.NodeById(copy.currentCamera)->GetComponent<CameraComponent>();
    EXPECT_EQ(std::get<PerspectiveCameraSettings>(camera->settings).fov, 60.0f);
    ASSERT_NE(copy.currentEnvEmitter, 0u);
    // The copy's current emitter shares its settings component with the source's current emitter.
    EXPECT_EQ(after.NodeById(copy.currentEnvEmitter)->GetComponent<EnvEmitterComponent>(),
              after.NodeById(source.currentEnvEmitter)->GetComponent<EnvEmitterComponent>());
}

// Copying a rig whose only camera was added without the flag copies the camera but sets none
// current.
TEST(PreviewRigHandler, DuplicateOfARigWithoutCurrentCamera) {
    MasterSceneGraph master;
    const NodeId rigId = createRig(master, "Plain");
    editRig(master, rigId,
            [&](PreviewRigHandler& handler, auto&, auto&) { handler.AddPerspectiveCamera(false); });
    const ImmutableSceneGraph snapshot = master.Read();
    MutableSceneGraph edit = snapshot.Edit();
    const NodeId copyId =
        PreviewRigHandler::DuplicatePreviewRig(*snapshot.NodeById(rigId), snapshot, edit).Id();
    master.Commit(edit);
    const PreviewRigComponent& copy = rigOf(master.Read(), copyId);
    // The camera set is copied even though none of its cameras is current.
    EXPECT_EQ(copy.cameras->size(), 1u);
    EXPECT_EQ(copy.currentCamera, 0u);
}

// Duplicating a model node throws InvalidOperationException, and committing the edit afterwards
// leaves the root with just the model, so nothing was added.
TEST(PreviewRigHandler, DuplicateOfANodeThatIsNoRigIsRefused) {
    MasterSceneGraph master;
    {
        MutableSceneGraph edit = master.Edit();
        addModel(edit, "Model");
        master.Commit(edit);
    }
    const ImmutableSceneGraph snapshot = master.Read();
    const Node& root = *snapshot.NodeById(snapshot.RootId());
    const Node& model = *snapshot.NodeById(root.Children().front());
    MutableSceneGraph edit = snapshot.Edit();
    EXPECT_THROW(PreviewRigHandler::DuplicatePreviewRig(model, snapshot, edit),
                 SceneGraph::InvalidOperationException);
    master.Commit(edit);
    EXPECT_EQ(master.Read().NodeById(snapshot.RootId())->Children().size(), 1u);
}

}  // namespace
