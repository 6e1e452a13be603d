/*
 * Tests how voxel grids are kept or dropped as a scene changes. This covers invalidation climbing
 * from a node, over a subtree and over the whole scene, and the grids decisions made by
 * ModelOrAssemblyTransformHandler. SlicedScene builds a chain of outer assembly, inner assembly
 * and model, each given grids. voxelizedAfter applies one change in a fresh edit, commits it and
 * reports which of the three still count as voxelized. Imported grids are never dropped and end
 * each walk, and the subtree queries look through all levels.
 */
#include <gtest/gtest.h>

#include "components/VoxelGridStatus.h"
#include "components/tests/SceneFixture.h"

using namespace ComponentTest;

namespace {

// root -> outer assembly -> inner assembly -> model (with a mesh part), all voxelized.
struct SlicedScene {
    SceneGraph::MasterSceneGraph master;
    NodeId outer, inner, model;
    SlicedScene() {
        auto edit = master.Edit();
        outer = addAssembly(edit, edit.RootId(), "outer");
        inner = addAssembly(edit, outer, "inner");
        model = addModel(edit, inner, "m", {0, 0, 0}, {1, 1, 1});
        Component::ComputeWorldBoundingBox(edit.EditNode(outer), edit);
        for (NodeId id : {outer, inner, model}) setGrids(edit, id);
        master.Commit(edit);
    }
    // Each call reads the latest committed state, so successive calls on one scene build on each
    // other's results. The result order is outer, inner, model.
    template <class Change>
    std::vector<bool> voxelizedAfter(Change change) {
        auto snapshot = master.Read();
        auto edit = snapshot.Edit();
        change(snapshot, edit);
        master.Commit(edit);
        auto after = master.Read();
        return {Component::IsVoxelized(*after.NodeById(outer)),
                Component::IsVoxelized(*after.NodeById(inner)),
                Component::IsVoxelized(*after.NodeById(model))};
    }
};

using Snapshot = SceneGraph::ImmutableSceneGraph;
using Edit = SceneGraph::MutableSceneGraph;

}  // namespace

// When everything is visible, all three lose their grids. A hidden inner assembly stops the climb
// after the model, so outer and inner keep theirs. A hidden model changes nothing, not even its
// own grids.
TEST(VoxelGridStatus, InvalidationClimbsToVisibleAssembliesOnly) {
    struct Case {
        const char* what;
        // A pointer to a SlicedScene member, so each case can name which node of its own fresh
        // scene to hide.
        NodeId SlicedScene::*hidden;  // null: everything visible
        std::vector<bool> expected;   // outer, inner, model
    };
    const std::vector<Case> cases = {
        {"all visible", nullptr, {false, false, false}},
        {"inner assembly hidden", &SlicedScene::inner, {true, true, false}},
        {"model hidden", &SlicedScene::model, {true, true, true}},
    };
    for (const Case& test : cases) {
        SlicedScene scene;
        if (test.hidden != nullptr) {
            auto edit = scene.master.Edit();
            setVisible(edit, scene.*test.hidden, false);
            scene.master.Commit(edit);
        }
        auto result = scene.voxelizedAfter([&](const Snapshot& snapshot, Edit& edit) {
            Component::InvalidateVoxelGrids(*snapshot.NodeById(scene.model), snapshot, edit);
        });
        EXPECT_EQ(result, test.expected) << test.what;
    }
}

// Translating the model keeps its own grids but drops both ancestors'. Rotating it drops all
// three. A SetTransform that only translates the inner assembly leaves all three voxelized.
TEST(VoxelGridStatus, TranslationKeepsTheObjectsGridsAndRotationDropsThem) {
    {
        SlicedScene scene;
        auto result = scene.voxelizedAfter([&](const Snapshot& snapshot, Edit& edit) {
            Component::ModelOrAssemblyTransformHandler(edit.EditNode(scene.model), snapshot, edit)
                .Translate({1, 0, 0});
        });
        EXPECT_EQ(result, (std::vector<bool>{false, false, true}));
    }
    {
        SlicedScene scene;
        auto result = scene.voxelizedAfter([&](const Snapshot& snapshot, Edit& edit) {
            Component::ModelOrAssemblyTransformHandler(edit.EditNode(scene.model), snapshot, edit)
                .Rotate({0, 0, 90});
        });
        EXPECT_EQ(result, (std::vector<bool>{false, false, false}));
    }
    {
        SlicedScene scene;
        auto result = scene.voxelizedAfter([&](const Snapshot& snapshot, Edit& edit) {
            Component::ModelOrAssemblyTransformHandler(edit.EditNode(scene.inner), snapshot, edit)
                .SetTransform(Eigen::Affine3f(Eigen::Translation3f(5, 0, 0)));
        });
        EXPECT_EQ(result, (std::vector<bool>{true, true, true}));
    }
}

// Both scenes mark the inner assembly imported before any invalidation.
TEST(VoxelGridStatus, ImportedObjectsKeepTheirGridsAndStopTheWalks) {
    SlicedScene scene;
    {
        auto edit = scene.master.Edit();
        setGrids(edit, scene.inner, true);
        scene.master.Commit(edit);
    }
    // The subtree walk does not go below the imported assembly; the model keeps its grids.
    auto subtree = scene.voxelizedAfter([&](const Snapshot& snapshot, Edit& edit) {
        Component::InvalidateSubtreeVoxelGrids(*snapshot.NodeById(scene.outer), snapshot, edit);
    });
    EXPECT_EQ(subtree, (std::vector<bool>{false, true, true}));
    // Climbing from the model stops at the imported assembly.
    SlicedScene fresh;
    {
        auto edit = fresh.master.Edit();
        setGrids(edit, fresh.inner, true);
        fresh.master.Commit(edit);
    }
    auto climbing = fresh.voxelizedAfter([&](const Snapshot& snapshot, Edit& edit) {
        Component::InvalidateVoxelGrids(*snapshot.NodeById(fresh.model), snapshot, edit);
    });
    EXPECT_EQ(climbing, (std::vector<bool>{true, true, false}));
    // This runs on the state left by the climb, in which outer and inner are voxelized and the
    // model is not. Whole-scene invalidation clears outer and still keeps the imported inner.
    auto all = fresh.voxelizedAfter([](const Snapshot& snapshot, Edit& edit) {
        Component::InvalidateAllVoxelGrids(snapshot, edit);
    });
    EXPECT_EQ(all, (std::vector<bool>{false, true, false}));
}

// Before any grids are set both subtree queries are false. Imported grids on the model two levels
// down then make both true from outer. The material source set on the other model does not count
// as imported. The root keeps the default source 0 and has no grids component at all.
TEST(VoxelGridStatus, SubtreeQueriesFindDeepResults) {
    SceneGraph::MasterSceneGraph master;
    auto edit = master.Edit();
    NodeId outer = addAssembly(edit, edit.RootId(), "outer");
    NodeId inner = addAssembly(edit, outer, "inner");
    NodeId model = addModel(edit, inner, "m", {0, 0, 0}, {1, 1, 1});
    NodeId other = addModel(edit, edit.RootId(), "other", {0, 0, 0}, {1, 1, 1});
    master.Commit(edit);
    auto before = master.Read();
    EXPECT_FALSE(Component::SubtreeIsVoxelized(*before.NodeById(outer), before));
    EXPECT_FALSE(Component::SubtreeIsImported(*before.NodeById(outer), before));
    auto importing = master.Edit();
    setGrids(importing, model, true);
    Component::SetMaterialSource(importing.EditNode(other), 1);
    master.Commit(importing);
    auto after = master.Read();
    EXPECT_TRUE(Component::SubtreeIsVoxelized(*after.NodeById(outer), after));
    EXPECT_TRUE(Component::SubtreeIsImported(*after.NodeById(outer), after));
    EXPECT_FALSE(Component::SubtreeIsImported(*after.NodeById(other), after));
    EXPECT_EQ(Component::MaterialSource(*after.NodeById(other)), 1);
    EXPECT_EQ(Component::MaterialSource(*after.NodeById(after.RootId())), 0);
    EXPECT_FALSE(Component::HasVoxelGridsComponent(*after.NodeById(after.RootId())));
}
