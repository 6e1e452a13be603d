/*
 * Checks the label grid type: its defaults on creation, the per-material histogram, the
 * active-voxel bounding box kept in grid metadata, the copy and transform-sharing constructors,
 * and one-time type registration. Each test builds grids through LabelGrid::create with a list
 * from MakeMaterials, and the length of that list sets how many histogram bins UpdateHistogram
 * fills. The fixture calls Init before every test, so the grid and metadata types are registered
 * before any grid or metadata is made. The tests call UpdateHistogram and UpdateActiveVoxelMeta
 * explicitly after editing voxels and only then read the results.
 */
#include <gtest/gtest.h>

#include <thread>

#include "voxelization/LabelGrid.h"

namespace Voxelization {
namespace {

// Only the length and the distinct names M0, M1, … matter here; the length is what gives a new
// grid its count of zeroed histogram bins.
Materials::MaterialList MakeMaterials(size_t count) {
    Materials::MaterialList materials(count);
    for (size_t i = 0; i < count; ++i) {
        materials[i].manufacturer = "Maker";
        materials[i].name = "M" + std::to_string(i);
    }
    return materials;
}

class LabelGridTest : public ::testing::Test {
protected:
    // Init must run before LabelGrid::create or the metadata factory is used, and it must tolerate
    // repeated calls, because the last test calls it again from two threads.
    void SetUp() override { Init(); }
};

TEST_F(LabelGridTest, NewGridIsEmptyNamedWithEmptyBoxAndZeroHistogram) {
    auto grid = LabelGrid::create(AirLabel, openvdb::Vec3d(0.1, 0.2, 0.05), MakeMaterials(4));
    EXPECT_EQ(grid->getName(), "labelGrid");
    // 255 is the air label, so every unset voxel reads as air.
    EXPECT_EQ(grid->background(), 255);
    EXPECT_EQ(grid->activeVoxelCount(), 0u);
    EXPECT_EQ(grid->histogram, std::vector<std::uint64_t>(4, 0));
    EXPECT_EQ(grid->materials.size(), 4u);
    EXPECT_TRUE(MetaActiveVoxelBoundingBox(*grid).empty());
    // A fresh grid already stores an empty box equal to a default CoordBBox, so the lookup
    // succeeds without any refresh.
    EXPECT_EQ(MetaActiveVoxelBoundingBox(*grid), openvdb::math::CoordBBox());
    const openvdb::Vec3d voxelSize = grid->voxelSize();
    EXPECT_DOUBLE_EQ(voxelSize.x(), 0.1);
    EXPECT_DOUBLE_EQ(voxelSize.y(), 0.2);
    EXPECT_DOUBLE_EQ(voxelSize.z(), 0.05);
    // The index space is scaled only: index (10, 10, 10) lies at (1, 2, 0.5).
    const openvdb::Vec3d world = grid->indexToWorld(openvdb::Coord(10, 10, 10));
    EXPECT_NEAR(world.x(), 1.0, 1e-12);
    EXPECT_NEAR(world.y(), 2.0, 1e-12);
    EXPECT_NEAR(world.z(), 0.5, 1e-12);
}

TEST_F(LabelGridTest, HistogramCountsTilesAtEveryLevelWithTheirVoxels) {
    auto grid = LabelGrid::create(AirLabel, openvdb::Vec3d(1.0), MakeMaterials(5));
    LabelTree& tree = grid->tree();
    // Level 3 (root) tile: 4096^3 voxels; level 2 tile: 128^3; level 1 tile: 8^3; a voxel: 1.
    tree.addTile(3, openvdb::Coord(0, 0, 0), 3, true);
    // Tile origins are aligned to their level: x 4096 starts the next root tile, the 128-wide tile
    // covers 4096..4223, and the 8-wide tile starts at 4224, so no region is counted twice.
    tree.addTile(2, openvdb::Coord(4096, 0, 0), 3, true);
    tree.addTile(1, openvdb::Coord(4096 + 128, 0, 0), 3, true);
    tree.setValueOn(openvdb::Coord(4096 + 256, 0, 0), 3);
    // Labels 0 and 4 get one voxel each at negative coordinates, and bins 1 and 2 stay at zero.
    tree.setValueOn(openvdb::Coord(-1, -1, -1), 0);
    tree.setValueOn(openvdb::Coord(-2, -1, -1), 4);
    // Inactive values are never counted, whatever they hold.
    tree.setValueOff(openvdb::Coord(-3, -1, -1), 2);
    grid->UpdateHistogram();
    // The sum needs 64 bits: 2^36 from the root tile overflows 32 bits, while 2^21 + 512 + 1 would
    // fit.
    const std::uint64_t expected3 = (std::uint64_t{1} << 36) + (1u << 21) + 512 + 1;
    EXPECT_EQ(grid->histogram, (std::vector<std::uint64_t>{1, 0, 0, expected3, 1}));
}

TEST_F(LabelGridTest, HistogramSkipsValuesWithoutMaterialAndFollowsTheMaterialList) {
    auto grid = LabelGrid::create(AirLabel, openvdb::Vec3d(1.0), MakeMaterials(2));
    grid->tree().setValueOn(openvdb::Coord(0, 0, 0), 1);
    grid->tree().setValueOn(openvdb::Coord(1, 0, 0), 2);    // no third material yet
    grid->tree().setValueOn(openvdb::Coord(2, 0, 0), 255);  // AIR stored active
    grid->UpdateHistogram();
    // Only label 1 is counted, because label 2 lies past the two-entry list and 255 is air, so
    // neither has a bin.
    EXPECT_EQ(grid->histogram, (std::vector<std::uint64_t>{0, 1}));

    grid->materials = MakeMaterials(3);
    // Replacing the material list leaves the histogram at its old size until UpdateHistogram runs.
    EXPECT_EQ(grid->histogram.size(), 2u);
    grid->UpdateHistogram();
    // With a third material, the voxel labelled 2 now gets counted.
    EXPECT_EQ(grid->histogram, (std::vector<std::uint64_t>{0, 1, 1}));

    grid->materials.clear();
    grid->UpdateHistogram();
    EXPECT_TRUE(grid->histogram.empty());
}

TEST_F(LabelGridTest, ActiveVoxelMetaStoresTheExactBoxAndReplacesIt) {
    auto grid = LabelGrid::create(AirLabel, openvdb::Vec3d(1.0), MakeMaterials(1));
    grid->tree().setValueOn(openvdb::Coord(2, 0, -5), 0);
    grid->tree().setValueOn(openvdb::Coord(10, 7, 3), 0);
    UpdateActiveVoxelMeta(*grid);
    // The box includes both corner voxels and takes its per-axis minimum and maximum from
    // different voxels.
    EXPECT_EQ(MetaActiveVoxelBoundingBox(*grid),
              openvdb::math::CoordBBox(openvdb::Coord(2, 0, -5), openvdb::Coord(10, 7, 3)));

    // An active tile counts with its full extent.
    grid->tree().addTile(1, openvdb::Coord(64, 0, 0), 0, true);
    UpdateActiveVoxelMeta(*grid);
    // The level-1 tile at x 64 covers 64..71 in x and 0..7 in y and z, which raises the maximum to
    // (71, 7, 7) while the minimum stays (2, 0, -5).
    EXPECT_EQ(MetaActiveVoxelBoundingBox(*grid),
              openvdb::math::CoordBBox(openvdb::Coord(2, 0, -5), openvdb::Coord(71, 7, 7)));

    // Refreshing an emptied grid overwrites the entry with an empty box instead of removing it or
    // adding another, so the metadata count is unchanged.
    const size_t entries = grid->metaCount();
    grid->clear();
    UpdateActiveVoxelMeta(*grid);
    EXPECT_TRUE(MetaActiveVoxelBoundingBox(*grid).empty());
    EXPECT_EQ(grid->metaCount(), entries);
}

TEST_F(LabelGridTest, BoxLookupFailsWithoutEntryOrWithAnotherType) {
    openvdb::FloatGrid plain;
    // A missing entry is reported as LookupError, and an entry of the wrong metadata type as
    // TypeError.
    EXPECT_THROW(MetaActiveVoxelBoundingBox(plain), openvdb::LookupError);
    // An integer stored under "bbox" makes the lookup throw TypeError, which shows that "bbox" is
    // the key the box lives under.
    plain.insertMeta("bbox", openvdb::Int32Metadata(3));
    EXPECT_THROW(MetaActiveVoxelBoundingBox(plain), openvdb::TypeError);
    // Any grid of the library takes the refresh, replacing an entry of another type.
    plain.tree().setValueOn(openvdb::Coord(1, 2, 3), 1.0f);
    UpdateActiveVoxelMeta(plain);
    EXPECT_EQ(MetaActiveVoxelBoundingBox(plain),
              openvdb::math::CoordBBox(openvdb::Coord(1, 2, 3), openvdb::Coord(1, 2, 3)));
}

TEST_F(LabelGridTest, SharedTransformIsSeenByBothGridsCopiesAreIndependent) {
    auto source = LabelGrid::create(AirLabel, openvdb::Vec3d(0.5), MakeMaterials(2));
    // TagShareTransform copies the materials, background, name and box entry but shares the
    // source's transform.
    auto shared = LabelGrid::create(*source, LabelGrid::TagShareTransform{});
    // The cast selects the const-reference overload, which copies the transform instead of sharing
    // it.
    auto copied = LabelGrid::create(static_cast<const LabelGrid&>(*source));
    auto deep = source->deepCopy();
    EXPECT_EQ(shared->materials.size(), 2u);
    EXPECT_EQ(shared->background(), 255);
    EXPECT_EQ(shared->getName(), "labelGrid");
    EXPECT_TRUE(MetaActiveVoxelBoundingBox(*shared).empty());

    // Scaling the source from 0.5 to 1.0 shows up in the sharing grid, while the copy and the deep
    // copy keep 0.5.
    source->transform().preScale(2.0);
    EXPECT_DOUBLE_EQ(shared->voxelSize().x(), 1.0);
    EXPECT_DOUBLE_EQ(copied->voxelSize().x(), 0.5);
    EXPECT_DOUBLE_EQ(deep->voxelSize().x(), 0.5);
}

TEST_F(LabelGridTest, DeepCopyCopiesVoxelsMetadataMaterialsAndHistogram) {
    auto source = LabelGrid::create(AirLabel, openvdb::Vec3d(0.25), MakeMaterials(3));
    source->tree().setValueOn(openvdb::Coord(1, 1, 1), 2);
    source->UpdateHistogram();
    UpdateActiveVoxelMeta(*source);
    source->insertMeta("note", openvdb::StringMetadata("kept"));

    // deepCopy must carry the tree, every metadata entry including user ones, the materials and
    // the histogram.
    auto copy = source->deepCopy();
    EXPECT_EQ(copy->getName(), "labelGrid");
    EXPECT_EQ(copy->histogram, source->histogram);
    EXPECT_EQ(copy->materials.size(), 3u);
    EXPECT_EQ(MetaActiveVoxelBoundingBox(*copy), MetaActiveVoxelBoundingBox(*source));
    EXPECT_EQ(copy->metaValue<std::string>("note"), "kept");
    EXPECT_EQ(copy->tree().getValue(openvdb::Coord(1, 1, 1)), 2);

    // Editing the copy must not touch the source's voxel count or stored box, which shows the two
    // share neither tree nor metadata.
    copy->tree().setValueOn(openvdb::Coord(5, 5, 5), 0);
    UpdateActiveVoxelMeta(*copy);
    EXPECT_EQ(source->activeVoxelCount(), 1u);
    EXPECT_EQ(MetaActiveVoxelBoundingBox(*source).max(), openvdb::Coord(1, 1, 1));

    // Moving keeps both voxels and all three materials.
    LabelGrid moved(std::move(*copy));
    EXPECT_EQ(moved.activeVoxelCount(), 2u);
    EXPECT_EQ(moved.materials.size(), 3u);
}

TEST_F(LabelGridTest, InitRegistersTypesOnceFromSeveralThreads) {
    // Two threads race into Init; the types must end up registered whichever thread gets there
    // first.
    std::thread first([] { Init(); });
    std::thread second([] { Init(); });
    first.join();
    second.join();
    EXPECT_TRUE(LabelGridBase::isRegistered());
    // The name describes a uint8 tree with node sizes of log2 5, 4 and 3, which gives the 4096
    // (2^12), 128 (2^7) and 8 (2^3) tile widths used above.
    EXPECT_EQ(LabelGridBase::gridType(), "Tree_uint8_5_4_3");
    EXPECT_TRUE(openvdb::Metadata::isRegisteredType(CoordMetadata::staticTypeName()));
    EXPECT_TRUE(openvdb::Metadata::isRegisteredType(CoordBBoxMetadata::staticTypeName()));
    // The registered box type round-trips through the library's metadata factory.
    openvdb::Metadata::Ptr created =
        openvdb::Metadata::createMetadata(CoordBBoxMetadata::staticTypeName());
    ASSERT_NE(dynamic_cast<CoordBBoxMetadata*>(created.get()), nullptr);
    // Writing a box and reading it into the factory-made instance checks that both corners are
    // serialised and printed as min -> max.
    std::stringstream stream;
    CoordBBoxMetadata(openvdb::math::CoordBBox(openvdb::Coord(-1, 2, 3), openvdb::Coord(4, 5, 6)))
        .write(stream);
    created->read(stream);
    EXPECT_EQ(created->str(), "[-1, 2, 3] -> [4, 5, 6]");
}

}  // namespace
}  // namespace Voxelization
