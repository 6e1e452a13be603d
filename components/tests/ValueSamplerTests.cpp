/*
 * Tests CreateValueSampler, which reads a model's fixed material ratios or its gradient stops from
 * a snapshot and returns a sampler whose Sample gives the mixture at a point, or null when the
 * setup is incomplete. Fixed ratios take precedence over a gradient. A gradient of two plane stops
 * blends linearly between the planes and clamps beyond them. The stops are captured when the
 * sampler is created, shifted by the given offset.
 */
#include <gtest/gtest.h>

#include "components/ValueSampler.h"
#include "components/tests/SceneFixture.h"

using namespace ComponentTest;

namespace {

// Builds a dynamic vector of exactly as many entries as listed, for comparing samples of any
// length.
Eigen::VectorXd vec(std::initializer_list<double> values) {
    Eigen::VectorXd result(static_cast<Eigen::Index>(values.size()));
    Eigen::Index i = 0;
    for (double value : values) result[i++] = value;
    return result;
}

// A model with facing stop planes at z = 0 (normal +z, ratios (1, 0)) and z = 10 (normal -z,
// ratios (0, 1)).
struct GradientScene {
    SceneGraph::MasterSceneGraph master;
    NodeId model, first, second;
    // The model's box spans z from 0 to 10. Its two stops are cut-down planes one unit square
    // each, listed on the model's gradient in order.
    explicit GradientScene(std::vector<double> secondRatios = {0, 1}) {
        auto edit = master.Edit();
        model = addModel(edit, edit.RootId(), "m", {0, 0, 0}, {1, 1, 10});
        first = addStop(edit, model, {0, 0, 0}, Eigen::Vector3f::UnitZ(), {1, 0});
        second = addStop(edit, model, {0, 0, 10}, -Eigen::Vector3f::UnitZ(), secondRatios);
        edit.EditNode(model).EditComponent<Component::MaterialGradientComponent>().stops = {first,
                                                                                            second};
        master.Commit(edit);
    }
};

}  // namespace

// Ratios (2,2,0) sum to 4 and become (0.5,0.5,0). The exact comparison holds at the origin and at
// (5,-3,100), far outside the box and past both planes, so the gradient is ignored.
TEST(ValueSampler, FixedRatiosAreNormalisedOnceAndWinOverAGradient) {
    GradientScene scene;
    {
        auto edit = scene.master.Edit();
        edit.EditNode(scene.model).EditComponent<Component::MaterialRatiosComponent>().value =
            vec({2, 2, 0});
        scene.master.Commit(edit);
    }
    auto snapshot = scene.master.Read();
    auto sampler =
        Component::CreateValueSampler(*snapshot.NodeById(scene.model), snapshot, {0, 0, 0});
    ASSERT_NE(sampler, nullptr);
    for (const Eigen::Vector3f& point : {Eigen::Vector3f(0, 0, 0), Eigen::Vector3f(5, -3, 100)}) {
        EXPECT_EQ(sampler->Sample(point), vec({0.5, 0.5, 0}));
    }
}

// A point at z = 2.5 lies a quarter of the way from the first plane to the second, giving (1 -
// 0.25, 0.25) = (0.75, 0.25). Points below z = 0 or above z = 10 keep the nearer stop's ratios.
// The x and y of (3,4) play no part because both planes are perpendicular to z.
TEST(ValueSampler, FacingStopsBlendBetweenThePlanes) {
    GradientScene scene;
    auto snapshot = scene.master.Read();
    auto sampler =
        Component::CreateValueSampler(*snapshot.NodeById(scene.model), snapshot, {0, 0, 0});
    ASSERT_NE(sampler, nullptr);
    struct Case {
        float z;
        Eigen::VectorXd expected;
    };
    const std::vector<Case> cases = {{2.5f, vec({0.75, 0.25})}, {0.0f, vec({1, 0})},
                                     {10.0f, vec({0, 1})},      {-5.0f, vec({1, 0})},
                                     {15.0f, vec({0, 1})},      {5.0f, vec({0.5, 0.5})}};
    for (const Case& test : cases) {
        Eigen::VectorXd result = sampler->Sample({3, 4, test.z});
        EXPECT_TRUE(result.isApprox(test.expected, 1e-6))
            << "z = " << test.z << ": " << result.transpose();
    }
}

// With the normals pointing away from each other the weights swap: z = 2.5 gives (0.25, 0.75), and
// the clamped ends swap too, so the blend follows the normals rather than the stop order alone.
TEST(ValueSampler, StopsAwayFromEachOtherMirrorTheBlend) {
    SceneGraph::MasterSceneGraph master;
    auto edit = master.Edit();
    NodeId model = addModel(edit, edit.RootId(), "m", {0, 0, 0}, {1, 1, 10});
    NodeId first = addStop(edit, model, {0, 0, 0}, -Eigen::Vector3f::UnitZ(), {1, 0});
    NodeId second = addStop(edit, model, {0, 0, 10}, Eigen::Vector3f::UnitZ(), {0, 1});
    edit.EditNode(model).EditComponent<Component::MaterialGradientComponent>().stops = {first,
                                                                                        second};
    master.Commit(edit);
    auto snapshot = master.Read();
    auto sampler = Component::CreateValueSampler(*snapshot.NodeById(model), snapshot, {0, 0, 0});
    ASSERT_NE(sampler, nullptr);
    EXPECT_TRUE(sampler->Sample({0, 0, 2.5f}).isApprox(vec({0.25, 0.75}), 1e-6));
    EXPECT_TRUE(sampler->Sample({0, 0, -1}).isApprox(vec({0, 1}), 1e-6));
    EXPECT_TRUE(sampler->Sample({0, 0, 11}).isApprox(vec({1, 0}), 1e-6));
}

TEST(ValueSampler, TheSamplerIsFixedAtCreationAndHonoursTheOffset) {
    GradientScene scene;
    auto snapshot = scene.master.Read();
    auto sampler =
        Component::CreateValueSampler(*snapshot.NodeById(scene.model), snapshot, {0, 0, 5});
    ASSERT_NE(sampler, nullptr);
    {
        // The second stop is moved to z = 100 after creation. The expected samples still use z =
        // 10 shifted by the offset: at 7.5 the weight is (15 - 7.5)/10 = 0.75 for the first stop.
        auto edit = snapshot.Edit();
        Component::TransformHandler(edit.EditNode(scene.second)).SetPosition({0, 0, 100});
        scene.master.Commit(edit);
    }
    // Stops shifted by the offset: the first plane at z = 5, the second at z = 15.
    EXPECT_TRUE(sampler->Sample({0, 0, 7.5f}).isApprox(vec({0.75, 0.25}), 1e-6));
    EXPECT_TRUE(sampler->Sample({0, 0, 5}).isApprox(vec({1, 0}), 1e-6));
}

// A bare node gives no sampler. Each case then breaks one part of a working gradient, and for
// every such model HasMaterialRatios must agree by reporting false.
TEST(ValueSampler, IncompleteMixturesGiveNoSampler) {
    {
        Node plain;
        SceneGraph::MasterSceneGraph master;
        EXPECT_EQ(Component::CreateValueSampler(plain, master.Read(), {0, 0, 0}), nullptr);
    }
    struct Case {
        const char* what;
        std::function<void(MutableSceneGraph&, const GradientScene&)> spoil;
    };
    const std::vector<Case> cases = {
        {"one stop",
         [](MutableSceneGraph& edit, const GradientScene& scene) {
             edit.EditNode(scene.model)
                 .EditComponent<Component::MaterialGradientComponent>()
                 .stops = {scene.first};
         }},
        {"stop deleted", [](MutableSceneGraph& edit,
                            const GradientScene& scene) { edit.DeleteNode(scene.second); }},
        {"stop without ratios",
         [](MutableSceneGraph& edit, const GradientScene& scene) {
             edit.EditNode(scene.first).RemoveComponent<Component::MaterialRatiosComponent>();
         }},
        {"stop without plane",
         [](MutableSceneGraph& edit, const GradientScene& scene) {
             edit.EditNode(scene.second).RemoveComponent<Component::ParametricGeometryComponent>();
         }},
        {"stops of different lengths",
         [](MutableSceneGraph& edit, const GradientScene& scene) {
             // Three entries against the first stop's two.
             edit.EditNode(scene.second).EditComponent<Component::MaterialRatiosComponent>().value =
                 vec({0, 1, 0});
         }},
    };
    for (const Case& test : cases) {
        // A fresh scene per case keeps each spoil from carrying over into the next.
        GradientScene scene;
        auto edit = scene.master.Edit();
        test.spoil(edit, scene);
        scene.master.Commit(edit);
        auto snapshot = scene.master.Read();
        const Node& model = *snapshot.NodeById(scene.model);
        EXPECT_EQ(Component::CreateValueSampler(model, snapshot, {0, 0, 0}), nullptr) << test.what;
        EXPECT_FALSE(Component::HasMaterialRatios(model, snapshot)) << test.what;
    }
}

// The second stop's ratios sum to zero and both planes coincide at z = 0 facing +z, so the gap
// between them is zero. Samples on, above and below the plane must still be finite.
TEST(ValueSampler, ZeroSumsAndCoincidentPlanesStayFinite) {
    GradientScene scene({0, 0});
    {
        auto edit = scene.master.Edit();
        // Both planes at z = 0 facing the same way.
        Component::TransformHandler handler(edit.EditNode(scene.second));
        handler.SetPosition({0, 0, 0});
        handler.SetRotation(Eigen::Quaternionf::Identity());
        scene.master.Commit(edit);
    }
    auto snapshot = scene.master.Read();
    auto sampler =
        Component::CreateValueSampler(*snapshot.NodeById(scene.model), snapshot, {0, 0, 0});
    ASSERT_NE(sampler, nullptr);
    for (float z : {0.0f, 3.0f, -3.0f}) {
        EXPECT_TRUE(sampler->Sample({0, 0, z}).allFinite()) << z;
    }
    // On the shared plane the first stop's ratios win.
    EXPECT_EQ(sampler->Sample({0, 0, 0}), vec({1, 0}));
}
