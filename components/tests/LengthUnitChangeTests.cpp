/*
 * Tests for changing a model's length unit. The change rescales the model's mesh vertices about
 * its origin and moves gradient stops with the geometry. Other primitives are relabelled but keep
 * their place, boxes are rebuilt up through the assembly, and voxel grids are dropped on the
 * changed model and its assembly. UnitScene builds the shared scene; its change() runs
 * ChangeLengthUnit in an edit made from a fresh snapshot and commits it, so tests compare a
 * snapshot taken before with one read after. The last test covers ApplyLengthUnitToChildren, which
 * scales the positions of an assembly's model children and shifts their boxes.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <stdexcept>
#include <string>

#include "components/LengthUnitChange.h"
#include "components/VoxelGridStatus.h"
#include "components/tests/SceneFixture.h"

using namespace ComponentTest;
using Base::LengthUnitType;
using Component::TransformComponent;
using Component::TransformHandler;

namespace {

// A model read in MM under a turned assembly, with a gradient stop at (5, 0, 0) and a mesh part
// holding the vertex (1, 2, 3) among its corners.
struct UnitScene {
    SceneGraph::MasterSceneGraph master;
    NodeId assembly, model, part, stop, other;

    UnitScene() {
        auto edit = master.Edit();
        assembly = addAssembly(edit, edit.RootId(), "assembly");
        model = addModel(edit, assembly, "model", {1, 2, 3}, {2, 4, 6});
        other = addModel(edit, assembly, "other", {0, 0, 0}, {1, 1, 1});
        // The model's children are, in order, the mesh part, the stop and the plane primitive.
        // This is why part is Children()[0] and the plane is found at Children()[2].
        part = edit.EditNode(model).Children()[0];
        stop = addStop(edit, model, {5, 0, 0}, {0, 0, 1}, {1, 0});
        Node stopOnly;  // a primitive that is not a stop keeps its place
        stopOnly.EditComponent<Component::ParametricGeometryComponent>().geometry =
            std::make_shared<Geometry::ParametricPlane>(2.0f, 2.0f);
        TransformHandler(stopOnly).SetPosition({3, 0, 0});
        edit.AddNode(std::move(stopOnly), model);
        edit.EditNode(model).EditComponent<Component::MaterialGradientComponent>().stops = {stop};
        // The assembly is turned and moved so the model's world box differs from its local one,
        // which the box checks rely on.
        TransformHandler(edit.EditNode(assembly)).SetRotationEuler({0, 0, 90});
        TransformHandler(edit.EditNode(assembly)).SetPosition({20, 0, 0});
        TransformHandler(edit.EditNode(model)).SetPosition({0, 10, 0});
        TransformHandler(edit.EditNode(other)).SetPosition({-30, 0, 0});
        // Boxes are filled before the commit so each change can be compared with stored boxes.
        Component::ComputeWorldBoundingBox(edit.EditNode(assembly), edit);
        // The assembly and both models start voxelised, so a later IsVoxelized false shows that
        // the change dropped those grids.
        for (NodeId id : {assembly, model, other}) setGrids(edit, id);
        master.Commit(edit);
    }

    void change(LengthUnitType unit) {
        auto snapshot = master.Read();
        auto edit = snapshot.Edit();
        // Each call reads a fresh snapshot, so a second change applies on top of the first.
        Component::ChangeLengthUnit(unit, edit.EditNode(model), snapshot, edit);
        master.Commit(edit);
    }
};

// Dereferences without checks: the node must exist and hold a mesh.
const Geometry::Mesh& meshOf(const SceneGraph::ImmutableSceneGraph& snapshot, NodeId part) {
    return *snapshot.NodeById(part)->GetComponent<Component::MeshComponent>()->mesh;
}

const TransformComponent& transformOf(const SceneGraph::ImmutableSceneGraph& snapshot, NodeId id) {
    return *snapshot.NodeById(id)->GetComponent<TransformComponent>();
}

}  // namespace

TEST(LengthUnitChange, ModelsAreReReadAboutTheirOrigin) {
    struct Case {
        LengthUnitType unit;
        float factor;
    };
    // Each factor is millimetres per new unit: 1 cm is 10 mm, 1 inch is 25.4 mm and 1 m is 1000
    // mm.
    for (const Case& test : {Case{LengthUnitType::CM, 10.0f}, Case{LengthUnitType::Inch, 25.4f},
                             Case{LengthUnitType::M, 1000.0f}}) {
        SCOPED_TRACE(static_cast<int>(test.unit));
        UnitScene scene;
        auto before = scene.master.Read();
        const NodeId plane = before.NodeById(scene.model)->Children()[2];
        const Eigen::Vector3f planeSize =
            before.NodeById(plane)
                ->GetComponent<Component::ParametricGeometryComponent>()
                ->geometry->Size();
        scene.change(test.unit);
        auto after = scene.master.Read();

        EXPECT_EQ(after.NodeById(scene.model)->GetComponent<Component::ModelComponent>()->unit,
                  test.unit);
        // For CM the vertex (1, 2, 3) becomes (10, 20, 30), and the mesh's own unit is relabelled
        // to match.
        EXPECT_EQ(meshOf(after, scene.part).positions[0], Eigen::Vector3f(1, 2, 3) * test.factor);
        EXPECT_EQ(meshOf(after, scene.part).unit, test.unit);
        // The earlier snapshot still holds the old vertices, so the change stores a new mesh
        // instead of altering the shared one.
        EXPECT_EQ(meshOf(before, scene.part).positions[0], Eigen::Vector3f(1, 2, 3));
        // The model itself does not move; its gradient stop keeps its place on the geometry.
        EXPECT_EQ(transformOf(after, scene.model).translation, Eigen::Vector3f(0, 10, 0));
        // The stop at (5, 0, 0) scales with the geometry, to (50, 0, 0) for CM. It is compared
        // approximately because 25.4 is not exact in float.
        EXPECT_TRUE(transformOf(after, scene.stop)
                        .translation.isApprox(Eigen::Vector3f(5 * test.factor, 0, 0)));
        // The plane primitive at (3, 0, 0) is not a stop, so it stays where it was.
        EXPECT_EQ(transformOf(after, plane).translation, Eigen::Vector3f(3, 0, 0));
        // Primitives are relabelled: their reported size follows the unit.
        const auto& primitive = *after.NodeById(plane)
                                     ->GetComponent<Component::ParametricGeometryComponent>()
                                     ->geometry;
        EXPECT_EQ(primitive.unit, test.unit);
        // The plane's reported size grows by the factor even though its stored place does not
        // change.
        EXPECT_TRUE(primitive.Size().isApprox(planeSize * test.factor));

        // The model's box is the exact box of the rescaled vertices under its world transform.
        Component::Box expected;
        const Eigen::Affine3f world = Component::WorldTransform(after.NodeById(scene.model), after);
        // Extend grows the box from its empty start to cover each rescaled vertex under the
        // model's full world transform, turned assembly included.
        for (const auto& p : meshOf(after, scene.part).positions) expected.Extend(world * p);
        EXPECT_EQ(boxOf(after, scene.model).min, expected.min);
        EXPECT_EQ(boxOf(after, scene.model).max, expected.max);
        // The assembly's box follows, and the grids of the model and the assembly are dropped.
        Component::Box united = expected;
        // Other keeps its box, so the assembly's box must be the union of the new model box and
        // other's.
        united.Extend(boxOf(after, scene.other));
        EXPECT_EQ(boxOf(after, scene.assembly).min, united.min);
        EXPECT_EQ(boxOf(after, scene.assembly).max, united.max);
        EXPECT_FALSE(Component::IsVoxelized(*after.NodeById(scene.model)));
        EXPECT_FALSE(Component::IsVoxelized(*after.NodeById(scene.assembly)));
        // Other was not changed, so its grids survive.
        EXPECT_TRUE(Component::IsVoxelized(*after.NodeById(scene.other)));
    }
}

TEST(LengthUnitChange, ThereAndBackRestoresPositions) {
    UnitScene scene;
    auto before = scene.master.Read();
    scene.change(LengthUnitType::Inch);
    scene.change(LengthUnitType::MM);
    auto after = scene.master.Read();
    const auto& old = meshOf(before, scene.part).positions;
    const auto& now = meshOf(after, scene.part).positions;
    ASSERT_EQ(old.size(), now.size());
    // isApprox is relative to the vectors' size, so the rounding from the inch round trip must
    // stay within about one part in a million.
    for (std::size_t i = 0; i < old.size(); ++i) EXPECT_TRUE(now[i].isApprox(old[i], 1e-6f));
    EXPECT_TRUE(
        transformOf(after, scene.stop).translation.isApprox(Eigen::Vector3f(5, 0, 0), 1e-6f));
}

TEST(LengthUnitChange, SameUnitOnlyTakesTheModelComponentAndBadUnitsThrow) {
    UnitScene scene;
    auto snapshot = scene.master.Read();
    {
        auto edit = snapshot.Edit();
        Node& model = edit.EditNode(scene.model);
        // MM is the unit the scene was read in. Changing to it edits only the ModelComponent: one
        // event is recorded, and the committed graph still holds the very same part node object.
        Component::ChangeLengthUnit(LengthUnitType::MM, model, snapshot, edit);
        ASSERT_EQ(model.Events().size(), 1u);
        EXPECT_EQ(model.Events()[0].type, std::type_index(typeid(Component::ModelComponent)));
        scene.master.Commit(edit);
        auto after = scene.master.Read();
        EXPECT_EQ(after.NodeById(scene.part), snapshot.NodeById(scene.part));
        // With nothing rescaled, the model keeps its grids.
        EXPECT_TRUE(Component::IsVoxelized(*after.NodeById(scene.model)));
    }
    snapshot = scene.master.Read();
    auto edit = snapshot.Edit();
    Node& model = edit.EditNode(scene.model);
    // A unit value the change does not accept throws runtime_error.
    EXPECT_THROW(
        Component::ChangeLengthUnit(static_cast<LengthUnitType>(12), model, snapshot, edit),
        std::runtime_error);
    // The event count shows that only the model component was taken for editing before the throw.
    EXPECT_EQ(model.Events().size(), 1u);  // only the model component was taken
}

TEST(LengthUnitChange, ModelWithoutMeshEndsWithTheEmptyBox) {
    SceneGraph::MasterSceneGraph master;
    auto edit = master.Edit();
    Node model;
    // AddModelComponents gives the node a model's components but no mesh part, so there are no
    // vertices to build a box from.
    Component::AddModelComponents(model);
    const NodeId id = edit.AddNode(std::move(model)).Id();
    master.Commit(edit);
    auto snapshot = master.Read();
    auto change = snapshot.Edit();
    Component::ChangeLengthUnit(LengthUnitType::CM, change.EditNode(id), snapshot, change);
    master.Commit(change);
    // The box stays empty after the change: min at FLT_MAX and max at -FLT_MAX.
    EXPECT_EQ(boxOf(master.Read(), id).min, Eigen::Vector3f(FLT_MAX, FLT_MAX, FLT_MAX));
    EXPECT_EQ(boxOf(master.Read(), id).max, Eigen::Vector3f(-FLT_MAX, -FLT_MAX, -FLT_MAX));
}

TEST(LengthUnitChange, AssemblyChildrenMoveByTheFactor) {
    struct Case {
        LengthUnitType from, to;
        Eigen::Vector3f modelPosition;
    };
    // Going from MM to CM multiplies the model's position of 10 by 10, giving 100. With the same
    // unit on both sides it stays at 10.
    for (const Case& test : {Case{LengthUnitType::MM, LengthUnitType::CM, {100, 0, 0}},
                             Case{LengthUnitType::CM, LengthUnitType::CM, {10, 0, 0}}}) {
        SCOPED_TRACE(static_cast<int>(test.to));
        SceneGraph::MasterSceneGraph master;
        NodeId assembly, model, plain;
        {
            auto edit = master.Edit();
            assembly = addAssembly(edit, edit.RootId(), "assembly");
            model = addModel(edit, assembly, "model", {0, 0, 0}, {1, 1, 1});
            Node node;
            TransformHandler(node).SetPosition({7, 0, 0});
            plain = edit.AddNode(std::move(node), assembly).Id();
            TransformHandler(edit.EditNode(model)).SetPosition({10, 0, 0});
            Component::ComputeWorldBoundingBox(edit.EditNode(assembly), edit);
            setGrids(edit, assembly);
            setGrids(edit, model);
            master.Commit(edit);
        }
        auto snapshot = master.Read();
        auto edit = snapshot.Edit();
        Component::ApplyLengthUnitToChildren(test.from, test.to, *snapshot.NodeById(assembly),
                                             snapshot, edit);
        master.Commit(edit);
        auto after = master.Read();
        // delta is (90, 0, 0) for MM to CM and zero for CM to CM; the model and assembly boxes
        // must shift by exactly that.
        const Eigen::Vector3f delta = test.modelPosition - Eigen::Vector3f(10, 0, 0);
        EXPECT_EQ(transformOf(after, model).translation, test.modelPosition);
        EXPECT_EQ(boxOf(after, model).min, boxOf(snapshot, model).min + delta);
        EXPECT_EQ(boxOf(after, assembly).max, boxOf(snapshot, assembly).max + delta);
        // The plain node is not a model, so it keeps its position (7, 0, 0).
        EXPECT_EQ(transformOf(after, plain).translation, Eigen::Vector3f(7, 0, 0));
        // A translation keeps the object's own grids and drops those of the assembly above.
        EXPECT_TRUE(Component::IsVoxelized(*after.NodeById(model)));
        // The assembly's grids are dropped in both cases, even when delta is zero.
        EXPECT_FALSE(Component::IsVoxelized(*after.NodeById(assembly)));
    }
}
