/*
 * Tests for the bounding-box helpers. They cover world boxes of models and assemblies through
 * nested transforms, the snap of near-floor models to z = 0, moving a subtree together with its
 * boxes, how the update and recompute calls treat hidden assemblies, and the tray-bounds flag.
 * Each test builds a scene in a master graph edit and commits it. It then reads boxes back from a
 * fresh snapshot, so the asserts see what the commit stored and not only the edit's view.
 */
#include <gtest/gtest.h>

#include <cfloat>

#include "components/BoundingBoxes.h"
#include "components/tests/SceneFixture.h"

using namespace ComponentTest;
using Component::Box;

namespace {

// Builds a Box with the given corners. A bare Box{} is the empty box, with min at FLT_MAX and max
// at -FLT_MAX.
Box makeBox(const Eigen::Vector3f& min, const Eigen::Vector3f& max) {
    Box box;
    box.min = min;
    box.max = max;
    return box;
}

}  // namespace

TEST(BoundingBoxes, ModelBoxesSnapToTheFloorOnlyWithinATolerance) {
    struct Case {
        float lowestZ;
        float expectedMinZ;
    };
    // A lowest z of -0.00005 is pulled up to 0, -0.0002 is left alone, and 0.5 is never lowered.
    // So the snap only lifts boxes slightly below the floor, and its tolerance lies between
    // 0.00005 and 0.0002.
    for (const Case& test : {Case{-0.00005f, 0.0f}, Case{-0.0002f, -0.0002f}, Case{0.5f, 0.5f}}) {
        SceneGraph::MasterSceneGraph master;
        auto edit = master.Edit();
        NodeId model = addModel(edit, edit.RootId(), "m", {1, 2, test.lowestZ}, {3, 4, 5});
        Box box = Component::ComputeWorldBoundingBox(edit.EditNode(model), edit);
        EXPECT_EQ(box.min, Eigen::Vector3f(1, 2, test.expectedMinZ)) << test.lowestZ;
        EXPECT_EQ(box.max, Eigen::Vector3f(3, 4, 5));
        master.Commit(edit);
        // Checked again after the commit, to show the snapped value is what the graph stores and
        // not only the returned copy.
        EXPECT_EQ(boxOf(master.Read(), model).min.z(), test.expectedMinZ);
    }
}

TEST(BoundingBoxes, WorldBoxesFollowNestedTransformsAndSkipHiddenChildren) {
    SceneGraph::MasterSceneGraph master;
    auto edit = master.Edit();
    NodeId assembly = addAssembly(edit, edit.RootId(), "a");
    NodeId turned = addModel(edit, assembly, "turned", {0, 0, 0}, {2, 1, 1});
    NodeId hidden = addModel(edit, assembly, "hidden", {50, 50, 50}, {60, 60, 60});
    Component::TransformHandler(edit.EditNode(assembly)).SetPosition({10, 0, 0});
    Component::TransformHandler(edit.EditNode(turned)).SetRotationEuler({0, 0, 90});
    setVisible(edit, hidden, false);
    // Turning the 2x1x1 box 90 degrees about z maps (x, y) to (-y, x), giving x in [-1, 0] and y
    // in [0, 2]. The assembly's move of 10 on x then gives (9, 0, 0) to (10, 2, 1). The hidden
    // child at 50..60 would otherwise stretch the box.
    Box box = Component::ComputeWorldBoundingBox(edit.EditNode(assembly), edit);
    EXPECT_TRUE(box.min.isApprox(Eigen::Vector3f(9, 0, 0), 1e-5f)) << box.min.transpose();
    EXPECT_TRUE(box.max.isApprox(Eigen::Vector3f(10, 2, 1), 1e-5f)) << box.max.transpose();
    // Other nodes get no box.
    NodeId part = edit.EditNode(turned).Children()[0];
    // Only models and assemblies get a box: the mesh part under a model comes back empty, with
    // min.x at FLT_MAX.
    EXPECT_EQ(Component::ComputeWorldBoundingBox(edit.EditNode(part), edit).min.x(), FLT_MAX);
}

TEST(BoundingBoxes, TranslateChildrenShiftsTheSubtreeAndRebuildsTheParent) {
    SceneGraph::MasterSceneGraph master;
    NodeId assembly, left, right;
    {
        auto edit = master.Edit();
        assembly = addAssembly(edit, edit.RootId(), "a");
        left = addModel(edit, assembly, "left", {0, 0, 0}, {1, 1, 1});
        right = addModel(edit, assembly, "right", {5, 0, 0}, {6, 1, 1});
        // Fills the boxes before the commit, so the translation below starts from stored boxes.
        Component::ComputeWorldBoundingBox(edit.EditNode(assembly), edit);
        master.Commit(edit);
    }
    auto snapshot = master.Read();
    auto edit = snapshot.Edit();
    // Moving left by (10, 0, 0) shifts its box to 10..11 while right stays at 5..6, so the
    // parent's rebuilt box is their union, 5..11 on x.
    Component::TranslateChildren(*snapshot.NodeById(left), snapshot, edit, {10, 0, 0});
    master.Commit(edit);
    auto after = master.Read();
    EXPECT_EQ(boxOf(after, left).min, Eigen::Vector3f(10, 0, 0));
    EXPECT_EQ(boxOf(after, left).max, Eigen::Vector3f(11, 1, 1));
    EXPECT_EQ(boxOf(after, right).min, Eigen::Vector3f(5, 0, 0));
    EXPECT_EQ(boxOf(after, assembly).min, Eigen::Vector3f(5, 0, 0));
    EXPECT_EQ(boxOf(after, assembly).max, Eigen::Vector3f(11, 1, 1));
}

TEST(BoundingBoxes, HiddenAssembliesKeepTheirBoxesAndAncestors) {
    SceneGraph::MasterSceneGraph master;
    NodeId outer, inner, model;
    {
        auto edit = master.Edit();
        outer = addAssembly(edit, edit.RootId(), "outer");
        inner = addAssembly(edit, outer, "inner");
        model = addModel(edit, inner, "m", {0, 0, 0}, {1, 1, 1});
        Component::ComputeWorldBoundingBox(edit.EditNode(outer), edit);
        master.Commit(edit);
    }
    auto snapshot = master.Read();
    {
        auto edit = snapshot.Edit();
        setVisible(edit, inner, false);
        // The model's box is changed by hand so that any recompute would show up in the assembly
        // boxes.
        edit.EditNode(model).EditComponent<Component::BBoxComponent>().box =
            makeBox({7, 7, 7}, {8, 8, 8});
        // With inner hidden, the update keeps inner's old box (max 1, 1, 1) instead of taking the
        // 8, 8, 8 corner, and outer keeps its box too.
        Component::UpdateBoundingBoxes(edit.EditNode(inner), snapshot, edit);
        master.Commit(edit);
    }
    auto after = master.Read();
    EXPECT_EQ(boxOf(after, inner).max, Eigen::Vector3f(1, 1, 1));
    EXPECT_EQ(boxOf(after, outer).max, Eigen::Vector3f(1, 1, 1));
    {
        // Recomputing the hidden inner assembly empties it and the outer one follows.
        auto current = master.Read();
        auto edit = current.Edit();
        Component::RecomputeAssemblyBoundingBox(*current.NodeById(inner), current, edit);
        master.Commit(edit);
    }
    auto recomputed = master.Read();
    // FLT_MAX in min.x marks the empty box. Outer has no other child, so its rebuilt box is empty
    // as well.
    EXPECT_EQ(boxOf(recomputed, inner).min.x(), FLT_MAX);
    EXPECT_EQ(boxOf(recomputed, outer).min.x(), FLT_MAX);
}

TEST(BoundingBoxes, InTrayBoundsIsInclusiveAndClimbsToTheAncestors) {
    const Box tray = makeBox({0, 0, 0}, {100, 50, 80});
    struct Case {
        const char* what;
        Box box;
        bool expected;
    };
    // The tray spans 0..100, 0..50 and 0..80. The cases test an exact fit, a box inside, the empty
    // box (which counts as inside), a box just past each tested face, and a NaN corner, which is
    // rejected.
    const std::vector<Case> cases = {
        {"touching every face", tray, true},
        {"well inside", makeBox({10, 10, 0}, {20, 20, 5}), true},
        {"empty box", Box{}, true},
        {"protruding in -x", makeBox({-0.001f, 0, 0}, {10, 10, 10}), false},
        {"protruding in +y", makeBox({0, 0, 0}, {10, 50.01f, 10}), false},
        {"below the floor", makeBox({0, 0, -0.5f}, {10, 10, 10}), false},
        {"protruding in +z", makeBox({0, 0, 0}, {10, 10, 81}), false},
        {"NaN corner", makeBox({NAN, 0, 0}, {10, 10, 10}), false},
    };
    for (const Case& test : cases) {
        SceneGraph::MasterSceneGraph master;
        auto edit = master.Edit();
        NodeId assembly = addAssembly(edit, edit.RootId(), "a");
        NodeId model = addModel(edit, assembly, "m", {0, 0, 0}, {1, 1, 1});
        edit.EditNode(model).EditComponent<Component::BBoxComponent>().box = test.box;
        // Model and assembly get the same box, so both flags can be checked against one
        // expectation.
        edit.EditNode(assembly).EditComponent<Component::BBoxComponent>().box = test.box;
        master.Commit(edit);
        auto snapshot = master.Read();
        auto update = snapshot.Edit();
        // Called on the model only. The expected flag on the assembly shows the update also
        // reaches the model's ancestors.
        Component::UpdateIsInTrayBounds(*snapshot.NodeById(model), snapshot, update, tray);
        master.Commit(update);
        auto after = master.Read();
        EXPECT_EQ(Component::IsInTrayBounds(*after.NodeById(model)), test.expected) << test.what;
        EXPECT_EQ(Component::IsInTrayBounds(*after.NodeById(assembly)), test.expected) << test.what;
    }
}
