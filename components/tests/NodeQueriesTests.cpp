/*
 * Checks the node queries on small scenes built with the fixture helpers. These are the model and
 * assembly predicates, world transforms, material-ratio presence, topmost-object lookup, hierarchy
 * visibility and printable collections. Each test builds its nodes in a mutable edit, commits it
 * to a MasterSceneGraph and queries the committed snapshot, because the queries take an
 * ImmutableSceneGraph to walk parents and children. The one exception is the pair of queries that
 * accept a free-standing Node outside any graph.
 */
#include <gtest/gtest.h>

#include "components/GroupComponent.h"
#include "components/NodeQueries.h"
#include "components/tests/SceneFixture.h"

using namespace ComponentTest;
using SceneGraph::ImmutableSceneGraph;

// A node given only a GroupComponent fails every object predicate, including printability.
// AddAssemblyComponents yields a node that counts as an assembly but not as a model, so
// IsModelOrAssembly is not simply IsModel.
TEST(NodeQueries, AGroupThatIsNoAssemblyIsNoObject) {
    Node group;
    group.EditComponent<Component::GroupComponent>();
    EXPECT_FALSE(Component::IsAssembly(group));
    EXPECT_FALSE(Component::IsModelOrAssembly(group));
    EXPECT_FALSE(Component::IsVisibleModelOrAssembly(group));
    EXPECT_FALSE(Component::IsPrintable(group));
    Node assembly;
    Component::AddAssemblyComponents(assembly);
    EXPECT_TRUE(Component::IsAssembly(assembly));
    EXPECT_FALSE(Component::IsModel(assembly));
}

// The parent matrix is applied on the left and each node scales before it translates. The model
// origin (0,0,0) becomes (1,2,3) in the outer frame, then (2,4,6) after the scale of 2, then
// (12,4,6) after the outer offset of 10 in x.
TEST(NodeQueries, WorldTransformMultipliesFromTheRootDown) {
    SceneGraph::MasterSceneGraph master;
    auto edit = master.Edit();
    NodeId outer = addAssembly(edit, edit.RootId(), "outer");
    NodeId model = addModel(edit, outer, "m", Eigen::Vector3f::Zero(), Eigen::Vector3f::Ones());
    Component::TransformHandler(edit.EditNode(outer)).SetScale({2, 2, 2});
    Component::TransformHandler(edit.EditNode(outer)).SetPosition({10, 0, 0});
    Component::TransformHandler(edit.EditNode(model)).SetPosition({1, 2, 3});
    master.Commit(edit);
    auto snapshot = master.Read();
    Eigen::Vector3f origin =
        Component::WorldTransform(snapshot.NodeById(model), snapshot) * Eigen::Vector3f::Zero();
    EXPECT_EQ(origin, Eigen::Vector3f(12, 4, 6));
    // A null node yields exactly the identity, with zero tolerance, rather than an error.
    EXPECT_TRUE(Component::WorldTransform(nullptr, snapshot).matrix().isIdentity(0.0f));
    // A node whose parent is not in the snapshot contributes only its own matrix.
    Node detached;
    Component::TransformHandler(detached).SetPosition({5, 0, 0});
    EXPECT_EQ(Component::WorldTransform(&detached, snapshot).translation(),
              Eigen::Vector3f(5, 0, 0));
}

// The cases cover fixed ratios and gradients. All-zero fixed ratios and an all-zero second stop
// count as unset, while a model with neither a ratio component nor a gradient counts as set. A
// gradient listing fewer than two stops counts as unset even though both stop nodes exist.
TEST(NodeQueries, HasMaterialRatiosTellsUnsetMixtures) {
    struct Case {
        const char* what;
        std::vector<double> fixed;       // empty: no ValueComponent
        std::vector<double> secondStop;  // ratios of the second gradient stop
        int stops;                       // gradient stops listed; -1: no gradient
        bool expected;
    };
    const std::vector<Case> cases = {
        {"all-zero ratios", {0, 0, 0}, {}, -1, false},
        {"one non-zero entry", {0, 0.5, 0}, {}, -1, true},
        {"no ratio component at all", {}, {}, -1, true},
        {"gradient with ratios on both stops", {}, {0, 1}, 2, true},
        {"gradient whose second stop is all zero", {}, {0, 0}, 2, false},
        {"gradient with one stop", {}, {0, 1}, 1, false},
        {"gradient with no stops", {}, {0, 1}, 0, false},
    };
    for (const Case& test : cases) {
        SceneGraph::MasterSceneGraph master;
        auto edit = master.Edit();
        NodeId model =
            addModel(edit, edit.RootId(), "m", Eigen::Vector3f::Zero(), Eigen::Vector3f::Ones());
        // Every case with fixed ratios lists exactly three entries, matching the fixed length of
        // the map.
        if (!test.fixed.empty()) {
            edit.EditNode(model).EditComponent<Component::MaterialRatiosComponent>().value =
                Eigen::Map<const Eigen::VectorXd>(test.fixed.data(), 3);
        }
        // Both stop nodes are always added, then the id list is cut to test.stops entries. A count
        // of 1 keeps only the first stop and 0 leaves an empty list, while the stop nodes stay
        // children of the model.
        if (test.stops >= 0) {
            NodeId first = addStop(edit, model, {0, 0, 0}, Eigen::Vector3f::UnitZ(), {1, 0});
            NodeId second =
                addStop(edit, model, {0, 0, 5}, -Eigen::Vector3f::UnitZ(), test.secondStop);
            std::vector<std::uint32_t> stops = {first, second};
            stops.resize(static_cast<std::size_t>(test.stops));
            edit.EditNode(model).EditComponent<Component::MaterialGradientComponent>().stops =
                stops;
        }
        master.Commit(edit);
        auto snapshot = master.Read();
        EXPECT_EQ(Component::HasMaterialRatios(*snapshot.NodeById(model), snapshot), test.expected)
            << test.what;
    }
    // A ratios component that is added but never assigned counts as unset, even without a gradient
    // and in an empty graph.
    Node emptyRatios;
    emptyRatios.EditComponent<Component::MaterialRatiosComponent>();
    EXPECT_FALSE(Component::HasMaterialRatios(emptyRatios, SceneGraph::MasterSceneGraph().Read()));
}

// Topmost lookup climbs from a node to the highest model or assembly below the root. Visibility
// takes every ancestor's flag into account, not only the node's own.
TEST(NodeQueries, TopmostModelOrAssemblyAndHierarchyVisibility) {
    SceneGraph::MasterSceneGraph master;
    auto edit = master.Edit();
    NodeId outer = addAssembly(edit, edit.RootId(), "outer");
    NodeId inner = addAssembly(edit, outer, "inner");
    NodeId model = addModel(edit, inner, "m", Eigen::Vector3f::Zero(), Eigen::Vector3f::Ones());
    NodeId loose =
        addModel(edit, edit.RootId(), "loose", Eigen::Vector3f::Zero(), Eigen::Vector3f::Ones());
    setVisible(edit, inner, false);
    master.Commit(edit);
    auto snapshot = master.Read();
    // The first child of a model made by addModel is its mesh part.
    const Node* part = snapshot.NodeById(snapshot.NodeById(loose)->Children()[0]);
    // The climb passes the inner assembly and stops at outer, the last model-or-assembly before
    // the root.
    EXPECT_EQ(Component::FindTopmostModelOrAssembly(snapshot.NodeById(model), snapshot)->Id(),
              outer);
    EXPECT_EQ(Component::FindTopmostModelOrAssembly(part, snapshot)->Id(), loose);
    // The root itself has no model or assembly above or at it, so the result is null.
    EXPECT_EQ(Component::FindTopmostModelOrAssembly(snapshot.NodeById(snapshot.RootId()), snapshot),
              nullptr);
    // Only inner was hidden, yet the model under it reports invisible.
    EXPECT_FALSE(Component::IsVisibleInHierarchy(*snapshot.NodeById(model), snapshot));
    EXPECT_TRUE(Component::IsVisibleInHierarchy(*part, snapshot));
}

// The hidden assembly, the hidden model, the out-of-tray model and the model without geometry each
// drop out for a different reason. The expected lists follow the order in which the nodes were
// added under the root.
TEST(NodeQueries, PrintableCollectionsSkipHiddenAndOutOfTrayObjects) {
    SceneGraph::MasterSceneGraph master;
    auto edit = master.Edit();
    NodeId root = edit.RootId();
    NodeId hiddenAssembly = addAssembly(edit, root, "hidden assembly");
    NodeId insideHidden = addModel(edit, hiddenAssembly, "inside hidden", {0, 0, 0}, {1, 1, 1});
    NodeId assembly = addAssembly(edit, root, "assembly");
    NodeId nested = addModel(edit, assembly, "nested", {0, 0, 0}, {1, 1, 1});
    NodeId outOfTray = addModel(edit, root, "out of tray", {0, 0, 0}, {1, 1, 1});
    NodeId hidden = addModel(edit, root, "hidden", {0, 0, 0}, {1, 1, 1});
    NodeId printable = addModel(edit, root, "printable", {0, 0, 0}, {1, 1, 1});
    // Without geometry the box stays empty, which the in-tray test of the box update passes.
    Node withoutGeometry;
    Component::AddModelComponents(withoutGeometry);
    NodeId empty = edit.AddNode(std::move(withoutGeometry), root).Id();
    // Boxes are computed for the root's direct children only; insideHidden and nested are reached
    // through their assemblies.
    for (NodeId id : {hiddenAssembly, assembly, outOfTray, hidden, printable, empty}) {
        Component::ComputeWorldBoundingBox(edit.EditNode(id), edit);
    }
    // outOfTray is the only node left without the in-tray flag.
    for (NodeId id : {hiddenAssembly, insideHidden, assembly, nested, hidden, printable, empty}) {
        edit.EditNode(id).EditComponent<Component::BBoxComponent>().isInTrayBounds = true;
    }
    setVisible(edit, hiddenAssembly, false);
    setVisible(edit, hidden, false);
    master.Commit(edit);
    auto snapshot = master.Read();
    auto ids = [](const std::vector<const Node*>& nodes) {
        std::vector<NodeId> result;
        for (const Node* node : nodes) result.push_back(node->Id());
        return result;
    };
    // insideHidden is excluded by its hidden ancestor, and the geometry-less model by having no
    // mesh, although both are flagged in tray.
    EXPECT_EQ(ids(Component::CollectPrintableModels(snapshot)),
              (std::vector<NodeId>{nested, printable}));
    // Top-level collection reports the assembly in place of its nested model.
    EXPECT_EQ(ids(Component::CollectPrintableTopLevelObjects(snapshot)),
              (std::vector<NodeId>{assembly, printable}));
    (void)outOfTray;
}
