/*
 * Tests assembling, disassembling and texture refreshing on small scenes built with the fixture
 * helpers. Each case reads a snapshot, edits it, commits it to a MasterSceneGraph and reads again;
 * placements are compared within 1e-5 before and after, and node pointer identity between
 * snapshots shows that an edit changed nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "components/Assembling.h"
#include "components/TextureComponent.h"
#include "components/VoxelGridStatus.h"
#include "components/tests/SceneFixture.h"
#include "core/BitmapUtils.h"

using namespace ComponentTest;

namespace {

::testing::AssertionResult near(const Eigen::Affine3f& actual, const Eigen::Affine3f& expected) {
    // Largest absolute entry of the difference of the two 4x4 matrices; on failure both matrices
    // are printed.
    if ((actual.matrix() - expected.matrix()).cwiseAbs().maxCoeff() <= 1e-5f) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "\n"
                                         << actual.matrix() << "\nvs\n"
                                         << expected.matrix();
}

::testing::AssertionResult near(const Component::Box& actual, const Component::Box& expected) {
    // The worse of the min-corner and max-corner deviations.
    const float error = std::max((actual.min - expected.min).cwiseAbs().maxCoeff(),
                                 (actual.max - expected.max).cwiseAbs().maxCoeff());
    if (error <= 1e-5f) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << actual.min.transpose() << " / " << actual.max.transpose() << " vs "
           << expected.min.transpose() << " / " << expected.max.transpose();
}

struct Placement {
    Eigen::Affine3f world;
    Component::Box box;
};

std::map<NodeId, Placement> placements(const SceneGraph::ImmutableSceneGraph& snapshot,
                                       const std::vector<NodeId>& ids) {
    std::map<NodeId, Placement> result;
    for (NodeId id : ids) {
        const Node* node = snapshot.NodeById(id);
        // World transform and box per id, all from one snapshot, so a later snapshot can be
        // compared against them.
        result[id] = {Component::WorldTransform(node, snapshot), boxOf(snapshot, id)};
    }
    return result;
}

void setInTray(MutableSceneGraph& edit, NodeId id, bool inTray) {
    edit.EditNode(id).EditComponent<Component::BBoxComponent>().isInTrayBounds = inTray;
}

// Root children: left model, a turned and moved model, an assembly holding one model, and a
// container assembly turned 90 degrees about z and moved, holding two models.
struct Scene {
    SceneGraph::MasterSceneGraph master;
    NodeId left, turned, group, grouped, container, first, second;

    Scene() {
        auto edit = master.Edit();
        const NodeId root = edit.RootId();
        left = addModel(edit, root, "left", {0, 0, 0}, {2, 2, 2});
        turned = addModel(edit, root, "turned", {-1, -1, 0}, {1, 3, 1});
        group = addAssembly(edit, root, "group");
        grouped = addModel(edit, group, "grouped", {0, 0, 0}, {1, 1, 1});
        container = addAssembly(edit, root, "container");
        first = addModel(edit, container, "first", {0, 0, 0}, {1, 1, 1});
        second = addModel(edit, container, "second", {0, 0, 0}, {2, 1, 1});
        // Each TransformHandler is a temporary on the edited node; turned and container get a 90
        // degree rotation about z before their positions are set.
        Component::TransformHandler(edit.EditNode(turned)).SetRotationEuler({0, 0, 90});
        Component::TransformHandler(edit.EditNode(turned)).SetPosition({20, 5, 0});
        Component::TransformHandler(edit.EditNode(group)).SetPosition({-10, 0, 3});
        Component::TransformHandler(edit.EditNode(container)).SetRotationEuler({0, 0, 90});
        Component::TransformHandler(edit.EditNode(container)).SetPosition({40, 10, 0});
        Component::TransformHandler(edit.EditNode(second)).SetPosition({5, 0, 0});
        // World boxes are computed for the four root children only; all seven objects are flagged
        // as inside the tray.
        for (NodeId id : {left, turned, group, container}) {
            Component::ComputeWorldBoundingBox(edit.EditNode(id), edit);
            setInTray(edit, id, true);
        }
        for (NodeId id : {grouped, first, second}) setInTray(edit, id, true);
        master.Commit(edit);
    }
};

}  // namespace

// Each case assembles on a fresh scene, so no case sees another's edits.
TEST(Assembling, AssembledObjectsKeepWorldPlacementAndTheAssemblyTakesTheFirstPlace) {
    struct Case {
        std::string name;
        std::vector<int> selection;  // indices into the scene's ids below
        bool underContainer;
        bool outOfTray;
    };
    // Indices map to left, turned, group, grouped, container, first, second: {1, 0} picks turned
    // then left, {6, 5} picks second then first inside the container.
    const std::vector<Case> cases = {
        {"two models side by side, picked back to front", {1, 0}, false, false},
        {"a model and an assembly", {2, 1}, false, false},
        {"one of them out of the tray", {0, 1}, false, true},
        {"inside a turned assembly", {6, 5}, true, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Scene scene;
        const std::vector<NodeId> ids = {scene.left,      scene.turned, scene.group, scene.grouped,
                                         scene.container, scene.first,  scene.second};
        // The out-of-tray flag is committed in its own edit, so the snapshot below already holds
        // it.
        if (test.outOfTray) {
            auto edit = scene.master.Edit();
            setInTray(edit, scene.turned, false);
            scene.master.Commit(edit);
        }
        std::vector<NodeId> selected;
        for (int index : test.selection) selected.push_back(ids[index]);
        const NodeId parentId = test.underContainer ? scene.container : scene.master.RootId();

        auto snapshot = scene.master.Read();
        const auto before = placements(snapshot, ids);
        // Copied, since the parent's children change with the edit.
        const std::vector<NodeId> oldOrder = snapshot.NodeById(parentId)->Children();
        auto edit = snapshot.Edit();
        const NodeId assembly =
            Component::AssembleNodes(selected, parentId, "Assembly", snapshot, edit);
        // An id of 0 means the assembly was refused.
        ASSERT_NE(assembly, 0u);
        scene.master.Commit(edit);
        auto after = scene.master.Read();

        // Every node, selected or not, keeps its world transform and box.
        for (NodeId id : ids) {
            SCOPED_TRACE(Component::Name(*after.NodeById(id)));
            EXPECT_TRUE(
                near(Component::WorldTransform(after.NodeById(id), after), before.at(id).world));
            EXPECT_TRUE(near(boxOf(after, id), before.at(id).box));
        }
        const Node& grouped = *after.NodeById(assembly);
        EXPECT_EQ(grouped.Parent(), parentId);
        // Children follow the selection order, not the old sibling order.
        EXPECT_EQ(grouped.Children(), selected);
        EXPECT_EQ(Component::Name(grouped), "Assembly");
        EXPECT_TRUE(Component::IsAssembly(grouped));
        EXPECT_FALSE(Component::IsVoxelized(grouped));

        // The assembly stands where the first selected object stood.
        std::size_t firstIndex = oldOrder.size();
        for (NodeId id : selected) {
            firstIndex = std::min<std::size_t>(
                firstIndex, std::find(oldOrder.begin(), oldOrder.end(), id) - oldOrder.begin());
        }
        const auto& newOrder = after.NodeById(parentId)->Children();
        ASSERT_LT(firstIndex, newOrder.size());
        EXPECT_EQ(newOrder[firstIndex], assembly);
        EXPECT_EQ(newOrder.size(), oldOrder.size() - selected.size() + 1);

        // The expected assembly box is the union of the selected objects' boxes from before the
        // edit.
        Component::Box united;
        bool inTray = true;
        for (NodeId id : selected) {
            united.Extend(before.at(id).box);
            // The assembly is in the tray only if every selected object still is.
            inTray = inTray &&
                     after.NodeById(id)->GetComponent<Component::BBoxComponent>()->isInTrayBounds;
        }
        EXPECT_TRUE(near(boxOf(after, assembly), united));
        EXPECT_EQ(grouped.GetComponent<Component::BBoxComponent>()->isInTrayBounds, inTray);
        EXPECT_EQ(inTray, !test.outOfTray);
        const Eigen::Vector3f centre = (united.max - united.min) * 0.5f + united.min;
        const Eigen::Affine3f parentWorld =
            Component::WorldTransform(after.NodeById(parentId), after);
        // The assembly's local translation is the united box's centre less the parent's world
        // translation, checked under the turned container too.
        EXPECT_TRUE(grouped.GetComponent<Component::TransformComponent>()->translation.isApprox(
            centre - parentWorld.translation(), 1e-5f));
        if (!test.underContainer) {
            // Under the root the assembly's origin is the centre of the selection's world box.
            EXPECT_TRUE(near(boxOf(after, assembly), united));
            EXPECT_TRUE(
                Component::WorldTransform(&grouped, after).translation().isApprox(centre, 1e-5f));
        }
    }
}

TEST(Assembling, InvalidSelectionsLeaveTheEditUntouched) {
    Scene scene;
    auto snapshot = scene.master.Read();
    const NodeId root = snapshot.RootId();
    // The first child of the left model, the mesh part of the case below.
    const NodeId part = snapshot.NodeById(scene.left)->Children()[0];
    struct Case {
        std::string name;
        std::vector<NodeId> selected;
        NodeId parent;
    };
    // Each case breaks one precondition: empty selection, mixed parents, a non-object, unknown
    // ids, a duplicate, an unknown parent.
    const std::vector<Case> cases = {
        {"empty selection", {}, root},
        {"a node of another parent", {scene.left, scene.grouped}, root},
        {"a mesh part", {part}, scene.left},
        {"an unknown id", {scene.left, 999999u}, root},
        {"an id twice", {scene.left, scene.turned, scene.left}, root},
        {"an unknown parent", {scene.left}, 999999u},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Every case starts a fresh edit from the same snapshot and commits it although the call
        // failed.
        auto edit = snapshot.Edit();
        EXPECT_EQ(Component::AssembleNodes(test.selected, test.parent, "A", snapshot, edit), 0u);
        scene.master.Commit(edit);
        auto after = scene.master.Read();
        // Untouched: every node is still the very object of the snapshot.
        EXPECT_EQ(after.NodeCount(), snapshot.NodeCount());
        // The same node count and the very same node objects show that the failed call copied
        // nothing into the edit.
        for (const auto& [id, node] : snapshot.Nodes()) EXPECT_EQ(after.NodeById(id), node.get());
    }
}

TEST(Assembling, DisassemblingATurnedAssemblyKeepsWorldPlacementsAndOrder) {
    Scene scene;
    auto snapshot = scene.master.Read();
    const NodeId root = snapshot.RootId();
    const auto before = placements(snapshot, {scene.first, scene.second});
    auto edit = snapshot.Edit();
    // container is turned 90 degrees about z and holds first and second.
    Component::DisassembleNode(scene.container, snapshot, edit);
    scene.master.Commit(edit);
    auto after = scene.master.Read();

    EXPECT_EQ(after.NodeById(scene.container), nullptr);
    // The freed children take the container's place at the end of the root's children, in their
    // own order.
    const std::vector<NodeId> expectedOrder = {scene.left, scene.turned, scene.group, scene.first,
                                               scene.second};
    EXPECT_EQ(after.NodeById(root)->Children(), expectedOrder);
    for (NodeId id : {scene.first, scene.second}) {
        const Node& node = *after.NodeById(id);
        EXPECT_EQ(node.Parent(), root);
        // Under the root the local matrix is the old world matrix.
        EXPECT_TRUE(
            near(node.GetComponent<Component::TransformComponent>()->matrix, before.at(id).world));
        // The children carried no rotation of their own, so they take the container's 90 degree
        // turn about z.
        EXPECT_TRUE(node.GetComponent<Component::TransformComponent>()->rotation.isApprox(
            Eigen::Quaternionf(Eigen::AngleAxisf(float(M_PI / 2), Eigen::Vector3f::UnitZ())),
            1e-5f));
        EXPECT_TRUE(near(boxOf(after, id), before.at(id).box));
    }

    // A model is not an assembly: nothing changes.
    auto untouched = after.Edit();
    Component::DisassembleNode(scene.left, after, untouched);
    scene.master.Commit(untouched);
    auto last = scene.master.Read();
    // Pointer identity shows that nothing was even copied.
    for (const auto& [id, node] : after.Nodes()) EXPECT_EQ(last.NodeById(id), node.get());
}

// Each case builds its own scene of an assembly, a model and its textured part.
TEST(Assembling, RefreshTexturesSharesNeutralSourcesAndAdjustsCopies) {
    using Image = Component::TextureComponent::Image;
    struct Case {
        std::string name;
        bool withSource;
        float brightness, contrast, saturation;
        enum { Shared, Adjusted, Null } expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Neutral means brightness 0, contrast 1 and saturation 1; a NaN contrast is not neutral and
    // gives an adjusted copy, while a missing source gives no adjusted image at all.
    const std::vector<Case> cases = {
        {"neutral settings", true, 0.0f, 1.0f, 1.0f, Case::Shared},
        {"brightness", true, 0.1f, 1.0f, 1.0f, Case::Adjusted},
        {"saturation", true, 0.0f, 1.0f, 0.5f, Case::Adjusted},
        {"NaN contrast", true, 0.0f, nan, 1.0f, Case::Adjusted},
        {"no source image", false, 0.1f, 1.0f, 1.0f, Case::Null},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SceneGraph::MasterSceneGraph master;
        NodeId model, part, assembly;
        // Kept to check afterwards that the shared source pixels are never written.
        auto source = std::make_shared<Image>(2, 2, Image::Pixel(200, 100, 50, 255));
        {
            auto edit = master.Edit();
            assembly = addAssembly(edit, edit.RootId(), "a");
            model = addModel(edit, assembly, "m", {0, 0, 0}, {1, 1, 1});
            part = edit.EditNode(model).Children()[0];
            auto& texture = edit.EditNode(part).EditComponent<Component::TextureComponent>();
            if (test.withSource) texture.source = source;
            texture.adjusted = std::make_shared<Image>(1, 1);  // stale
            texture.brightness = test.brightness;
            texture.contrast = test.contrast;
            texture.saturation = test.saturation;
            // Both model and assembly hold grids, so their loss shows which invalidations ran.
            setGrids(edit, model);
            setGrids(edit, assembly);
            master.Commit(edit);
        }
        // Started at the assembly, the walk ends at once.
        auto snapshot = master.Read();
        auto edit = snapshot.Edit();
        Component::RefreshTextures(assembly, snapshot, edit);
        master.Commit(edit);
        {
            auto untouched = master.Read();
            EXPECT_TRUE(Component::IsVoxelized(*untouched.NodeById(model)));
            EXPECT_TRUE(Component::IsVoxelized(*untouched.NodeById(assembly)));
            // The adjusted image pointer is unchanged, so nothing was redone.
            EXPECT_EQ(
                untouched.NodeById(part)->GetComponent<Component::TextureComponent>()->adjusted,
                snapshot.NodeById(part)->GetComponent<Component::TextureComponent>()->adjusted);
        }

        snapshot = master.Read();
        edit = snapshot.Edit();
        // Started at the model, the refresh drops the grids of the model and of its assembly.
        Component::RefreshTextures(model, snapshot, edit);
        master.Commit(edit);
        auto after = master.Read();
        const auto& texture = *after.NodeById(part)->GetComponent<Component::TextureComponent>();
        EXPECT_FALSE(Component::IsVoxelized(*after.NodeById(model)));
        EXPECT_FALSE(Component::IsVoxelized(*after.NodeById(assembly)));
        EXPECT_EQ(*source, Image(2, 2, Image::Pixel(200, 100, 50, 255)));  // never changed
        switch (test.expected) {
            case Case::Shared:
                // Neutral settings share the source pointer instead of copying it.
                EXPECT_EQ(texture.adjusted, texture.source);
                break;
            case Case::Null:
                EXPECT_EQ(texture.adjusted, nullptr);
                break;
            case Case::Adjusted: {
                ASSERT_NE(texture.adjusted, nullptr);
                EXPECT_NE(texture.adjusted, texture.source);
                // The expected pixels come from applying the same adjustment to a copy of the
                // source.
                Image expected = *source;
                Core::BitmapUtils::ApplyBrightnessContrastSaturation(
                    expected, test.brightness, test.contrast, test.saturation);
                EXPECT_EQ(*texture.adjusted, expected);
                break;
            }
        }
    }
}
