// The edits of the design workspace on a real model, through the real controller: the spot cow
// loaded, edited, committed, sliced and exported to SL1, and saved and reopened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "components/Assembling.h"
#include "components/BBoxComponent.h"
#include "components/BoundingBoxes.h"
#include "components/LengthUnitChange.h"
#include "components/MeshComponent.h"
#include "components/ModelComponent.h"
#include "components/NodeQueries.h"
#include "components/TransformHandler.h"
#include "components/ValueComponent.h"
#include "components/VoxelGridStatus.h"
#include "components/WorldSpace.h"
#include "controller/tests/Sl1Road.h"
#include "geometry/Mesh.h"
#include "printer/Tray.h"

namespace {

using namespace ControllerTest;
using SceneGraph::ImmutableSceneGraph;
using SceneGraph::MutableSceneGraph;
using SceneGraph::NodeId;

// Bounds of the material pixels of a layer.
struct Extent {
    // Starts inverted, with min at the largest size_t and max at 0, so the extent stays empty
    // until a pixel widens it; Empty() tests minX > maxX, which holds only for an extent no pixel
    // has touched.
    std::size_t minX = std::numeric_limits<std::size_t>::max(), minY = minX, maxX = 0, maxY = 0;
    bool Empty() const { return minX > maxX; }
};

// Scans row by row with pixels indexed y * width + x; any nonzero value counts as material. A
// layer with no material returns the inverted default, which Empty() then reports.
Extent extentOf(const Layer& layer) {
    Extent e;
    for (std::size_t y = 0; y < layer.height; ++y) {
        for (std::size_t x = 0; x < layer.width; ++x) {
            if (layer.pixels[y * layer.width + x] == 0) continue;
            e.minX = std::min(e.minX, x);
            e.maxX = std::max(e.maxX, x);
            e.minY = std::min(e.minY, y);
            e.maxY = std::max(e.maxY, y);
        }
    }
    return e;
}

// Pixels that differ between the silhouettes of a and b, each taken within its own bounds, a
// flipped along image x, image y or not at all.
std::size_t silhouetteMismatch(const Layer& a, const Layer& b, bool flipX, bool flipY) {
    const Extent ea = extentOf(a);
    const Extent eb = extentOf(b);
    // Two empty silhouettes match exactly. If only one is empty, this returns the sum of both
    // areas, the most any comparison could count, since each mismatching pixel is a material pixel
    // of one layer or the other.
    if (ea.Empty() || eb.Empty()) return ea.Empty() && eb.Empty() ? 0 : a.Area() + b.Area();
    // The window is the larger of the two extents, each anchored at its own minimum corner, so a
    // silhouette that only moved in the image scores zero. For example, extents spanning columns
    // 10..19 and 30..41 give a width of max(9, 11) + 1 = 12.
    const std::size_t width = std::max(ea.maxX - ea.minX, eb.maxX - eb.minX) + 1;
    const std::size_t height = std::max(ea.maxY - ea.minY, eb.maxY - eb.minY) + 1;
    // Maps a window coordinate into the layer by adding the extent's minimum. Anything outside the
    // layer's own extent, including the negative coordinates a flip produces, reads as no
    // material, so reads never leave that extent.
    const auto at = [](const Layer& layer, const Extent& e, std::ptrdiff_t x, std::ptrdiff_t y) {
        x += std::ptrdiff_t(e.minX);
        y += std::ptrdiff_t(e.minY);
        if (x < std::ptrdiff_t(e.minX) || y < std::ptrdiff_t(e.minY) ||
            x > std::ptrdiff_t(e.maxX) || y > std::ptrdiff_t(e.maxY)) {
            return false;
        }
        return layer.pixels[std::size_t(y) * layer.width + std::size_t(x)] != 0;
    };
    std::size_t mismatch = 0;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            // A flip reflects within a's own extent: ax = (a's span) - x. When b's extent is
            // wider, the extra columns give a negative ax, and at reads those as empty.
            const std::ptrdiff_t ax =
                flipX ? std::ptrdiff_t(ea.maxX - ea.minX) - std::ptrdiff_t(x) : std::ptrdiff_t(x);
            const std::ptrdiff_t ay =
                flipY ? std::ptrdiff_t(ea.maxY - ea.minY) - std::ptrdiff_t(y) : std::ptrdiff_t(y);
            // The bool comparison adds 1 for each pixel set in exactly one of the two layers.
            mismatch += at(a, ea, ax, ay) != at(b, eb, std::ptrdiff_t(x), std::ptrdiff_t(y));
        }
    }
    return mismatch;
}

// Compares in place at equal indices, without aligning bounds. Only as many pixels as the shorter
// buffer holds are compared, and only material versus no material matters, not the pixel value.
std::size_t pixelMismatch(const Layer& a, const Layer& b) {
    std::size_t mismatch = 0;
    for (std::size_t i = 0; i < std::min(a.pixels.size(), b.pixels.size()); ++i) {
        mismatch += (a.pixels[i] != 0) != (b.pixels[i] != 0);
    }
    return mismatch;
}

class SceneEditsTests : public ::testing::Test {
protected:
    // Each test starts with the SL1 profile active, since tray() and export_ read the active
    // profile.
    void SetUp() override {
        controller.Initialize();
        SelectSL1(controller);
    }
    void TearDown() override { controller.Shutdown(); }

    // The spot cow read in millimetres (about 2 mm long), scaled so that its layers have enough
    // pixels to compare.
    NodeId loadSpot(float scale) {
        // The load job runs synchronously here. A failed load is only an expected failure, so the
        // test goes on with whatever id output holds.
        Controller::LoadModelOutput output;
        Base::Job load = controller.LoadModel(
            {fs::path(LUMETRA_TESTDATA_DIR) / "spot" / "spot.obj", Base::LengthUnitType::MM},
            output, nullptr, nullptr, nullptr);
        load.Run();
        EXPECT_EQ(load.GetStatus(), Base::JobStatus::Completed) << load.GetMessage();
        // The scale and the vertical fit are made in one edit and committed together.
        edit([&](const ImmutableSceneGraph& snapshot, MutableSceneGraph& e) {
            Component::ModelOrAssemblyTransformHandler(e.EditNode(output.nodeId), snapshot, e)
                .Scale(Eigen::Vector3f::Constant(scale));
            tray().FitVertically(e.EditNode(output.nodeId), snapshot, e);
            // Printed from its material ratios (the one resin), not from its texture.
            SceneGraph::Node& model = e.EditNode(output.nodeId);
            model.EditComponent<Component::MaterialRatiosComponent>().value =
                Eigen::VectorXd::Ones(1);
            Component::SetMaterialSource(model, 0);
        });
        return output.nodeId;
    }

    // Looks the tray up through the active profile on each call.
    const Printer::Tray& tray() { return controller.ActivePrinterProfile().Tray(); }

    // One edit of the document, committed; in-tray flags of the top-level objects refreshed.
    template <typename Change>
    void edit(Change change) {
        SceneGraph::MasterSceneGraph& master = controller.SceneGraph();
        const ImmutableSceneGraph snapshot = master.Read();
        MutableSceneGraph e = snapshot.Edit();
        change(snapshot, e);
        master.Commit(e);
        const ImmutableSceneGraph changed = master.Read();
        MutableSceneGraph flags = changed.Edit();
        // Only the root's direct children are refreshed; nodes inside an assembly keep their
        // flags.
        for (NodeId id : changed.NodeById(changed.RootId())->Children()) {
            tray().UpdateIsInTrayBounds(id, changed, flags);
        }
        master.Commit(flags);
    }

    // Each export gets its own file in the test folder, so the exports of one test do not
    // overwrite each other. After a failed slice or export, ReadLayers returns whatever layer
    // files exist, possibly none.
    std::vector<Layer> export_(const std::string& name) {
        const fs::path out = folders.path() / (name + ".sl1");
        EXPECT_TRUE(SliceAndExport(controller, out));
        return ReadLayers(out);
    }

    // Declared before controller, so it is constructed before it and destroyed after it.
    ProgramFolders folders;
    Controller::Controller controller;
};

}  // namespace

// Exports the cow, mirrors it along world Y, and exports again. Three layers at the quarter points
// are then compared as silhouettes.
TEST_F(SceneEditsTests, MirroredSpotSlicesIntoMirroredLayers) {
    const NodeId spot = loadSpot(2.0f);
    const std::vector<Layer> plain = export_("plain");
    edit([&](const ImmutableSceneGraph& snapshot, MutableSceneGraph& e) {
        // A failed ASSERT here returns only from the lambda; edit still commits whatever e holds.
        ASSERT_TRUE(
            Component::HasUniformScaleInHierarchy(*snapshot.NodeById(spot), snapshot, 1e-4f));
        // Along the cow's length: it is symmetric from side to side.
        Component::MirrorAlong(Base::Axis::Y, e.EditNode(spot), snapshot, e);
    });
    // Reads the flag that edit's second commit recomputed after the mirror.
    ASSERT_TRUE(Component::IsInTrayBounds(*controller.SceneGraph().Read().NodeById(spot)));
    const std::vector<Layer> mirrored = export_("mirrored");
    // More than 40 layers keeps the quarter indices distinct and away from the top and bottom.
    ASSERT_GT(plain.size(), 40u);
    ASSERT_EQ(mirrored.size(), plain.size());
    // For example, 48 layers give indices 12, 24 and 36.
    for (std::size_t k : {plain.size() / 4, plain.size() / 2, 3 * plain.size() / 4}) {
        SCOPED_TRACE(k);
        const std::size_t area = plain[k].Area();
        ASSERT_GT(area, 300u);
        // World y runs along one image axis: the layer is the mirror image along that one, up to
        // boundary pixels, and clearly not the unmirrored silhouette.
        const std::size_t alongX = silhouetteMismatch(plain[k], mirrored[k], true, false);
        const std::size_t alongY = silhouetteMismatch(plain[k], mirrored[k], false, true);
        const std::size_t unflipped = silhouetteMismatch(plain[k], mirrored[k], false, false);
        // Which image axis world y lands on is not assumed, so the better of the two flips is
        // taken.
        const std::size_t best = std::min(alongX, alongY);
        // The best flip may differ by less than a tenth of the area; an area of 1000 allows up to
        // 99 pixels.
        EXPECT_LT(best, area / 10) << alongX << " " << alongY << " " << unflipped;
        // Requires the flip to beat the unflipped comparison by more than a factor of two, so a
        // mirror that barely changes the silhouette fails.
        EXPECT_LT(2 * best, unflipped);
    }
}

TEST_F(SceneEditsTests, SpotReadInCentimetresHasTenTimesTheLayers) {
    // About 1 mm high: 20 layers of 0.05 mm, and 200 in centimetres.
    const NodeId spot = loadSpot(0.6f);
    const std::vector<Layer> millimetres = export_("mm");
    edit([&](const ImmutableSceneGraph& snapshot, MutableSceneGraph& e) {
        // The unit change and the refit share one edit, and the checks below expect the box bottom
        // back at z = 0.
        Component::ChangeLengthUnit(Base::LengthUnitType::CM, e.EditNode(spot), snapshot, e);
        tray().FitVertically(e.EditNode(spot), snapshot, e);
    });
    const ImmutableSceneGraph changed = controller.SceneGraph().Read();
    const SceneGraph::Node& model = *changed.NodeById(spot);
    EXPECT_EQ(model.GetComponent<Component::ModelComponent>()->unit, Base::LengthUnitType::CM);
    EXPECT_NEAR(model.GetComponent<Component::BBoxComponent>()->box.min.z(), 0.0f, 1e-4f);
    ASSERT_TRUE(Component::IsInTrayBounds(model));
    const std::vector<Layer> centimetres = export_("cm");
    // At least 18 layers, near the 20 the comment above expects.
    ASSERT_GE(millimetres.size(), 18u);
    // The ratio must lie between 9.4 and 10.6, within 6% of ten; 20 and 198 layers, for example,
    // give 9.9.
    const double ratio = double(centimetres.size()) / double(millimetres.size());
    EXPECT_GT(ratio, 9.4) << millimetres.size() << " " << centimetres.size();
    EXPECT_LT(ratio, 10.6) << millimetres.size() << " " << centimetres.size();
}

TEST_F(SceneEditsTests, GroupingAndUngroupingKeepTheSilhouettesInPlace) {
    const NodeId first = loadSpot(2.0f);
    const NodeId second = loadSpot(2.0f);
    const std::vector<Layer> apart = export_("apart");
    // 0 serves as the no-node value, so ASSERT_NE below checks that AssembleNodes returned a real
    // id.
    NodeId assembly = 0;
    edit([&](const ImmutableSceneGraph& snapshot, MutableSceneGraph& e) {
        assembly =
            Component::AssembleNodes({first, second}, snapshot.RootId(), "Assembly", snapshot, e);
    });
    ASSERT_NE(assembly, 0u);
    const std::vector<Layer> grouped = export_("grouped");
    edit([&](const ImmutableSceneGraph& snapshot, MutableSceneGraph& e) {
        Component::DisassembleNode(assembly, snapshot, e);
    });
    const std::vector<Layer> ungrouped = export_("ungrouped");
    ASSERT_GT(apart.size(), 40u);
    ASSERT_EQ(grouped.size(), apart.size());
    ASSERT_EQ(ungrouped.size(), apart.size());
    for (std::size_t k : {apart.size() / 4, apart.size() / 2, 3 * apart.size() / 4}) {
        SCOPED_TRACE(k);
        const std::size_t area = apart[k].Area();
        // Two cows, so each checked layer needs more than 600 pixels.
        ASSERT_GT(area, 600u);
        // The assembly is voxelized on its own lattice: boundary pixels may move by one.
        EXPECT_LT(pixelMismatch(apart[k], grouped[k]), area / 12);
        EXPECT_LT(pixelMismatch(apart[k], ungrouped[k]), area / 12);
        // The mean image coordinates of the material pixels. Area exceeds 600 here, so the
        // division is never by zero.
        const auto centroid = [](const Layer& layer) {
            Eigen::Vector2d sum = Eigen::Vector2d::Zero();
            for (std::size_t i = 0; i < layer.pixels.size(); ++i) {
                if (layer.pixels[i] != 0)
                    sum += Eigen::Vector2d(double(i % layer.width), double(i / layer.width));
            }
            return Eigen::Vector2d(sum / double(layer.Area()));
        };
        // The grouped and ungrouped silhouettes must stay within one pixel of where they were.
        EXPECT_LT((centroid(apart[k]) - centroid(grouped[k])).norm(), 1.0);
        EXPECT_LT((centroid(apart[k]) - centroid(ungrouped[k])).norm(), 1.0);
    }
}

// Two cows, one mirrored along Y and one switched to inches and refit, are grouped under one
// assembly. The project is saved and reopened, and each model's world vertices are then compared.
TEST_F(SceneEditsTests, EditsSurviveSavingAndReopening) {
    const NodeId mirrored = loadSpot(1.0f);
    const NodeId rescaled = loadSpot(1.0f);
    edit([&](const ImmutableSceneGraph& snapshot, MutableSceneGraph& e) {
        Component::MirrorAlong(Base::Axis::Y, e.EditNode(mirrored), snapshot, e);
        Component::ChangeLengthUnit(Base::LengthUnitType::Inch, e.EditNode(rescaled), snapshot, e);
    });
    // The fit gets its own edit, whose snapshot already holds the committed unit change.
    edit([&](const ImmutableSceneGraph& snapshot, MutableSceneGraph& e) {
        tray().FitVertically(e.EditNode(rescaled), snapshot, e);
    });
    edit([&](const ImmutableSceneGraph& snapshot, MutableSceneGraph& e) {
        Component::AssembleNodes({mirrored, rescaled}, snapshot.RootId(), "Herd", snapshot, e);
    });
    // Taken after the grouping; it is both what the project saves and the reference the reopened
    // vertices are checked against.
    const auto saved = Snapshot(controller);
    // World positions of every vertex, per model in child order.
    const auto worldVertices = [](const ImmutableSceneGraph& snapshot) {
        std::vector<std::vector<Eigen::Vector3f>> models;
        const SceneGraph::Node& root = *snapshot.NodeById(snapshot.RootId());
        for (NodeId object : root.Children()) {
            for (NodeId id : snapshot.NodeById(object)->Children()) {
                const SceneGraph::Node& model = *snapshot.NodeById(id);
                const Eigen::Affine3f world = Component::WorldTransform(&model, snapshot);
                std::vector<Eigen::Vector3f> vertices;
                for (NodeId partId : model.Children()) {
                    const auto* part =
                        snapshot.NodeById(partId)->GetComponent<Component::MeshComponent>();
                    if (part == nullptr) continue;
                    for (const auto& p : part->mesh->positions) vertices.push_back(world * p);
                }
                models.push_back(std::move(vertices));
            }
        }
        return models;
    };
    const auto before = worldVertices(*saved);
    // Both cows sit under the one assembly.
    ASSERT_EQ(before.size(), 2u);

    const fs::path project = folders.path() / "herd.3mf";
    Base::Job save = controller.SaveProject({project, saved}, nullptr, nullptr, nullptr);
    save.Run();
    ASSERT_EQ(save.GetStatus(), Base::JobStatus::Completed) << save.GetMessage();
    // Opening takes no snapshot, only the path.
    Base::Job open = controller.OpenProject({project, nullptr}, nullptr, nullptr, nullptr);
    open.Run();
    ASSERT_EQ(open.GetStatus(), Base::JobStatus::Completed) << open.GetMessage();

    const ImmutableSceneGraph opened = controller.SceneGraph().Read();
    const auto& objects = opened.NodeById(opened.RootId())->Children();
    // The reopened document holds a single top-level object: the assembly.
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_TRUE(Component::IsAssembly(*opened.NodeById(objects[0])));
    const auto after = worldVertices(opened);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t m = 0; m < before.size(); ++m) {
        SCOPED_TRACE(m);
        // Saving joins equal vertices: every reopened vertex is one of the edited ones, and the
        // world boxes agree.
        std::vector<Eigen::Vector3f> sorted = before[m];
        // Sorted by x so each reopened vertex can be searched over a narrow range.
        std::sort(sorted.begin(), sorted.end(),
                  [](const Eigen::Vector3f& a, const Eigen::Vector3f& b) { return a.x() < b.x(); });
        std::size_t missing = 0;
        Component::Box boxBefore, boxAfter;
        for (const auto& p : before[m]) boxBefore.Extend(p);
        for (const Eigen::Vector3f& p : after[m]) {
            boxAfter.Extend(p);
            // Starts at the first edited vertex with x at least p.x - 1e-3, and scans until x
            // passes p.x + 1e-3 or a vertex matches on every coordinate within 1e-3. Only the
            // direction from reopened to edited is checked, since joining vertices shrinks the
            // list.
            auto it = std::lower_bound(sorted.begin(), sorted.end(), p.x() - 1e-3f,
                                       [](const Eigen::Vector3f& a, float x) { return a.x() < x; });
            bool found = false;
            for (; it != sorted.end() && it->x() <= p.x() + 1e-3f && !found; ++it) {
                found = (*it - p).cwiseAbs().maxCoeff() <= 1e-3f;
            }
            missing += !found;
        }
        EXPECT_EQ(missing, 0u);
        // isApprox is a relative comparison of the two corners.
        EXPECT_TRUE(boxAfter.min.isApprox(boxBefore.min, 1e-4f)) << boxAfter.min.transpose();
        EXPECT_TRUE(boxAfter.max.isApprox(boxBefore.max, 1e-4f)) << boxAfter.max.transpose();
    }
}
