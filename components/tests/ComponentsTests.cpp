/*
 * Tests for component defaults and copy behaviour. Fresh components hold fixed defaults. Clone
 * shares pointer-held data such as meshes, geometry, images and voxel grids, while it copies plain
 * values. TransformComponent copies made by an edit sit on 32-byte boundaries. Duplicating a model
 * remaps its gradient stop ids to the duplicated stop nodes. The defaults test reads each
 * component through EditComponent on an empty node, which creates it.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>

#include "components/GroupComponent.h"
#include "components/ModelComponent.h"
#include "components/NameComponent.h"
#include "components/TextureComponent.h"
#include "components/tests/SceneFixture.h"
#include "core/Bitmap.h"

using namespace ComponentTest;
using Component::BBoxComponent;
using Component::TextureComponent;
using Component::TransformComponent;

TEST(Components, NewComponentsHoldTheirDefaults) {
    Node node;
    const auto& bbox = node.EditComponent<BBoxComponent>();
    // The empty box is inverted, with min at FLT_MAX and max at -FLT_MAX; that pair is how every
    // empty box in these tests is recognised.
    EXPECT_EQ(bbox.box.min, Eigen::Vector3f::Constant(FLT_MAX));
    EXPECT_EQ(bbox.box.max, Eigen::Vector3f::Constant(-FLT_MAX));
    EXPECT_FALSE(bbox.isInTrayBounds);

    const auto& texture = node.EditComponent<TextureComponent>();
    // The image adjustments start neutral: zero brightness, unit contrast and unit saturation.
    EXPECT_EQ(texture.brightness, 0.0f);
    EXPECT_EQ(texture.contrast, 1.0f);
    EXPECT_EQ(texture.saturation, 1.0f);

    const auto& transform = node.EditComponent<TransformComponent>();
    EXPECT_TRUE(transform.matrix.matrix().isIdentity(0.0f));
    // Eigen stores quaternion coefficients as x, y, z, w, so (0, 0, 0, 1) is the identity
    // rotation.
    EXPECT_EQ(transform.rotation.coeffs(), Eigen::Vector4f(0, 0, 0, 1));
    EXPECT_EQ(transform.scale, Eigen::Vector3f::Ones());

    EXPECT_TRUE(node.EditComponent<Component::VisibilityComponent>().visible);
    EXPECT_FALSE(node.EditComponent<Component::GroupComponent>().isAssembly);
    EXPECT_EQ(node.EditComponent<Component::ModelComponent>().unit, Base::LengthUnitType::MM);
    EXPECT_EQ(node.EditComponent<Component::MaterialRatiosComponent>().value.size(), 0);

    const auto& grids = node.EditComponent<Voxelization::VoxelGridsComponent>();
    EXPECT_EQ(grids.voxelGrids, nullptr);
    EXPECT_EQ(grids.mode, 0);
    EXPECT_FALSE(grids.imported);
}

TEST(Components, ClonesShareHeavyDataAndCopyValues) {
    Node source;
    auto mesh = boxMesh(Eigen::Vector3f::Zero(), Eigen::Vector3f::Ones());
    source.EditComponent<Component::MeshComponent>().mesh = mesh;
    auto plane = std::make_shared<Geometry::ParametricPlane>(1.0f, 1.0f);
    source.EditComponent<Component::ParametricGeometryComponent>().geometry = plane;
    auto image = std::make_shared<TextureComponent::Image>(2, 2);
    auto& texture = source.EditComponent<TextureComponent>();
    texture.source = image;
    texture.adjusted = image;
    source.EditComponent<Component::MaterialRatiosComponent>().value = Eigen::Vector3d(1, 2, 3);
    auto& grids = source.EditComponent<Voxelization::VoxelGridsComponent>();
    grids.voxelGrids = fakeGrids();
    grids.mode = 1;
    grids.imported = true;

    // Pointer-held data is shared: each clone's pointer equals the source's, so no mesh, geometry
    // or image is copied.
    EXPECT_EQ(source.GetComponent<Component::MeshComponent>()->Clone()->mesh, mesh);
    EXPECT_EQ(source.GetComponent<Component::ParametricGeometryComponent>()->Clone()->geometry,
              plane);
    auto textureClone = source.GetComponent<TextureComponent>()->Clone();
    EXPECT_EQ(textureClone->source, image);
    EXPECT_EQ(textureClone->adjusted, image);
    // The ratios vector is held by value, so writing 9 into the clone leaves the source's 1 in
    // place.
    auto ratiosClone = source.GetComponent<Component::MaterialRatiosComponent>()->Clone();
    ratiosClone->value[0] = 9;
    EXPECT_EQ(source.GetComponent<Component::MaterialRatiosComponent>()->value[0], 1);
    auto gridsClone = source.GetComponent<Voxelization::VoxelGridsComponent>()->Clone();
    // The grids pointer is shared as well, while mode and imported are copied.
    EXPECT_EQ(gridsClone->voxelGrids, grids.voxelGrids);
    EXPECT_EQ(gridsClone->mode, 1);
    EXPECT_TRUE(gridsClone->imported);
}

TEST(Components, TransformClonesAreAligned) {
    SceneGraph::MasterSceneGraph master;
    NodeId id;
    {
        auto edit = master.Edit();
        Node node;
        node.EditComponent<TransformComponent>();
        id = edit.AddNode(std::move(node)).Id();
        master.Commit(edit);
    }
    for (int i = 0; i < 8; ++i) {
        auto edit = master.Edit();
        // Each round's EditNode gives the edit its own copy of the committed transform. Eight
        // rounds check that every such copy lands on a 32-byte boundary, as vectorised fixed-size
        // Eigen members may require.
        auto& clone = edit.EditNode(id).EditComponent<TransformComponent>();
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&clone) % 32, 0u);
        master.Commit(edit);
    }
}

TEST(Components, DuplicatedGradientsFollowStopsDuplicatedWithThem) {
    SceneGraph::MasterSceneGraph master;
    NodeId model, first, second, outsideModel;
    {
        auto edit = master.Edit();
        model =
            addModel(edit, edit.RootId(), "m", Eigen::Vector3f::Zero(), Eigen::Vector3f::Ones());
        first = addStop(edit, model, {0, 0, 0}, Eigen::Vector3f::UnitZ(), {1, 0});
        second = addStop(edit, model, {0, 0, 1}, -Eigen::Vector3f::UnitZ(), {0, 1});
        // The model's gradient refers to its own two stop children by id.
        edit.EditNode(model).EditComponent<Component::MaterialGradientComponent>().stops = {first,
                                                                                            second};
        // A second model whose gradient uses the first model's stops.
        outsideModel =
            addModel(edit, edit.RootId(), "o", Eigen::Vector3f::Zero(), Eigen::Vector3f::Ones());
        edit.EditNode(outsideModel).EditComponent<Component::MaterialGradientComponent>().stops = {
            first, second};
        master.Commit(edit);
    }
    auto edit = master.Edit();
    // Duplicating a node copies its children too. The outside model has no stop children of its
    // own, so its gradient's stops are not duplicated with it.
    NodeId modelCopy = edit.DuplicateNode(model).Id();
    NodeId outsideCopy = edit.DuplicateNode(outsideModel).Id();
    master.Commit(edit);
    auto snapshot = master.Read();
    const auto& copiedChildren = snapshot.NodeById(modelCopy)->Children();
    // Child 0 of the copy is the mesh part, so the copied stops are children 1 and 2. The copy's
    // gradient must point at them and not at the originals.
    ASSERT_EQ(copiedChildren.size(), 3u);  // mesh part, then the two stops
    EXPECT_EQ(
        snapshot.NodeById(modelCopy)->GetComponent<Component::MaterialGradientComponent>()->stops,
        (std::vector<std::uint32_t>{copiedChildren[1], copiedChildren[2]}));
    // Stops that were not duplicated along with the node keep their original ids.
    EXPECT_EQ(
        snapshot.NodeById(outsideCopy)->GetComponent<Component::MaterialGradientComponent>()->stops,
        (std::vector<std::uint32_t>{first, second}));
    // The source model's gradient is left untouched by the duplication.
    EXPECT_EQ(snapshot.NodeById(model)->GetComponent<Component::MaterialGradientComponent>()->stops,
              (std::vector<std::uint32_t>{first, second}));
}
