/*
 * Tests how TransformHandler edits a node's TransformComponent, which keeps translation, rotation
 * and scale alongside a composed matrix. The tests also check that the fields and the matrix agree
 * after each operation. NestedTransformHandler reads the committed snapshot to turn world-space
 * requests into the parent's frame. ModelOrAssemblyTransformHandler additionally moves or
 * recomputes world boxes and keeps or drops voxel grids. Comparisons go through tolerance helpers
 * because rotations are built from degrees in single precision.
 */
#include <gtest/gtest.h>

#include "components/TransformHandler.h"
#include "components/VoxelGridStatus.h"
#include "components/tests/SceneFixture.h"

using namespace ComponentTest;
using Component::TransformComponent;
using Component::TransformHandler;

namespace {

// The sine and cosine of 45 degrees, which are the nonzero quaternion parts of any 90-degree turn
// about one axis.
constexpr float HALF_SQRT2 = 0.70710678f;

const TransformComponent& transformOf(const Node& node) {
    return *node.GetComponent<TransformComponent>();
}

// Uses the composed matrix rather than the stored fields, so a case that checks both catches a
// stale matrix.
Eigen::Vector3f apply(const Node& node, const Eigen::Vector3f& point) {
    return transformOf(node).matrix * point;
}

::testing::AssertionResult near(const Eigen::Vector4f& actual, const Eigen::Vector4f& expected) {
    // The largest absolute coordinate difference must be within 1e-6 for quaternion coefficients;
    // 3-vectors below get 1e-5.
    if ((actual - expected).cwiseAbs().maxCoeff() <= 1e-6f) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.transpose() << " vs " << expected.transpose();
}

::testing::AssertionResult near(const Eigen::Vector3f& actual, const Eigen::Vector3f& expected) {
    if ((actual - expected).cwiseAbs().maxCoeff() <= 1e-5f) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.transpose() << " vs " << expected.transpose();
}

}  // namespace

// Angles are in degrees and quaternions are compared in Eigen's coefficient order (x, y, z, w). In
// the third case the quaternion equals qx·qy: (0,0,1) is first turned about y to (1,0,0), which
// the x turn then leaves in place.
TEST(TransformHandler, EulerAnglesComposeAboutFixedAxes) {
    struct Case {
        Eigen::Vector3f angles;
        Eigen::Vector4f quaternion;  // x, y, z, w
        Eigen::Vector3f point;
        Eigen::Vector3f image;
    };
    const std::vector<Case> cases = {
        {{90, 0, 0}, {HALF_SQRT2, 0, 0, HALF_SQRT2}, {0, 1, 0}, {0, 0, 1}},
        {{0, 0, 90}, {0, 0, HALF_SQRT2, HALF_SQRT2}, {1, 0, 0}, {0, 1, 0}},
        {{90, 90, 0}, {0.5f, 0.5f, 0.5f, 0.5f}, {0, 0, 1}, {1, 0, 0}},
    };
    for (const Case& test : cases) {
        Node node;
        TransformHandler(node).SetRotationEuler(test.angles);
        EXPECT_TRUE(near(transformOf(node).rotation.coeffs(), test.quaternion));
        EXPECT_TRUE(near(apply(node, test.point), test.image));
    }
}

// Two 90-degree turns about x and z do not commute. Rotate puts the new turn to the left of the
// present one (rz·rx), and RotateLocal puts it to the right (rx·rz).
TEST(TransformHandler, RotateActsAfterAndRotateLocalBeforeThePresentRotation) {
    Node global;
    Node local;
    TransformHandler(global).SetRotationEuler({90, 0, 0});
    TransformHandler(local).SetRotationEuler({90, 0, 0});
    TransformHandler(global).Rotate(Eigen::Vector3f(0, 0, 90));
    TransformHandler(local).RotateLocal(Eigen::Vector3f(0, 0, 90));
    const Eigen::Matrix3f rx = Eigen::AngleAxisf(EIGEN_PI / 2, Eigen::Vector3f::UnitX()).matrix();
    const Eigen::Matrix3f rz = Eigen::AngleAxisf(EIGEN_PI / 2, Eigen::Vector3f::UnitZ()).matrix();
    EXPECT_TRUE(transformOf(global).matrix.linear().isApprox(rz * rx, 1e-5f));
    EXPECT_TRUE(transformOf(local).matrix.linear().isApprox(rx * rz, 1e-5f));
    // Guards against both paths giving the same matrix, which would make the two checks above pass
    // trivially.
    EXPECT_FALSE(
        transformOf(global).matrix.linear().isApprox(transformOf(local).matrix.linear(), 1e-3f));

    Node axis;
    // The axis-and-angle overload takes the angle in degrees; a 90-degree turn about +z gives the
    // quaternion (0,0,√½,√½).
    TransformHandler(axis).Rotate(Eigen::Vector3f(0, 0, 1), 90.0f);
    EXPECT_TRUE(near(transformOf(axis).rotation.coeffs(), {0, 0, HALF_SQRT2, HALF_SQRT2}));
}

// A length of 1.01 is stored as given, while 1.02 and 2.0 are scaled back to 1, so the cut-off
// lies between 1.01 and 1.02. A short length of 0.5 is never lengthened.
TEST(TransformHandler, OnlyClearlyOverlongQuaternionsAreRenormalised) {
    struct Case {
        float w;
        float stored;
    };
    for (const Case& test :
         {Case{2.0f, 1.0f}, Case{1.01f, 1.01f}, Case{1.02f, 1.0f}, Case{0.5f, 0.5f}}) {
        Node node;
        TransformHandler(node).SetRotation(Eigen::Quaternionf(test.w, 0, 0, 0));
        EXPECT_FLOAT_EQ(transformOf(node).rotation.w(), test.stored) << test.w;
    }
}

TEST(TransformHandler, LocalAndGlobalScalingAndTranslation) {
    Node turned;
    TransformHandler handler(turned);
    handler.SetRotationEuler({0, 0, 90});
    handler.SetScale({3, 3, 3});
    // The local x axis points along world y after the 90-degree turn, so a local step of 1 becomes
    // translation (0,1,0) whatever the scale.
    handler.TranslateLocal({1, 0, 0});
    EXPECT_TRUE(near(transformOf(turned).translation, {0, 1, 0}));  // scale does not apply
    handler.SetScale({1, 1, 1});
    // A global stretch along x lands on the node's local y axis after the 90-degree turn, so scale
    // (1,1,1) becomes (1,2,1).
    handler.ScaleGlobal({2, 1, 1});
    EXPECT_TRUE(near(transformOf(turned).scale, {1, 2, 1}));

    Node plain;
    TransformHandler(plain).ScaleGlobal({-2, 1, 1});  // never mirrors
    EXPECT_EQ(transformOf(plain).scale, Eigen::Vector3f(2, 1, 1));
}

// The given matrix is kept bit for bit and translation is read off exactly. Scale and rotation are
// extracted from the linear part and are only compared within tolerance.
TEST(TransformHandler, SetTransformDecomposesAndKeepsTheMatrixUntilTheNextChange) {
    Eigen::Affine3f given = Eigen::Translation3f(1, 2, 3) *
                            Eigen::AngleAxisf(EIGEN_PI / 2, Eigen::Vector3f::UnitX()) *
                            Eigen::Scaling(2.0f, 3.0f, 4.0f);
    Node node;
    TransformHandler handler(node);
    handler.SetTransform(given);
    const auto& transform = transformOf(node);
    EXPECT_EQ(transform.matrix.matrix(), given.matrix());
    EXPECT_EQ(transform.translation, Eigen::Vector3f(1, 2, 3));
    EXPECT_TRUE(near(transform.scale, {2, 3, 4}));
    EXPECT_TRUE(near(transform.rotation.coeffs(), {HALF_SQRT2, 0, 0, HALF_SQRT2}));
    // A shear survives only until the matrix is rebuilt.
    Eigen::Affine3f sheared = Eigen::Affine3f::Identity();
    sheared.linear()(0, 1) = 0.5f;
    handler.SetTransform(sheared);
    EXPECT_EQ(transformOf(node).matrix.matrix(), sheared.matrix());
    // Even a zero translation rebuilds the matrix from translation, rotation and scale, which
    // cannot express the shear.
    handler.Translate({0, 0, 0});
    EXPECT_NE(transformOf(node).matrix.matrix(), sheared.matrix());
}

// Constructing a handler is enough to attach an identity TransformComponent, so handlers can be
// used on bare nodes.
TEST(TransformHandler, ABuiltHandlerGivesTheNodeATransform) {
    Node node;
    EXPECT_FALSE(node.HasComponent<TransformComponent>());
    TransformHandler handler(node);
    EXPECT_TRUE(node.HasComponent<TransformComponent>());
    EXPECT_TRUE(transformOf(node).matrix.matrix().isIdentity(0.0f));
}

// Global requests are mapped through the parent's transform. A world shift of 10 in x under a
// parent scaled 2 in x becomes a local shift of 5. Under a parent turned 90 degrees about z, world
// x is the parent's -y, so a 30-degree world x turn equals a -30-degree turn about the child's y.
TEST(TransformHandler, GlobalOperationsConvertIntoTheParentFrame) {
    SceneGraph::MasterSceneGraph master;
    NodeId stretched, turned, child, turnedChild;
    {
        auto edit = master.Edit();
        stretched = addAssembly(edit, edit.RootId(), "stretched");
        turned = addAssembly(edit, edit.RootId(), "turned");
        child = addModel(edit, stretched, "child", {0, 0, 0}, {1, 1, 1});
        turnedChild = addModel(edit, turned, "turned child", {0, 0, 0}, {1, 1, 1});
        TransformHandler(edit.EditNode(stretched)).SetScale({2, 1, 1});
        TransformHandler(edit.EditNode(turned)).SetRotationEuler({0, 0, 90});
        master.Commit(edit);
    }
    auto snapshot = master.Read();
    auto edit = snapshot.Edit();
    Component::NestedTransformHandler(edit.EditNode(child), snapshot, edit)
        .TranslateGlobal({10, 0, 0});
    EXPECT_TRUE(near(transformOf(edit.EditNode(child)).translation, {5, 0, 0}));

    Component::NestedTransformHandler(edit.EditNode(turnedChild), snapshot, edit)
        .RotateGlobal({30, 0, 0});
    Node expected;
    TransformHandler(expected).Rotate(Eigen::Vector3f(0, -30, 0));
    EXPECT_TRUE(near(transformOf(edit.EditNode(turnedChild)).rotation.coeffs(),
                     transformOf(expected).rotation.coeffs()));
}

// The assembly turns by 90 degrees about z and scales by 2, so the parent's x axis maps to world
// (0,2,0) and its y axis to world (-2,0,0). Translate by (1,0,0) then SetPosition to (1,1,0) moves
// the box by (0,2,0) plus (-2,0,0), giving (-2,2,0).
TEST(TransformHandler, NestedTranslationsShiftWorldBoxesInWorldAxes) {
    SceneGraph::MasterSceneGraph master;
    NodeId assembly, model;
    {
        auto edit = master.Edit();
        assembly = addAssembly(edit, edit.RootId(), "a");
        model = addModel(edit, assembly, "m", {0, 0, 0}, {1, 1, 1});
        Component::TransformHandler turning(edit.EditNode(assembly));
        turning.SetRotationEuler({0, 0, 90});
        turning.SetScale({2, 2, 2});
        Component::ComputeWorldBoundingBox(edit.EditNode(assembly), edit);
        master.Commit(edit);
    }
    auto snapshot = master.Read();
    const Component::Box before = boxOf(snapshot, model);
    auto edit = snapshot.Edit();
    Component::ModelOrAssemblyTransformHandler handler(edit.EditNode(model), snapshot, edit);
    handler.Translate({1, 0, 0});    // along the parent's x: world +y, doubled
    handler.SetPosition({1, 1, 0});  // a further step along the parent's y: world -x, doubled
    master.Commit(edit);
    auto after = master.Read();
    EXPECT_TRUE(near(boxOf(after, model).min, before.min + Eigen::Vector3f(-2, 2, 0)));
    // The assembly's only child moved, so the assembly's box is refreshed to match the child's.
    EXPECT_TRUE(near(boxOf(after, assembly).max, boxOf(after, model).max));
    // The shifted box is the box recomputed from the mesh.
    auto check = after.Edit();
    Component::ComputeWorldBoundingBox(check.EditNode(assembly), check);
    EXPECT_TRUE(near(check.EditNode(model).GetComponent<Component::BBoxComponent>()->box.min,
                     boxOf(after, model).min));
}

// The mesh spans (0,0,0) to (2,1,1) under a root-level model. Translation shifts the box and keeps
// the grids. A 90-degree turn about z about the model origin at (10,0,0) maps x in [0,2] and y in
// [0,1] to x in [9,10] and y in [0,2], and drops the grids.
TEST(TransformHandler, ModelTranslationsMoveBoxesAndRotationsRecomputeThem) {
    SceneGraph::MasterSceneGraph master;
    NodeId model;
    {
        auto edit = master.Edit();
        model = addModel(edit, edit.RootId(), "m", {0, 0, 0}, {2, 1, 1});
        Component::ComputeWorldBoundingBox(edit.EditNode(model), edit);
        setGrids(edit, model);
        master.Commit(edit);
    }
    auto snapshot = master.Read();
    auto edit = snapshot.Edit();
    Component::ModelOrAssemblyTransformHandler handler(edit.EditNode(model), snapshot, edit);
    // Setting the position to its present value must leave box and grids untouched.
    handler.SetPosition({0, 0, 0});  // the present position: a zero shift
    handler.TranslateGlobal({10, 0, 0});
    EXPECT_EQ(edit.EditNode(model).GetComponent<Component::BBoxComponent>()->box.min,
              Eigen::Vector3f(10, 0, 0));
    EXPECT_TRUE(Component::IsVoxelized(edit.EditNode(model)));
    handler.RotateLocal(Eigen::Vector3f(0, 0, 1), 90.0f);
    const auto& box = edit.EditNode(model).GetComponent<Component::BBoxComponent>()->box;
    EXPECT_TRUE(near(box.min, {9, 0, 0}));
    EXPECT_TRUE(near(box.max, {10, 2, 1}));
    EXPECT_FALSE(Component::IsVoxelized(edit.EditNode(model)));
}
