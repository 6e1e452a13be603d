#include <gtest/gtest.h>

#include <vector>

#include "voxelization/DenseSliceCopy.h"
#include "voxelization/tests/ExportScene.h"

namespace Voxelization {
namespace {

using openvdb::Coord;
using openvdb::CoordBBox;
using Testing::BoxGrid;

ExportObject makeObject(LabelGrid::Ptr label, LabelGrid::Ptr wrap, const Coord& offset) {
    ExportObject object;
    object.labelGrid = label;
    object.wrapGrid = wrap ? wrap : BoxGrid(CoordBBox(), 0);
    object.offset = offset;
    object.localBBox = MetaActiveVoxelBoundingBox(*object.labelGrid);
    object.localBBox.expand(MetaActiveVoxelBoundingBox(*object.wrapGrid));
    object.bbox = object.localBBox;
    object.bbox.translate(offset);
    return object;
}

class DenseSliceCopyTests : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Init(); }
};

TEST_F(DenseSliceCopyTests, LabelsWinOverWrapsAndEarlierObjectsWinOverLater) {
    // first: label 1 on x 0..3 with a wrap of label 2 on x 0..7; second: label 0 on x 2..5 with
    // a wrap of label 2 on x 0..9 (all y 0..1, one layer).
    const std::vector<ExportObject> objects = {
        makeObject(BoxGrid(CoordBBox(Coord(0, 0, 0), Coord(3, 1, 0)), 1),
                   BoxGrid(CoordBBox(Coord(0, 0, 0), Coord(7, 1, 0)), 2), Coord(0, 0, 0)),
        makeObject(BoxGrid(CoordBBox(Coord(0, 0, 0), Coord(3, 1, 0)), 0),
                   BoxGrid(CoordBBox(Coord(-2, 0, 0), Coord(7, 1, 0)), 2), Coord(2, 0, 0)),
    };
    const CoordBBox volume(Coord(0, 0, 0), Coord(11, 1, 0));
    std::vector<std::uint8_t> slice(12 * 2, 7);
    CopyToDenseSlice(objects, volume, slice.data(), 0);
    const std::vector<std::uint8_t> expected = {1, 1, 1, 1, 0, 0, 2, 2, 2, 2, 255, 255};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 12; ++x) {
            EXPECT_EQ(slice[x + y * 12], expected[x]) << "x " << x << " y " << y;
        }
    }
}

TEST_F(DenseSliceCopyTests, TilesAndLeavesAreClippedToTheSliceAndLayersCountFromEachBottom) {
    // A 16 x 16 x 16 block fills whole leaves as tiles; a single voxel sits in a leaf of its own.
    // The second object stands 5 voxels higher: its bottom is still layer 0.
    LabelGrid::Ptr block = BoxGrid(CoordBBox(Coord(0, 0, 0), Coord(15, 15, 15)), 3);
    block->tree().setValue(Coord(20, 3, 0), 4);
    UpdateActiveVoxelMeta(*block);
    const std::vector<ExportObject> objects = {
        makeObject(block, nullptr, Coord(0, 0, 0)),
        makeObject(BoxGrid(CoordBBox(Coord(0, 0, 5), Coord(0, 0, 5)), 5), nullptr,
                   Coord(11, 30, 0)),
    };
    // The slice sees x 10..21 and y 2..31 only.
    const CoordBBox volume(Coord(10, 2, 0), Coord(21, 31, 0));
    const int dx = 12, dy = 30;
    struct Case {
        bool zFastest;
        int layer;
    };
    for (const Case c : {Case{false, 0}, Case{true, 0}, Case{false, 15}, Case{false, 16}}) {
        SCOPED_TRACE(testing::Message() << "z fastest " << c.zFastest << " layer " << c.layer);
        std::vector<std::uint8_t> slice(dx * dy, 0);
        CopyToDenseSlice(objects, volume, slice.data(), c.layer, c.zFastest);
        auto at = [&](int x, int y) {
            return c.zFastest ? slice[(x - 10) * dy + (y - 2)] : slice[(x - 10) + (y - 2) * dx];
        };
        std::size_t blockCount = 0;
        for (std::uint8_t value : slice) blockCount += value == 3 ? 1 : 0;
        if (c.layer == 16) {
            EXPECT_EQ(blockCount, 0u);
            continue;
        }
        EXPECT_EQ(blockCount, 6u * 14u);
        EXPECT_EQ(at(10, 2), 3);
        EXPECT_EQ(at(15, 15), 3);
        EXPECT_EQ(at(16, 15), 255);
        EXPECT_EQ(at(20, 3), c.layer == 0 ? 4 : 255);
        EXPECT_EQ(at(11, 30), c.layer == 0 ? 5 : 255);
    }
}

}  // namespace
}  // namespace Voxelization
