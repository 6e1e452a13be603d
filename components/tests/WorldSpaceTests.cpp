/*
 * Checks the world-space helpers on small scene graphs built with the fixture: mirroring a subtree
 * at a plane through its node's origin, the uniform-scale test over a hierarchy, and the inverse
 * world matrices. Each mirror runs one read, edit and commit cycle, so the snapshot read before it
 * stays unchanged and can be compared with the one read after. Geometry is compared in world
 * space, gathered by a walk that transforms every vertex and normal. The checks therefore hold
 * however the reflection is shared between placements and meshes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "components/VoxelGridStatus.h"
#include "components/WorldSpace.h"
#include "components/tests/SceneFixture.h"

using namespace ComponentTest;
using Component::TransformComponent;
using Component::TransformHandler;

namespace {

// Sine and cosine of 45 degrees, which are the quaternion components of a quarter turn.
constexpr float HALF_SQRT2 = 0.70710678f;

// Assumes the node exists and has a transform component, since both are dereferenced without a
// check.
const TransformComponent& transformOf(const SceneGraph::ImmutableSceneGraph& snapshot, NodeId id) {
    return *snapshot.NodeById(id)->GetComponent<TransformComponent>();
}

// Gives the model's box mesh its twelve triangles, so that winding can be checked.
void addTriangles(MutableSceneGraph& edit, NodeId model) {
    // The box mesh sits on the model's first child; it is reached through the edit so that it can
    // be written.
    Node& part = edit.EditNode(edit.EditNode(model).Children()[0]);
    auto& component = part.EditComponent<Component::MeshComponent>();
    // The mesh is copied into a new shared object before it is changed, so the mesh that earlier
    // snapshots still reference stays as it was.
    auto mesh = std::make_shared<Geometry::Mesh>(*component.mesh);
    // Twelve triangles of three indices each, all within 0 to 7, two per face of the box.
    mesh->triangles = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                       2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    // Every normal is the same unit vector (0.36 + 0.64 = 1) with both x and z parts, so a
    // reflection visibly changes it and the normal check has something to compare.
    mesh->normals.assign(mesh->positions.size(), Eigen::Vector3f(0.6f, 0.0f, 0.8f));
    component.mesh = mesh;
}

// Every vertex and normal of the geometry below (and at) the node, in world space, in a fixed
// order: mesh parts and primitives in walk order.
struct WorldGeometry {
    std::vector<Eigen::Vector3f> positions;
    std::vector<Eigen::Vector3f> normals;
};

WorldGeometry worldGeometry(const SceneGraph::ImmutableSceneGraph& snapshot, NodeId id) {
    WorldGeometry result;
    // Depth-first walk with an explicit stack. Children are pushed in reverse so they pop in their
    // stored order, which gives a fixed pre-order for the index-by-index normal check.
    std::vector<NodeId> stack{id};
    while (!stack.empty()) {
        const Node* node = snapshot.NodeById(stack.back());
        stack.pop_back();
        // The node's full world transform. A node without geometry adds nothing but still passes
        // its children on.
        const Eigen::Affine3f world = Component::WorldTransform(node, snapshot);
        // Normals use the inverse transpose of the linear part, which keeps them perpendicular to
        // their surfaces under the model's non-uniform scale of (1, 2, 1). They are renormalised
        // when stored.
        const Eigen::Matrix3f normalMatrix = world.linear().inverse().transpose();
        std::vector<Eigen::Vector3f> positions, normals;
        if (const auto* mesh = node->GetComponent<Component::MeshComponent>()) {
            positions = mesh->mesh->positions;
            normals = mesh->mesh->normals;
        } else if (const auto* primitive =
                       node->GetComponent<Component::ParametricGeometryComponent>()) {
            positions = primitive->geometry->Positions();
            normals = primitive->geometry->Normals();
        }
        for (const auto& p : positions) result.positions.push_back(world * p);
        for (const auto& n : normals) result.normals.push_back((normalMatrix * n).normalized());
        for (auto child = node->Children().rbegin(); child != node->Children().rend(); ++child) {
            stack.push_back(*child);
        }
    }
    return result;
}

// The old geometry reflected at the plane through the centre normal to the axis must equal the
// new geometry. Vertices of a primitive may come back in another order (a rectangle mirrored
// along x swaps its corners), so positions are matched as sets.
::testing::AssertionResult isMirrorImage(const WorldGeometry& before, const WorldGeometry& after,
                                         int axis, float centre) {
    // A changed count fails at once, because the set matching below would accept a result with
    // extra vertices.
    if (before.positions.size() != after.positions.size()) {
        return ::testing::AssertionFailure() << "vertex count changed";
    }
    for (const Eigen::Vector3f& p : before.positions) {
        Eigen::Vector3f reflected = p;
        // Only the coordinate along the axis is reflected: with centre 5 and p[axis] 7, the image
        // lies at 3.
        reflected[axis] = 2.0f * centre - p[axis];
        bool found = false;
        for (const Eigen::Vector3f& q : after.positions) {
            // The tolerance applies to the largest per-coordinate difference. Any match in the new
            // list is enough, so duplicate images are not counted.
            found = found || (q - reflected).cwiseAbs().maxCoeff() <= 1e-4f;
        }
        if (!found) return ::testing::AssertionFailure() << "no image of " << p.transpose();
    }
    // Unlike positions, normals are compared index by index after flipping their component along
    // the axis. The plane's offset does not apply to directions.
    for (std::size_t i = 0; i < before.normals.size(); ++i) {
        Eigen::Vector3f reflected = before.normals[i];
        reflected[axis] = -reflected[axis];
        if ((after.normals[i] - reflected).cwiseAbs().maxCoeff() > 1e-4f) {
            return ::testing::AssertionFailure()
                   << "normal " << i << ": " << after.normals[i].transpose() << " vs "
                   << reflected.transpose();
        }
    }
    return ::testing::AssertionSuccess();
}

// Edits a fresh snapshot and commits it, so any snapshot read earlier keeps the old state.
void mirror(SceneGraph::MasterSceneGraph& master, NodeId id, Base::Axis axis) {
    auto snapshot = master.Read();
    auto edit = snapshot.Edit();
    Component::MirrorAlong(axis, edit.EditNode(id), snapshot, edit);
    master.Commit(edit);
}

// An assembly holding an assembly holding a scaled model with a gradient stop, all turned.
struct NestedScene {
    SceneGraph::MasterSceneGraph master;
    // Ids of the three nested nodes and of the stop below the model. Test cases pick one of them
    // through a pointer to member.
    NodeId outer, inner, model, stop;

    // When turned is false, every placement is a translation plus the model's scale, which keeps
    // rotations out of the simplest case.
    NestedScene(bool turned) {
        auto edit = master.Edit();
        outer = addAssembly(edit, edit.RootId(), "outer");
        inner = addAssembly(edit, outer, "inner");
        model = addModel(edit, inner, "model", {-1, -2, 0}, {3, 1, 2});
        // The triangles give the winding checks a first triangle to inspect.
        addTriangles(edit, model);
        stop = addStop(edit, model, {1, 0, 0.5f}, Eigen::Vector3f(1, 1, 0).normalized(), {1, 0});
        TransformHandler(edit.EditNode(outer)).SetPosition({5, 5, 0});
        TransformHandler(edit.EditNode(inner)).SetPosition({3, 0, 1});
        TransformHandler(edit.EditNode(model)).SetPosition({10, 0, 0});
        // A non-uniform scale on the model, which the mirror tests later expect to survive
        // unchanged.
        TransformHandler(edit.EditNode(model)).SetScale({1, 2, 1});
        if (turned) {
            // Each level turns about a different axis, so the mirror plane is oblique to every
            // local frame.
            TransformHandler(edit.EditNode(outer)).SetRotationEuler({0, 0, 90});
            TransformHandler(edit.EditNode(inner)).SetRotationEuler({30, 0, 0});
            TransformHandler(edit.EditNode(model)).SetRotationEuler({0, 45, 0});
        }
        // Boxes are computed only after every placement is set. The grids set next are the ones
        // the mirror must drop.
        Component::ComputeWorldBoundingBox(edit.EditNode(outer), edit);
        setGrids(edit, outer);
        setGrids(edit, inner);
        setGrids(edit, model);
        master.Commit(edit);
    }
};

}  // namespace

TEST(WorldSpace, MirroredSubtreesAreTheWorldSpaceMirrorImage) {
    struct Case {
        std::string name;
        bool turned;
        // Pointer to member that chooses which of the scene's nodes is mirrored.
        NodeId NestedScene::*mirrored;
        Base::Axis axis;
    };
    const std::vector<Case> cases = {
        {"unrotated assembly along x", false, &NestedScene::outer, Base::Axis::X},
        {"turned assemblies along x", true, &NestedScene::outer, Base::Axis::X},
        {"turned assemblies along y", true, &NestedScene::outer, Base::Axis::Y},
        {"inner assembly along z", true, &NestedScene::inner, Base::Axis::Z},
        {"the model itself along y", true, &NestedScene::model, Base::Axis::Y},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case builds a new scene, because mirroring commits into that scene's master graph.
        NestedScene scene(test.turned);
        const NodeId id = scene.*test.mirrored;
        auto before = scene.master.Read();
        const int axis = static_cast<int>(test.axis);
        // The plane passes through the mirrored node's world origin, so centre is that origin's
        // coordinate on the axis.
        const float centre =
            Component::WorldTransform(before.NodeById(id), before).translation()[axis];
        // Geometry is gathered from outer even when inner or the model is mirrored, so the whole
        // scene's geometry must come out as the image.
        const WorldGeometry old = worldGeometry(before, scene.outer);
        // The model's box is captured before the mirror for the reflected-bound check below.
        const Component::Box oldBox = boxOf(before, scene.model);

        mirror(scene.master, id, test.axis);
        auto after = scene.master.Read();
        EXPECT_TRUE(isMirrorImage(old, worldGeometry(after, scene.outer), axis, centre));

        // Scale is kept; the mirrored node's own origin stays on the plane.
        EXPECT_EQ(transformOf(after, scene.model).scale, Eigen::Vector3f(1, 2, 1));
        // isApprox allows for rounding in the rebuilt placement.
        EXPECT_TRUE(
            transformOf(after, id).translation.isApprox(transformOf(before, id).translation));
        // Boxes are reflected at the plane, and the grids of the subtree and above are dropped.
        const Component::Box& box = boxOf(after, scene.model);
        // Reflection swaps the bounds, so the new min is 2c minus the old max. Old bounds of [3,
        // 5] with c = 10 give a new box of [15, 17].
        EXPECT_NEAR(box.min[axis], 2 * centre - oldBox.max[axis], 1e-4f);
        EXPECT_NEAR(box.max[axis], 2 * centre - oldBox.min[axis], 1e-4f);
        // All three levels are checked whichever node was mirrored, so the ancestors lose their
        // grids too.
        for (NodeId node : {scene.outer, scene.inner, scene.model}) {
            EXPECT_FALSE(Component::IsVoxelized(*after.NodeById(node)));
        }
        // Winding turns with the mirror.
        const NodeId part = after.NodeById(scene.model)->Children()[0];
        const auto& mesh = *after.NodeById(part)->GetComponent<Component::MeshComponent>()->mesh;
        const auto& oldMesh =
            *before.NodeById(part)->GetComponent<Component::MeshComponent>()->mesh;
        // A reflection reverses orientation, so two indices of a triangle swap to keep its face
        // pointing outward. The first triangle (0, 2, 1) becomes (0, 1, 2).
        EXPECT_EQ(mesh.triangles[1], oldMesh.triangles[2]);
        EXPECT_EQ(mesh.triangles[2], oldMesh.triangles[1]);
        // The snapshot's mesh is untouched.
        EXPECT_NE(&mesh, &oldMesh);
        EXPECT_EQ(oldMesh.positions[0], Eigen::Vector3f(-1, -2, 0));
    }
}

TEST(WorldSpace, MirrorOfSimplePlacements) {
    SceneGraph::MasterSceneGraph master;
    NodeId moved, turned, assembly, child;
    {
        auto edit = master.Edit();
        moved = addModel(edit, edit.RootId(), "moved", {-2, 0, 0}, {2, 1, 1});
        turned = addModel(edit, edit.RootId(), "turned", {0, 0, 0}, {1, 1, 1});
        assembly = addAssembly(edit, edit.RootId(), "assembly");
        child = addModel(edit, assembly, "child", {-1, 0, 0}, {1, 1, 1});
        TransformHandler(edit.EditNode(moved)).SetPosition({10, 0, 0});
        TransformHandler(edit.EditNode(turned)).SetRotationEuler({0, 0, 90});
        TransformHandler(edit.EditNode(child)).SetPosition({10, 0, 0});
        // Boxes of the three top-level nodes are computed before any mirror.
        for (NodeId id : {moved, turned, assembly}) {
            Component::ComputeWorldBoundingBox(edit.EditNode(id), edit);
        }
        master.Commit(edit);
    }
    // Each node is mirrored at a plane normal to x through its own origin, at x = 10, 0 and 0 in
    // turn.
    mirror(master, moved, Base::Axis::X);
    mirror(master, turned, Base::Axis::X);
    mirror(master, assembly, Base::Axis::X);
    auto after = master.Read();

    // The origin lies on the plane, so the node keeps its translation and identity rotation. The
    // box 8..12 is symmetric about x = 10 and comes back unchanged.
    EXPECT_EQ(transformOf(after, moved).translation, Eigen::Vector3f(10, 0, 0));
    EXPECT_TRUE(transformOf(after, moved).rotation.isApprox(Eigen::Quaternionf::Identity()));
    EXPECT_EQ(boxOf(after, moved).min.x(), 8.0f);
    EXPECT_EQ(boxOf(after, moved).max.x(), 12.0f);
    // With the placement unchanged, the reflection is looked for in the part's mesh vertices.
    const NodeId part = after.NodeById(moved)->Children()[0];
    EXPECT_EQ(after.NodeById(part)->GetComponent<Component::MeshComponent>()->mesh->positions[1],
              Eigen::Vector3f(-2, 0, 0));

    // Reflecting a quarter turn about z at a plane normal to x reverses its sense. The +90 turn
    // becomes −90, with coefficients (0, 0, −√½, √½) in Eigen's x, y, z, w order.
    EXPECT_TRUE(transformOf(after, turned)
                    .rotation.coeffs()
                    .isApprox(Eigen::Vector4f(0, 0, -HALF_SQRT2, HALF_SQRT2), 1e-6f));

    // The child's origin at x = 10 is reflected at the assembly's plane x = 0 to −10. Its box
    // 9..11 becomes −11..−9, and the assembly's box follows it.
    EXPECT_EQ(transformOf(after, child).translation, Eigen::Vector3f(-10, 0, 0));
    EXPECT_EQ(transformOf(after, assembly).translation, Eigen::Vector3f(0, 0, 0));
    EXPECT_TRUE(transformOf(after, assembly).rotation.isApprox(Eigen::Quaternionf::Identity()));
    EXPECT_EQ(boxOf(after, child).min.x(), -11.0f);
    EXPECT_EQ(boxOf(after, child).max.x(), -9.0f);
    EXPECT_EQ(boxOf(after, assembly).min.x(), -11.0f);
}

TEST(WorldSpace, GradientStopBelowAMirroredModelGetsTheMirroredRotation) {
    NestedScene scene(true);
    auto before = scene.master.Read();
    // The stop's own local rotation, taken before its model is mirrored.
    const Eigen::Quaternionf own = transformOf(before, scene.stop).rotation;
    mirror(scene.master, scene.model, Base::Axis::X);
    auto after = scene.master.Read();
    // Conjugating a rotation by the reflection x → −x keeps w and x and negates y and z. For
    // example, a quarter turn about z with (w, z) = (√½, √½) becomes (√½, −√½).
    const Eigen::Quaternionf expected(own.w(), own.x(), -own.y(), -own.z());
    // A quaternion may come back negated: compare the rotations.
    EXPECT_TRUE(transformOf(after, scene.stop)
                    .rotation.toRotationMatrix()
                    .isApprox(expected.toRotationMatrix(), 1e-5f))
        << transformOf(after, scene.stop).rotation.coeffs().transpose();
}

TEST(WorldSpace, MirroringTwiceRestoresPlacementsAndGeometry) {
    NestedScene scene(true);
    auto before = scene.master.Read();
    // The mirrored node's origin lies on the plane and keeps its translation, so the second mirror
    // reflects at the same plane and undoes the first.
    mirror(scene.master, scene.outer, Base::Axis::X);
    mirror(scene.master, scene.outer, Base::Axis::X);
    auto after = scene.master.Read();
    for (NodeId id : {scene.outer, scene.inner, scene.model, scene.stop}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(transformOf(after, id).translation.isApprox(transformOf(before, id).translation,
                                                                1e-5f));
        // Comparing the linear part covers rotation and scale together, and a negated quaternion
        // would still pass.
        EXPECT_TRUE(transformOf(after, id).matrix.linear().isApprox(
            transformOf(before, id).matrix.linear(), 1e-5f));
    }
    const NodeId part = after.NodeById(scene.model)->Children()[0];
    const auto& mesh = *after.NodeById(part)->GetComponent<Component::MeshComponent>()->mesh;
    const auto& oldMesh = *before.NodeById(part)->GetComponent<Component::MeshComponent>()->mesh;
    // Exact equality means vertices must come back unchanged, and the triangle winding, swapped
    // twice, returns to its start.
    EXPECT_EQ(mesh.positions, oldMesh.positions);
    EXPECT_EQ(mesh.triangles, oldMesh.triangles);
}

TEST(WorldSpace, UniformScaleInHierarchy) {
    struct Case {
        std::string name;
        Eigen::Vector3f outerScale;
        Eigen::Vector3f innerScale;
        Eigen::Vector3f modelScale;
        bool askOuter;
        bool expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The tolerance passed below is 1e-4, so a spread of 2e-4 exceeds it and 5e-5 does not. A NaN
    // component is expected to count as not uniform.
    const std::vector<Case> cases = {
        {"ancestor spread 2e-4", {1, 1, 1.0002f}, {1, 1, 1}, {1, 1, 1}, false, false},
        {"ancestor spread 5e-5", {1, 1, 1.00005f}, {1, 1, 1}, {1, 1, 1}, false, true},
        {"the model's own scale does not count", {1, 1, 1}, {1, 1, 1}, {1, 2, 3}, false, true},
        {"child assembly of an asked assembly", {1, 1, 1}, {2, 1, 1}, {1, 1, 1}, true, false},
        {"uniform assemblies", {2, 2, 2}, {3, 3, 3}, {1, 2, 3}, true, true},
        {"NaN scale", {1, nan, 1}, {1, 1, 1}, {1, 1, 1}, false, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SceneGraph::MasterSceneGraph master;
        auto edit = master.Edit();
        const NodeId outer = addAssembly(edit, edit.RootId(), "outer");
        const NodeId inner = addAssembly(edit, outer, "inner");
        // The model and inner are both children of outer. Inner is therefore a sibling when the
        // model is asked and a child assembly when outer is asked.
        const NodeId model = addModel(edit, outer, "model", {0, 0, 0}, {1, 1, 1});
        TransformHandler(edit.EditNode(outer)).SetScale(test.outerScale);
        TransformHandler(edit.EditNode(inner)).SetScale(test.innerScale);
        TransformHandler(edit.EditNode(model)).SetScale(test.modelScale);
        master.Commit(edit);
        auto snapshot = master.Read();
        // When outer is asked, the assemblies below it count but the model's scale does not. When
        // the model is asked, only its ancestors count and never its own scale.
        const NodeId asked = test.askOuter ? outer : model;
        EXPECT_EQ(Component::HasUniformScaleInHierarchy(*snapshot.NodeById(asked), snapshot, 1e-4f),
                  test.expected);
    }

    // An assembly below a model is not looked at.
    SceneGraph::MasterSceneGraph master;
    auto edit = master.Edit();
    const NodeId model = addModel(edit, edit.RootId(), "model", {0, 0, 0}, {1, 1, 1});
    // A scale of (1, 5, 1) on an assembly below a model is ignored, so the check stays true.
    const NodeId below = addAssembly(edit, model, "below");
    TransformHandler(edit.EditNode(below)).SetScale({1, 5, 1});
    master.Commit(edit);
    auto snapshot = master.Read();
    EXPECT_TRUE(Component::HasUniformScaleInHierarchy(*snapshot.NodeById(model), snapshot, 1e-4f));
}

TEST(WorldSpace, InverseWorldMatricesDropTranslation) {
    SceneGraph::MasterSceneGraph master;
    auto edit = master.Edit();
    const NodeId outer = addAssembly(edit, edit.RootId(), "outer");
    const NodeId model = addModel(edit, outer, "model", {0, 0, 0}, {1, 1, 1});
    // The model's world linear part is a quarter turn about z times 2, and both positions give it
    // a non-zero world translation.
    TransformHandler(edit.EditNode(outer)).SetRotationEuler({0, 0, 90});
    TransformHandler(edit.EditNode(outer)).SetScale({2, 2, 2});
    TransformHandler(edit.EditNode(outer)).SetPosition({7, -3, 2});
    TransformHandler(edit.EditNode(model)).SetPosition({1, 2, 3});
    master.Commit(edit);
    auto snapshot = master.Read();
    const Node& node = *snapshot.NodeById(model);

    // The expected inverses: the rotation alone gives a −90 degree turn, and with scale it is that
    // turn divided by 2.
    const Eigen::Matrix3f minus90 =
        Eigen::AngleAxisf(-float(M_PI / 2), Eigen::Vector3f::UnitZ()).toRotationMatrix();
    const Eigen::Affine3f rotation = Component::InverseWorldRotation(node, snapshot);
    const Eigen::Affine3f linear = Component::InverseWorldLinear(&node, snapshot);
    EXPECT_TRUE(rotation.linear().isApprox(minus90, 1e-5f)) << rotation.matrix();
    EXPECT_TRUE(linear.linear().isApprox(minus90 / 2.0f, 1e-5f)) << linear.matrix();
    // Neither result carries a translation, even though outer and the model are placed away from
    // the origin.
    EXPECT_EQ(rotation.translation(), Eigen::Vector3f::Zero());
    EXPECT_EQ(linear.translation(), Eigen::Vector3f::Zero());
    // The bottom row stays (0, 0, 0, 1), so the result remains an affine matrix.
    EXPECT_EQ(rotation.matrix().row(3), Eigen::RowVector4f(0, 0, 0, 1));
}
