/*
 * Exercises the tray's placement rules on small scene graphs built through the shared scene
 * fixture. The rules covered are placing a new object on a free spot of the floor, lowering an
 * object so its lowest point sits at zero, flagging whether boxes lie within the build volume, and
 * arranging all visible objects for printing. Most tests build a master scene graph, commit
 * models, take a snapshot, run a tray method on an edit of that snapshot and commit again. They
 * then read world boxes, translations and the in-tray flag from the new snapshot. The default tray
 * comes from the shipped templates file, so a change to that file can break these tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "components/VoxelGridStatus.h"
#include "components/tests/SceneFixture.h"
#include "printer/Profile.h"
#include "printer/ProfileJson.h"
#include "printer/Tray.h"

using namespace ComponentTest;
using Printer::Tray;
using BoxF = Base::BoundingBox<float, 3>;

namespace {

// The tray of the shipped default printer: 192 x 120 x 100 mm from the origin.
Tray ShippedDefaultTray() {
    // Reading the shipped file keeps the tests on the same 192 x 120 x 100 mm volume the user
    // gets.
    const auto templates = Printer::LoadProfileTemplates(std::filesystem::path(LUMETRA_BINARY_DIR) /
                                                         "data" / "printers" / "templates.json");
    for (const auto& candidate : templates) {
        if (candidate.UUID() == "9b35e1a4-e3a0-4829-935e-88a09db20568") {
            return Printer::Profile(candidate).Tray();
        }
    }
    // ADD_FAILURE records a failure without leaving the function, so the caller goes on with a
    // tray that has no build volume.
    ADD_FAILURE() << "default template missing";
    return Tray();
}

// Sets the corners as given, with no check that min lies below max, so the tests can also build
// odd boxes.
BoxF MakeBox(Eigen::Vector3f min, Eigen::Vector3f max) {
    BoxF box;
    box.min = min;
    box.max = max;
    return box;
}

// A committed top-level model whose mesh spans min..max, with its world box computed.
NodeId commitModel(SceneGraph::MasterSceneGraph& master, const Eigen::Vector3f& min,
                   const Eigen::Vector3f& max, bool imported = false, bool visible = true) {
    auto edit = master.Edit();
    const NodeId id = addModel(edit, edit.RootId(), "model", min, max);
    // Computing the world box before the commit puts it into the snapshot that the tray methods
    // later read.
    Component::ComputeWorldBoundingBox(edit.EditNode(id), edit);
    // setGrids with true makes the model count as imported, the case the arranging test checks.
    if (imported) setGrids(edit, id, true);
    if (!visible) setVisible(edit, id, false);
    master.Commit(edit);
    return id;
}

const Component::BBoxComponent& bboxOf(const SceneGraph::ImmutableSceneGraph& snapshot, NodeId id) {
    return *snapshot.NodeById(id)->GetComponent<Component::BBoxComponent>();
}

const Eigen::Vector3f& translationOf(const SceneGraph::ImmutableSceneGraph& snapshot, NodeId id) {
    return snapshot.NodeById(id)->GetComponent<Component::TransformComponent>()->translation;
}

// Arranging rotates objects, so float error rules out exact equality; the tolerance is 1e-3 mm.
bool near(const Eigen::Vector3f& a, const Eigen::Vector3f& b) { return (a - b).norm() < 1e-3f; }

}  // namespace

TEST(Tray, PlaceNewCentresOnAnEmptyTrayAndMovesTheSubtreeBoxes) {
    const Tray tray = ShippedDefaultTray();
    SceneGraph::MasterSceneGraph master;
    const auto snapshot = master.Read();
    auto edit = snapshot.Edit();
    // An assembly holding a 20 x 10 x 5 model, loaded far off the tray.
    const NodeId assembly = addAssembly(edit, edit.RootId(), "a");
    // The model box is 20 x 10 x 5 mm, with its lowest point at z 40.
    const NodeId model = addModel(edit, assembly, "m", {-300, 7, 40}, {-280, 17, 45});
    Component::ComputeWorldBoundingBox(edit.EditNode(assembly), edit);

    // The snapshot was read before the assembly was added, so nothing blocks the new object and it
    // takes the tray centre.
    tray.PlaceNew(edit.EditNode(assembly), snapshot, edit);
    master.Commit(edit);
    const auto after = master.Read();
    // Footprint centred on (96, 60), bottom on the floor; the child's box moved along.
    for (NodeId id : {assembly, model}) {
        // Centre (96, 60) minus half of 20 x 10 gives min (86, 55), and z drops from 40 to 0.
        EXPECT_EQ(bboxOf(after, id).box.min, Eigen::Vector3f(86, 55, 0)) << id;
        EXPECT_EQ(bboxOf(after, id).box.max, Eigen::Vector3f(106, 65, 5)) << id;
        EXPECT_TRUE(bboxOf(after, id).isInTrayBounds) << id;
    }
    // Translation is new min minus old min: (86 + 300, 55 - 7, 0 - 40) = (386, 48, -40).
    EXPECT_EQ(translationOf(after, assembly), Eigen::Vector3f(386, 48, -40));
    EXPECT_EQ(translationOf(after, model), Eigen::Vector3f::Zero()) << "only the placed node moves";

    // The bottom goes to the tray's floor, not to z = 0.
    const Tray raised(MakeBox({0, 0, 5}, {192, 120, 105}));
    auto second = after.Edit();
    const NodeId other = addModel(second, second.RootId(), "o", {0, 0, 0}, {20, 10, 5});
    Component::ComputeWorldBoundingBox(second.EditNode(other), second);
    const SceneGraph::MasterSceneGraph emptyDocument;
    // An empty document's snapshot holds no obstacles, so the result depends on the tray alone.
    raised.PlaceNew(second.EditNode(other), emptyDocument.Read(), second);
    // The same centred footprint as before in x and y; only z follows the floor at 5.
    EXPECT_EQ(second.EditNode(other).GetComponent<Component::BBoxComponent>()->box.min,
              Eigen::Vector3f(86, 55, 5));
}

TEST(Tray, PlaceNewAvoidsEveryModelAndAssemblyOfTheSnapshot) {
    const Tray tray = ShippedDefaultTray();
    SceneGraph::MasterSceneGraph master;
    // The centre is taken by a model inside an assembly; a box above the new object's height
    // does not count.
    {
        auto edit = master.Edit();
        const NodeId assembly = addAssembly(edit, edit.RootId(), "a");
        // Occupies exactly the centred footprint a 20 x 10 x 5 object would get.
        addModel(edit, assembly, "centre", {86, 55, 0}, {106, 65, 5});
        Component::ComputeWorldBoundingBox(edit.EditNode(assembly), edit);
        // Covers the whole tray area but starts at z 5.5, above the 5 mm tall new object, so it
        // must not block placement. If it did, no free spot would be left.
        const NodeId high = addModel(edit, edit.RootId(), "high", {0, 0, 5.5f}, {192, 120, 50});
        Component::ComputeWorldBoundingBox(edit.EditNode(high), edit);
        master.Commit(edit);
    }
    const auto snapshot = master.Read();
    auto edit = snapshot.Edit();
    const NodeId model = addModel(edit, edit.RootId(), "new", {0, 0, 0}, {20, 10, 5});
    Component::ComputeWorldBoundingBox(edit.EditNode(model), edit);
    tray.PlaceNew(edit.EditNode(model), snapshot, edit);
    // The footprint 90..110 x 35..45 does not overlap the occupied 86..106 x 55..65.
    EXPECT_EQ(edit.EditNode(model).GetComponent<Component::BBoxComponent>()->box.min,
              Eigen::Vector3f(90, 35, 0));

    // Wider than the tray: centred, and out of the tray.
    const NodeId wide = addModel(edit, edit.RootId(), "wide", {0, 0, 0}, {200, 10, 5});
    Component::ComputeWorldBoundingBox(edit.EditNode(wide), edit);
    // The snapshot still predates the "new" model, so only the centre model and the high box count
    // as obstacles here.
    tray.PlaceNew(edit.EditNode(wide), snapshot, edit);
    const auto& wideBox = *edit.EditNode(wide).GetComponent<Component::BBoxComponent>();
    // Centred: 96 - 200 / 2 = -4 and 60 - 10 / 2 = 55, so the object sticks out on both x sides.
    EXPECT_EQ(wideBox.box.min, Eigen::Vector3f(-4, 55, 0));
    EXPECT_FALSE(wideBox.isInTrayBounds);
}

// A model without geometry has an empty box (min 3.4e38, max -3.4e38): moving it by the
// difference to a place would throw it out of any sensible range.
TEST(Tray, ObjectsWithoutAUsableBoxStayInPlaceOutOfTheTray) {
    const Tray tray = ShippedDefaultTray();
    SceneGraph::MasterSceneGraph master;
    // Takes the centre, so a usable new object has to go elsewhere.
    commitModel(master, {86, 55, 0}, {106, 65, 5});  // on the centre
    // Kept so that its box can be damaged with a NaN further down.
    const NodeId broken = commitModel(master, {0, 0, 0}, {10, 10, 2});
    const auto snapshot = master.Read();
    auto edit = snapshot.Edit();
    // A node with model components but no mesh, so its world box is empty.
    SceneGraph::Node empty;
    Component::AddModelComponents(empty);
    const NodeId emptyId = edit.AddNode(std::move(empty)).Id();

    tray.PlaceNew(edit.EditNode(emptyId), snapshot, edit);
    tray.FitVertically(edit.EditNode(emptyId), snapshot, edit);
    const SceneGraph::Node& node = edit.EditNode(emptyId);
    EXPECT_EQ(node.GetComponent<Component::TransformComponent>()->translation,
              Eigen::Vector3f::Zero());
    // A finite matrix shows that neither call moved the node by the difference to the empty box's
    // extreme values.
    EXPECT_TRUE(node.GetComponent<Component::TransformComponent>()->matrix.matrix().allFinite());
    EXPECT_FALSE(node.GetComponent<Component::BBoxComponent>()->isInTrayBounds);

    // A NaN in another object's box neither stops the search nor pulls the new object onto
    // the occupied centre.
    edit.EditNode(broken).EditComponent<Component::BBoxComponent>().box.max.x() =
        std::numeric_limits<float>::quiet_NaN();
    master.Commit(edit);
    const auto withNaN = master.Read();
    auto next = withNaN.Edit();
    const NodeId model = addModel(next, next.RootId(), "m", {0, 0, 0}, {20, 10, 5});
    Component::ComputeWorldBoundingBox(next.EditNode(model), next);
    tray.PlaceNew(next.EditNode(model), withNaN, next);
    // Same spot as with an intact snapshot: the NaN box is skipped, and the centre is still
    // avoided.
    EXPECT_EQ(next.EditNode(model).GetComponent<Component::BBoxComponent>()->box.min,
              Eigen::Vector3f(90, 35, 0));

    // A tray without a build volume has no place: the object stays, out of the tray.
    const Tray noVolume;
    // The model already sits at (90, 35, 0) from the placement above, and it must stay there.
    noVolume.PlaceNew(next.EditNode(model), withNaN, next);
    const auto& kept = *next.EditNode(model).GetComponent<Component::BBoxComponent>();
    EXPECT_EQ(kept.box.min, Eigen::Vector3f(90, 35, 0));
    EXPECT_FALSE(kept.isInTrayBounds);
}

TEST(Tray, FitVerticallySetsTheLowestPointOnZeroWhereverTheFloorIs) {
    const Tray raised(MakeBox({0, 0, 5}, {192, 120, 105}));
    SceneGraph::MasterSceneGraph master;
    NodeId assembly, model;
    {
        auto edit = master.Edit();
        assembly = addAssembly(edit, edit.RootId(), "a");
        // The model spans z -3..4, so it is 7 mm tall, and the assembly's box encloses it.
        model = addModel(edit, assembly, "m", {10, 10, -3}, {20, 20, 4});
        Component::ComputeWorldBoundingBox(edit.EditNode(assembly), edit);
        master.Commit(edit);
    }
    const auto snapshot = master.Read();
    auto edit = snapshot.Edit();
    // This tray's floor lies at 5, yet the lowest point still goes to 0.
    raised.FitVertically(edit.EditNode(assembly), snapshot, edit);
    master.Commit(edit);
    const auto after = master.Read();
    for (NodeId id : {assembly, model}) {
        EXPECT_EQ(bboxOf(after, id).box.min, Eigen::Vector3f(10, 10, 0)) << id;
        EXPECT_EQ(bboxOf(after, id).box.max, Eigen::Vector3f(20, 20, 7)) << id;
    }
    // Raising the lowest point from -3 to 0 is a shift of +3, applied to the assembly only.
    EXPECT_EQ(translationOf(after, assembly), Eigen::Vector3f(0, 0, 3));
}

TEST(Tray, InTrayFlagNeedsASolidBoxWithinTheVolumeFacesIncluded) {
    const Tray tray = ShippedDefaultTray();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        BoxF box;
        bool expected;
    };
    // Checked against the default volume 0..192 x 0..120 x 0..100. Touching a face counts as
    // inside, a flat box does not, and half a millimetre past a face is out.
    const Case cases[] = {
        {"inside", MakeBox({1, 1, 1}, {2, 2, 2}), true},
        {"touching every face", MakeBox({0, 0, 0}, {192, 120, 100}), true},
        {"zero height", MakeBox({1, 1, 0}, {2, 2, 0}), false},
        {"past the maximum", MakeBox({100, 1, 0}, {192.5f, 2, 1}), false},
        {"below the floor", MakeBox({1, 1, -0.5f}, {2, 2, 1}), false},
        {"empty", BoxF(), false},
        {"NaN", MakeBox({1, 1, 1}, {nan, 2, 2}), false},
    };
    for (const Case& c : cases) {
        SceneGraph::Node node;
        node.EditComponent<Component::BBoxComponent>().box = c.box;
        // Each case starts with the flag opposite to the expected value, so a method that left the
        // flag untouched would fail.
        node.EditComponent<Component::BBoxComponent>().isInTrayBounds = !c.expected;
        tray.UpdateIsInTrayBounds(node);
        EXPECT_EQ(node.GetComponent<Component::BBoxComponent>()->isInTrayBounds, c.expected)
            << c.what;
    }
    // A node without a box component gets one added, with the flag false.
    SceneGraph::Node bare;
    tray.UpdateIsInTrayBounds(bare);
    ASSERT_TRUE(bare.HasComponent<Component::BBoxComponent>());
    EXPECT_FALSE(bare.GetComponent<Component::BBoxComponent>()->isInTrayBounds);
}

TEST(Tray, SubtreeFlagsCoverTheNodeAndItsDescendantsOnly) {
    const Tray tray = ShippedDefaultTray();
    SceneGraph::MasterSceneGraph master;
    NodeId outer, inner, model;
    {
        auto edit = master.Edit();
        outer = addAssembly(edit, edit.RootId(), "outer");
        inner = addAssembly(edit, outer, "inner");
        model = addModel(edit, inner, "m", {1, 1, 0}, {5, 5, 5});
        Component::ComputeWorldBoundingBox(edit.EditNode(outer), edit);
        master.Commit(edit);
    }
    const auto snapshot = master.Read();
    auto edit = snapshot.Edit();
    // Outer's box lies inside the tray, so its false flag afterwards shows that the walk started
    // at inner and never visited the parent.
    tray.UpdateIsInTrayBounds(inner, snapshot, edit);
    master.Commit(edit);
    const auto after = master.Read();
    EXPECT_FALSE(bboxOf(after, outer).isInTrayBounds) << "the parent is left alone";
    EXPECT_TRUE(bboxOf(after, inner).isInTrayBounds);
    EXPECT_TRUE(bboxOf(after, model).isInTrayBounds);
}

TEST(Tray, ArrangingPacksVisibleObjectsSideBySideInsideTheMargin) {
    const Tray tray = ShippedDefaultTray();
    SceneGraph::MasterSceneGraph master;
    // Nothing visible: nothing moves.
    const NodeId hidden = commitModel(master, {50, 50, 0}, {60, 60, 10}, false, false);
    {
        const auto snapshot = master.Read();
        auto edit = snapshot.Edit();
        // With only a hidden object there is nothing to arrange, so its translation stays zero.
        tray.DistributeForPrinting(snapshot, edit);
        master.Commit(edit);
        EXPECT_EQ(translationOf(master.Read(), hidden), Eigen::Vector3f::Zero());
    }
    const NodeId first = commitModel(master, {30, 40, 2}, {80, 90, 12});
    // Starts off the tray, at x -100.
    const NodeId second = commitModel(master, {-100, 0, 0}, {-50, 50, 10});
    const auto snapshot = master.Read();
    auto edit = snapshot.Edit();
    tray.DistributeForPrinting(snapshot, edit);
    master.Commit(edit);
    const auto after = master.Read();
    // 50 x 50 objects take 55 x 55 rectangles: side by side along x, 5 mm apart.
    EXPECT_EQ(bboxOf(after, first).box.min, Eigen::Vector3f(1, 1, 0));
    EXPECT_EQ(bboxOf(after, second).box.min, Eigen::Vector3f(56, 1, 0));
    EXPECT_TRUE(bboxOf(after, first).isInTrayBounds);
    EXPECT_TRUE(bboxOf(after, second).isInTrayBounds);
    // The hidden object keeps its place, even under the others.
    EXPECT_EQ(bboxOf(after, hidden).box.min, Eigen::Vector3f(50, 50, 0));
}

TEST(Tray, ArrangingTurnsLongObjectsUnlessImported) {
    const Tray tray = ShippedDefaultTray();
    for (bool imported : {false, true}) {
        SceneGraph::MasterSceneGraph master;
        // The model is 40 x 150 x 10, longer in y than the 120 mm tray depth.
        const NodeId id = commitModel(master, {10, -20, 0}, {50, 130, 10}, imported);
        const auto snapshot = master.Read();
        auto edit = snapshot.Edit();
        tray.DistributeForPrinting(snapshot, edit);
        master.Commit(edit);
        const auto& bbox = bboxOf(master.Read(), id);
        if (!imported) {
            // Turned by -90 degrees: 150 mm along x, 40 mm along y, in the tray.
            EXPECT_TRUE(near(bbox.box.max - bbox.box.min, {150, 40, 10}));
            EXPECT_TRUE(near(bbox.box.min, {1, 1, 0}));
            EXPECT_TRUE(bbox.isInTrayBounds);
        } else {
            // Never turned: its 155 mm depth does not fit the 123 mm usable depth.
            EXPECT_TRUE(near(bbox.box.max - bbox.box.min, {40, 150, 10}));
            // The 150 mm depth cannot fit in 120 mm, so max y ends past the tray.
            EXPECT_GT(bbox.box.max.y(), 120.0f);
            EXPECT_FALSE(bbox.isInTrayBounds);
            EXPECT_TRUE(Component::IsImported(*master.Read().NodeById(id)))
                << "a move keeps the object's own slices";
        }
    }
}

TEST(Tray, ArrangingCentresAnObjectThatFitsOnlyWithoutTheMargins) {
    const Tray tray = ShippedDefaultTray();
    SceneGraph::MasterSceneGraph master;
    // 191.5 mm fits the 192 mm width but not with the margins, so the object is centred: (192 -
    // 191.5) / 2 = 0.25 on each side.
    const NodeId id = commitModel(master, {0, 0, 0}, {191.5f, 50, 10});
    const auto snapshot = master.Read();
    auto edit = snapshot.Edit();
    tray.DistributeForPrinting(snapshot, edit);
    master.Commit(edit);
    const auto& bbox = bboxOf(master.Read(), id);
    EXPECT_FLOAT_EQ(bbox.box.min.x(), 0.25f);
    EXPECT_FLOAT_EQ(bbox.box.max.x(), 191.75f);
    // y keeps the 1 mm margin, since the 50 mm depth fits there.
    EXPECT_EQ(bbox.box.min.y(), 1.0f);
    EXPECT_TRUE(bbox.isInTrayBounds);
}
