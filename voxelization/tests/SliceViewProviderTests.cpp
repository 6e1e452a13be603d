/*
 * Checks how SliceViewProvider turns the sliced objects of a scene graph into one bitmap per
 * layer, plus a layer count and a label histogram. Each test builds its scene through addSliced,
 * which hangs a label grid and a wrap support grid sharing that grid's transform on a root model
 * node, then commits the edit. Only after that commit is a view built from master.Read(), with the
 * image width and height. The test then calls Update(layer) and samples the first channel of
 * single pixels. Objects stand on one common floor, support shows in the lowest layers, the image
 * edges clip, earlier objects and labels win overlaps, and only drawn objects count.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "voxelization/SliceViewProvider.h"
#include "voxelization/tests/SlicingScene.h"

namespace {

using Eigen::Vector3f;
using openvdb::Coord;
using openvdb::CoordBBox;
using SceneGraph::NodeId;
using Voxelization::LabelGrid;

// At 0.5 per voxel a tray position maps to pixel position / 0.5, so Vector3f(2, 1, 0) puts a
// grid's index origin on pixel (4, 2).
constexpr double VoxelSize = 0.5;
// The value every pixel holds after an Update where no voxel of any object is drawn.
constexpr unsigned char Air = 255;
// Label written into the wrap grids; the histogram test expects it in bin 3 of a four-bin
// histogram.
constexpr std::uint8_t Support = 3;

struct Shape {
    CoordBBox box;
    std::uint8_t label;
};

// Fills each shape's box with its label as active voxels, then refreshes the histogram and the
// active-voxel metadata, both after all fills so they count every shape. With shareWith the new
// grid shares that grid's transform, so wrap support lines up voxel for voxel with the labels.
// Without it a fresh grid is made with air background, 0.5 voxels and the printer's materials.
LabelGrid::Ptr gridOf(const std::vector<Shape>& shapes, LabelGrid* shareWith = nullptr) {
    LabelGrid::Ptr grid = shareWith != nullptr
                              ? LabelGrid::create(*shareWith, LabelGrid::TagShareTransform())
                              : LabelGrid::create(Voxelization::AirLabel,
                                                  openvdb::Vec3d(VoxelSize, VoxelSize, VoxelSize),
                                                  SlicingTest::printerMaterials().materials);
    // Where boxes overlap, a later shape's label replaces an earlier one's.
    for (const Shape& shape : shapes) grid->tree().fill(shape.box, shape.label, true);
    grid->UpdateHistogram();
    Voxelization::UpdateActiveVoxelMeta(*grid);
    return grid;
}

class SliceViewProviderTest : public ::testing::Test {
protected:
    // Runs once before any test of the suite builds a grid.
    static void SetUpTestSuite() { Voxelization::Init(); }

    // A sliced object at the tray position whose grids' index origin lands on pixel
    // (position / 0.5): its local space offset is zero.
    NodeId addSliced(SceneGraph::MutableSceneGraph& edit, const std::string& name,
                     const Vector3f& position, const std::vector<Shape>& labels,
                     const std::vector<Shape>& wrap) {
        const NodeId id = SlicingTest::addRootModel(edit, name, position);
        auto grids = std::make_shared<Voxelization::VoxelGrids>();
        LabelGrid::Ptr labelGrid = gridOf(labels);
        // The label grid goes in first because the wrap grid below is created sharing its
        // transform.
        grids->CreateNewVersionedGrids().labelGrid = labelGrid;
        grids->SetWrapSupportGrid(gridOf(wrap, labelGrid.get()));
        Component::EditVoxelGridsComponent(edit.EditNode(id)).voxelGrids = grids;
        return id;
    }

    // A 4 x 4 footprint from (x, y) spanning z0..z1 inclusive; column(0, 0, 0, 9) holds 4 * 4 * 10
    // = 160 voxels.
    static CoordBBox column(int x, int y, int z0, int z1) {
        return CoordBBox(Coord(x, y, z0), Coord(x + 3, y + 3, z1));
    }

    // Reads channel 0 of the bitmap at column x, row y, which carries the label or Air.
    static unsigned pixel(const Voxelization::SliceViewProvider& view, int x, int y) {
        return view.Bitmap()(static_cast<size_t>(x), static_cast<size_t>(y))[0];
    }

    SceneGraph::MasterSceneGraph master;
};

TEST_F(SliceViewProviderTest, EmptySceneShowsAirAndCountsNothing) {
    Voxelization::SliceViewProvider view(master.Read(), 8, 4);
    // With no sliced object the view has no layers and an empty histogram.
    EXPECT_EQ(view.SliceCount(), 0u);
    EXPECT_EQ(view.VoxelHistogram().size(), 0);
    EXPECT_EQ(pixel(view, 0, 0), 0u);  // zero until the first update
    view.Update(0);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) EXPECT_EQ(pixel(view, x, y), Air);
    }
}

TEST_F(SliceViewProviderTest, ObjectsOfDifferentHeightsStandOnOneFloor) {
    auto edit = master.Edit();
    // Short: 10 layers of label 0 standing at z 0; tall: 20 layers of label 1 starting at z 5 of
    // its own grid. Both at pixels x 4..7 and 12..15, y 2..5.
    addSliced(edit, "Short", Vector3f(2, 1, 0), {{column(0, 0, 0, 9), 0}}, {});
    addSliced(edit, "Tall", Vector3f(6, 1, 0), {{column(0, 0, 5, 24), 1}}, {});
    master.Commit(edit);

    Voxelization::SliceViewProvider view(master.Read(), 32, 16);
    // 20 is the taller object's own height (z 5..24), not 25: each object is counted from its
    // lowest voxel, not from z 0 of its grid.
    EXPECT_EQ(view.SliceCount(), 20u);

    struct Case {
        std::size_t layer;
        unsigned shortPixel;
        unsigned tallPixel;
    };
    // Layer 0 shows the lowest layer of both objects, so each object's bottom stands on layer 0.
    // Layers 10..19 lie above the short one. Layers 20 and 1000 lie above both, and Update accepts
    // them, drawing only Air.
    for (const Case& c : {Case{0, 0, 1}, Case{9, 0, 1}, Case{10, Air, 1}, Case{19, Air, 1},
                          Case{20, Air, Air}, Case{1000, Air, Air}}) {
        view.Update(c.layer);
        SCOPED_TRACE(c.layer);
        EXPECT_EQ(pixel(view, 4, 2), c.shortPixel);
        EXPECT_EQ(pixel(view, 7, 5), c.shortPixel);
        EXPECT_EQ(pixel(view, 12, 2), c.tallPixel);
        // Pixels 3 and 8 lie just left and right of the short object's x 4..7, and y 6 lies just
        // past the tall one's rows 2..5.
        EXPECT_EQ(pixel(view, 3, 2), Air);
        EXPECT_EQ(pixel(view, 8, 2), Air);
        EXPECT_EQ(pixel(view, 12, 6), Air);
    }
}

TEST_F(SliceViewProviderTest, SupportBelowShowsInTheFirstLayers) {
    auto edit = master.Edit();
    // Support fills z 0..2 under labels at z 3..9, so together they span 10 layers and the support
    // draws in layer 0.
    addSliced(edit, "Supported", Vector3f(0, 0, 0), {{column(0, 0, 3, 9), 0}},
              {{column(0, 0, 0, 2), Support}});
    master.Commit(edit);

    Voxelization::SliceViewProvider view(master.Read(), 8, 8);
    // The wrap grid's lowest voxel, not the labels', sets layer 0: 3 support layers plus 7 label
    // layers.
    EXPECT_EQ(view.SliceCount(), 10u);
    view.Update(0);
    EXPECT_EQ(pixel(view, 1, 1), Support);
    view.Update(3);
    EXPECT_EQ(pixel(view, 1, 1), 0u);
}

TEST_F(SliceViewProviderTest, ObjectsAreClippedAtTheImageEdges) {
    auto edit = master.Edit();
    // At x -1 the footprint covers pixels -2..1, so only pixels 0 and 1 fall in the image. The
    // Right object at (7, 2.5) covers x 14..17 and y 5..8, cut by the 16 x 8 image to x 14..15, y
    // 5..7.
    addSliced(edit, "Left", Vector3f(-1, 0, 0), {{column(0, 0, 0, 0), 0}}, {});     // x -2..1
    addSliced(edit, "Right", Vector3f(7, 2.5f, 0), {{column(0, 0, 0, 0), 1}}, {});  // x 14..17
    master.Commit(edit);

    Voxelization::SliceViewProvider view(master.Read(), 16, 8);
    view.Update(0);
    EXPECT_EQ(pixel(view, 0, 0), 0u);
    EXPECT_EQ(pixel(view, 1, 3), 0u);
    EXPECT_EQ(pixel(view, 2, 0), Air);
    EXPECT_EQ(pixel(view, 13, 5), Air);
    EXPECT_EQ(pixel(view, 14, 5), 1u);
    EXPECT_EQ(pixel(view, 15, 7), 1u);
    // Row 4 lies just below the Right object's first row, 5.
    EXPECT_EQ(pixel(view, 15, 4), Air);
}

TEST_F(SliceViewProviderTest, LabelsWinOverSupportAndEarlierObjectsOverLaterOnes) {
    auto edit = master.Edit();
    // First: labels at x 0..3 and support at x 8..11; second: labels at x 2..5 (over the first
    // object's labels) and x 8..11 (over its support).
    addSliced(edit, "First", Vector3f(0, 0, 0), {{column(0, 0, 0, 0), 0}},
              {{column(8, 0, 0, 0), Support}});
    // At x 1 the origin lands on pixel 2, so its columns cover x 2..5 and x 8..11.
    addSliced(edit, "Second", Vector3f(1, 0, 0), {{column(0, 0, 0, 0), 1}, {column(6, 0, 0, 0), 1}},
              {});
    master.Commit(edit);

    Voxelization::SliceViewProvider view(master.Read(), 16, 4);
    view.Update(0);
    EXPECT_EQ(pixel(view, 1, 1), 0u);
    // Pixel 3 lies inside the first object's 0..3 and the second's 2..5.
    EXPECT_EQ(pixel(view, 3, 1), 0u);  // labels of both: the first object's
    EXPECT_EQ(pixel(view, 5, 1), 1u);
    EXPECT_EQ(pixel(view, 9, 1), 1u);  // the second's labels over the first's support
}

TEST_F(SliceViewProviderTest, HistogramSumsLabelAndWrapGridsOfDrawnObjectsOnly) {
    auto edit = master.Edit();
    // One holds 4 * 4 * 2 = 32 voxels of label 0 and 16 of support. Two holds 16 of label 1, 16 of
    // label 0 and 32 of support. Hidden and Outside are left out, and Unsliced has no grids. That
    // gives bins 48, 16, 0, 48.
    addSliced(edit, "One", Vector3f(0, 0, 0), {{column(0, 0, 0, 1), 0}},
              {{column(0, 0, -1, -1), Support}});
    addSliced(edit, "Two", Vector3f(5, 0, 0), {{column(0, 0, 0, 0), 1}, {column(4, 0, 0, 0), 0}},
              {{column(0, 0, -2, -1), Support}});
    const NodeId hidden =
        addSliced(edit, "Hidden", Vector3f(10, 0, 0), {{column(0, 0, 0, 9), 0}}, {});
    edit.EditNode(hidden).EditComponent<Component::VisibilityComponent>().visible = false;
    const NodeId outside =
        addSliced(edit, "Outside", Vector3f(20, 0, 0), {{column(0, 0, 0, 9), 0}}, {});
    edit.EditNode(outside).EditComponent<Component::BBoxComponent>().isInTrayBounds = false;
    SlicingTest::addRootModel(edit, "Unsliced", Vector3f(30, 0, 0));
    master.Commit(edit);

    Voxelization::SliceViewProvider view(master.Read(), 64, 8);
    Voxelization::SliceViewProvider::Histogram expected(4);
    expected << 32 + 16, 16, 0, 16 + 32;
    EXPECT_EQ(view.VoxelHistogram(), expected);
    // Both drawn objects span 3 layers, from their lowest support voxel (z -1 or -2) to their top
    // label (z 1 or 0). Hidden's 10 layers would have made it 10.
    EXPECT_EQ(view.SliceCount(), 3u);
    view.Update(0);
    // Hidden at x 10 would start at pixel 20.
    EXPECT_EQ(pixel(view, 20, 1), Air);  // the hidden object
}

}  // namespace
