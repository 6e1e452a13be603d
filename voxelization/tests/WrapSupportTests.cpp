/*
 * Tests for wrapping an object in clear and support shells and for support below it. WrapLabelGrid
 * samples a distance field around an occupancy mask. Voxels closer than the transparent thickness
 * get the clear label, those up to transparent plus support thickness get the support label, and
 * every labelled voxel joins the mask. GenerateSupportBelow fills the columns under the mask with
 * support. WrapSupportJob runs both steps on a VoxelGrids and stores the result as its wrap
 * support grid. A job cancelled before it starts must leave every grid untouched.
 */
#include <gtest/gtest.h>
#include <openvdb/tools/Interpolation.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "base/Job.h"
#include "voxelization/LabelGrid.h"
#include "voxelization/SupportBelow.h"
#include "voxelization/VoxelGrids.h"
#include "voxelization/WrapLabelGrid.h"
#include "voxelization/WrapSupportJob.h"
#include "voxelization/tests/SlicingScene.h"

namespace {

using openvdb::Coord;
using Voxelization::LabelGrid;

// Label indices into the printer material list used here; a fifth index, 4, appears only after a
// second support material is appended.
constexpr std::uint8_t Cyan = 0;
constexpr std::uint8_t Clear = 2;
constexpr std::uint8_t Support = 3;
constexpr double VoxelSize = 0.125;

class WrapSupportTest : public ::testing::Test {
protected:
    // Init runs once for the suite rather than before each test.
    static void SetUpTestSuite() { Voxelization::Init(); }

    // Label grid, mask and distance field share one index space of 0.125 mm voxels.
    static LabelGrid::Ptr labelGrid(const Materials::MaterialList& materials) {
        return LabelGrid::create(Voxelization::AirLabel,
                                 openvdb::Vec3d(VoxelSize, VoxelSize, VoxelSize), materials);
    }

    // Bool occupancy mask in the shared 0.125 mm index space; an empty voxel list gives an empty
    // mask.
    static std::shared_ptr<openvdb::BoolGrid> maskOf(const std::vector<Coord>& voxels) {
        auto mask = openvdb::BoolGrid::create(false);
        mask->setTransform(openvdb::math::Transform::createLinearTransform(VoxelSize));
        for (const Coord& voxel : voxels) mask->tree().setValueOn(voxel, true);
        return mask;
    }

    static std::shared_ptr<openvdb::BoolGrid> boxMask(const Coord& min, const Coord& max) {
        auto mask = maskOf({});
        // Fills the inclusive box with active true values.
        mask->tree().fill(openvdb::CoordBBox(min, max), true, true);
        return mask;
    }

    // Starts with no active voxels, so each test decides which voxels form the field's band.
    static openvdb::FloatGrid::Ptr distanceField(float background = 1.0f) {
        auto field = openvdb::FloatGrid::create(background);
        field->setTransform(openvdb::math::Transform::createLinearTransform(VoxelSize));
        return field;
    }

    // With cancelFirst set, the tests expect the Canceled status from the job.
    static Base::JobStatus run(const Base::JobWorker& worker, bool cancelFirst = false) {
        return SlicingTest::runJob(worker, cancelFirst).status;
    }

    static Base::JobStatus wrap(float transparent, float support,
                                const openvdb::FloatGrid::Ptr& field,
                                const std::shared_ptr<openvdb::BoolGrid>& mask,
                                const LabelGrid::Ptr& target, bool cancelFirst = false) {
        // WrappingSettings takes the transparent thickness first and the support thickness second,
        // both in millimetres. The mask and target are changed in place.
        Voxelization::WrappingSettings settings{transparent, support};
        std::shared_ptr<const openvdb::FloatGrid> constField = field;
        return run(
            [&](Base::JobHandle handle) {
                return Voxelization::WrapLabelGrid(handle, settings, constField, mask, target);
            },
            cancelFirst);
    }

    // Each test gets its own copy, so pushing or popping materials does not leak into other tests.
    Materials::MaterialList materials = SlicingTest::printerMaterials().materials;
};

TEST_F(WrapSupportTest, WrappingRegionReachesTheTransparentDepthBelowAndTheFullShellElsewhere) {
    // Mask (0, 0, 0) to (9, 9, 4), T = 0.5 and S = 0.25 mm: the region runs from
    // (-6, -6, -4) to (16, 16, 11); a field of 0.1 everywhere makes all of it clear.
    auto mask = boxMask(Coord(0, 0, 0), Coord(9, 9, 4));
    auto field = distanceField();
    // Distance 0.1 is below T = 0.5 throughout the region, so every shell voxel is clear.
    field->tree().fill(openvdb::CoordBBox(Coord(-40), Coord(40)), 0.1f, true);
    auto target = labelGrid(materials);

    ASSERT_EQ(wrap(0.5f, 0.25f, field, mask, target), Base::JobStatus::Completed);

    EXPECT_EQ(target->evalActiveVoxelBoundingBox(),
              openvdb::CoordBBox(Coord(-6, -6, -4), Coord(16, 16, 11)));
    const auto counts = SlicingTest::labelCounts(*target);
    ASSERT_EQ(counts.size(), 1u);
    // The region holds 23 * 23 * 16 = 8464 voxels and the mask 10 * 10 * 5 = 500 of them. The mask
    // voxels are never labelled, which leaves 7964 clear voxels.
    EXPECT_EQ(counts.at(Clear), 23u * 23u * 16u - 10u * 10u * 5u);
    // The shell joins the mask, so support below starts under it.
    EXPECT_EQ(mask->activeVoxelCount(), 23 * 23 * 16);
}

TEST_F(WrapSupportTest, ShellLabelsFollowTheDistanceAtItsBoundaries) {
    // T = 0.5, S = 0.25: W = 0.75 stays empty, exactly T is support, below T is clear.
    struct Case {
        Coord voxel;
        float distance;
        bool active;
        int expected;  // label, or -1 for no voxel
    };
    const std::vector<Case> cases = {
        {Coord(3, 0, 0), 0.75f, true, -1},      // d == W
        {Coord(4, 0, 0), 0.5f, true, Support},  // d == T
        {Coord(5, 0, 0), 0.25f, true, Clear},   // d < T
        {Coord(6, 0, 0), 0.7499f, true, Support},
        {Coord(7, 0, 0), -1.0f, true, Clear},  // inside the surface but not labelled
        {Coord(8, 0, 0), 0.0f, false, -1},     // beyond the field's band
        {Coord(0, 0, -4), 0.1f, true, Clear},  // T deep under the object
        {Coord(0, 0, -5), 0.1f, true, -1},     // deeper: left to support below
    };
    auto mask = maskOf({Coord(0, 0, 0), Coord(1, 0, 0), Coord(2, 0, 0)});
    auto field = distanceField();
    // setValueOff stores a distance but leaves the voxel inactive, outside the band. Wrapping must
    // ignore it even though its value would qualify.
    for (const Case& c : cases) {
        if (c.active) {
            field->tree().setValueOn(c.voxel, c.distance);
        } else {
            field->tree().setValueOff(c.voxel, c.distance);
        }
    }
    auto target = labelGrid(materials);

    ASSERT_EQ(wrap(0.5f, 0.25f, field, mask, target), Base::JobStatus::Completed);

    auto accessor = target->getConstAccessor();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.voxel.asVec3i());
        if (c.expected < 0) {
            EXPECT_FALSE(accessor.isValueOn(c.voxel));
        } else {
            EXPECT_TRUE(accessor.isValueOn(c.voxel));
            EXPECT_EQ(accessor.getValue(c.voxel), c.expected);
        }
    }
    // Only the cases at x = 4, 5, 6 and 7 and the one at (0, 0, -4) get labels.
    EXPECT_EQ(target->activeVoxelCount(), 5);
}

TEST_F(WrapSupportTest, OnlyOneKindOfShellWhenTheOtherThicknessIsZero) {
    struct Case {
        float transparent;
        float support;
        std::set<int> labels;
    };
    for (const Case& c :
         {Case{0.0f, 0.5f, {Support}}, Case{0.5f, 0.0f, {Clear}}, Case{0.5f, -0.5f, {}}}) {
        auto mask = maskOf({Coord(0, 0, 0)});
        auto field = distanceField();
        field->tree().fill(openvdb::CoordBBox(Coord(-10), Coord(10)), 0.2f, true);
        auto target = labelGrid(materials);
        ASSERT_EQ(wrap(c.transparent, c.support, field, mask, target), Base::JobStatus::Completed);
        std::set<int> labels;
        for (const auto& [label, count] : SlicingTest::labelCounts(*target)) labels.insert(label);
        EXPECT_EQ(labels, c.labels) << c.transparent << " " << c.support;
    }
}

// The shell rule voxel by voxel over the whole region the thicknesses span, without any shortcut:
// what the wrapping must produce, whatever region it actually walks.
std::map<Coord, std::uint8_t> referenceShell(float transparent, float support,
                                             const openvdb::FloatGrid& field,
                                             const openvdb::BoolGrid& mask) {
    const float total = transparent + support;
    const openvdb::math::Transform& transform = mask.transform();
    const openvdb::CoordBBox box = mask.evalActiveVoxelBoundingBox();
    // Grows the mask box by the total thickness sideways and upward, but by only the transparent
    // thickness downward. Below that depth, support below takes over.
    const Coord min = Coord::floor(transform.worldToIndex(
        transform.indexToWorld(box.min()) - openvdb::Vec3d(total, total, transparent)));
    // Starts from the far faces of the top voxels (max + 1) so that the growth is measured from
    // the voxels' outer edges.
    const Coord max = Coord::floor(transform.worldToIndex(
        transform.indexToWorld(box.max().offsetBy(1)) + openvdb::Vec3d(total)));
    auto fieldAccessor = field.getConstAccessor();
    auto maskAccessor = mask.getConstAccessor();
    std::map<Coord, std::uint8_t> shell;
    for (int z = min.z(); z <= max.z(); ++z) {
        for (int y = min.y(); y <= max.y(); ++y) {
            for (int x = min.x(); x <= max.x(); ++x) {
                const Coord xyz(x, y, z);
                if (maskAccessor.isValueOn(xyz)) continue;
                // Goes through world space because the field may have a different voxel size,
                // offset or rotation than the mask.
                const openvdb::Vec3d q = field.transform().worldToIndex(transform.indexToWorld(xyz));
                // A point is sampled only when the field voxel containing it is active, so voxels
                // outside the band never join the shell.
                if (!fieldAccessor.isValueOn(Coord::floor(q))) continue;
                const float d = openvdb::tools::BoxSampler::sample(fieldAccessor, q);
                // Written as a negation so that a NaN sample is also rejected.
                if (!(d < total)) continue;
                shell[xyz] = (transparent == 0.0f || d >= transparent) ? Support : Clear;
            }
        }
    }
    return shell;
}

TEST_F(WrapSupportTest, ShellFarThickerThanTheFieldsBandGivesTheFullRulesResult) {
    // A box of 3 x 4 x 4 mm in 0.25 mm voxels in a field of 0.3 mm voxels whose band reaches
    // 1.2 mm out, with one stray voxel further out: shells of 5 mm, of absurd and of infinite
    // thickness all end at the band, and the first equals the rule applied to every voxel of its
    // whole region. The field is shifted, or shifted and turned a little, against the labels.
    const openvdb::Vec3d size(3.0, 4.0, 4.0);
    // 12 x 16 x 16 voxels of 0.25 mm give the 3 x 4 x 4 mm box.
    auto mask = boxMask(Coord(0, 0, 0), Coord(11, 15, 15));
    mask->setTransform(openvdb::math::Transform::createLinearTransform(0.25));
    auto labels = labelGrid(materials);
    // Labels and mask share one transform object, so label coordinates match mask coordinates.
    labels->setTransform(mask->transformPtr());

    for (const bool turned : {false, true}) {
        SCOPED_TRACE(turned ? "turned field" : "shifted field");
        auto field = openvdb::FloatGrid::create(1.5f);
        auto fieldTransform = openvdb::math::Transform::createLinearTransform(0.3);
        // Turns the field 0.05 radians about Z before shifting it, so the field's voxels do not
        // line up with the label voxels.
        if (turned) fieldTransform->postRotate(0.05, openvdb::math::Z_AXIS);
        fieldTransform->postTranslate(openvdb::Vec3d(0.07, -0.11, 0.05));
        field->setTransform(fieldTransform);
        for (int z = -10; z <= 30; ++z) {
            for (int y = -10; y <= 30; ++y) {
                for (int x = -10; x <= 30; ++x) {
                    const openvdb::Vec3d p = fieldTransform->indexToWorld(Coord(x, y, z));
                    openvdb::Vec3d outside;
                    // Per axis, how far the point lies beyond the box on either side, or 0 when it
                    // is within that axis's span.
                    for (int a = 0; a < 3; ++a) outside[a] = std::max({-p[a], p[a] - size[a], 0.0});
                    const double inside = std::min({p.x(), p.y(), p.z(), size.x() - p.x(),
                                                    size.y() - p.y(), size.z() - p.z()});
                    // Signed distance to the box: the Euclidean length of the outside vector when
                    // the point is outside. Inside, it is minus the distance to the nearest face.
                    const double d = outside.length() > 0.0 ? outside.length() : -inside;
                    if (std::abs(d) < 1.2) field->tree().setValueOn(Coord(x, y, z), float(d));
                }
            }
        }
        // Active but far from the band, with a value that passes every thickness tested here.
        field->tree().setValueOn(Coord(-14, 5, 5), 1.0f);

        struct Case {
            float transparent;
            float support;
        };
        // The last two take the reference of the one before them.
        const std::vector<Case> cases = {{0.0f, 5.0f},
                                         {0.25f, 5.0f},
                                         {0.25f, 1e30f},
                                         {0.25f, std::numeric_limits<float>::infinity()}};
        std::map<Coord, std::uint8_t> expected;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.transparent << " " << c.support);
            // Wrapping grows the mask it is given, so each case works on a fresh copy. The
            // original stays the reference for the region and the counts.
            auto grown = mask->deepCopy();
            auto target = LabelGrid::create(*labels, LabelGrid::TagShareTransform());
            // Only the 5 mm cases compute a reference; the 1e30 and infinity cases compare against
            // the one for (0.25, 5).
            if (c.support == 5.0f) {
                expected = referenceShell(c.transparent, c.support, *field, *mask);
                ASSERT_GT(expected.size(), 5000u);
            }
            ASSERT_EQ(wrap(c.transparent, c.support, field, grown, target),
                      Base::JobStatus::Completed);

            std::map<Coord, std::uint8_t> actual;
            for (auto voxel = target->cbeginValueOn(); voxel; ++voxel) {
                // Every active value must be a single voxel, not a tile, so that the comparison by
                // coordinate sees them all.
                ASSERT_TRUE(voxel.isVoxelValue());
                actual[voxel.getCoord()] = *voxel;
            }
            std::size_t differing = 0;
            for (const auto& [voxel, label] : expected) {
                const auto found = actual.find(voxel);
                if (found == actual.end() || found->second != label) ++differing;
            }
            EXPECT_EQ(differing, 0u);
            EXPECT_EQ(actual.size(), expected.size());
            // The mask grows by exactly one voxel for each shell voxel, with no overlap with the
            // original mask.
            EXPECT_EQ(grown->activeVoxelCount(),
                      mask->activeVoxelCount() + openvdb::Index64(expected.size()));
        }
    }
}

TEST_F(WrapSupportTest, SupportVoxelsAreDrawnAmongAllSupportMaterials) {
    // The last field, true, marks this as a support material, which gets label index 4.
    materials.push_back({"Stratasys", "SUP707", "Support 2", Eigen::Vector4f::Ones(), true});
    auto mask = maskOf({Coord(0, 0, 0)});
    auto field = distanceField();
    field->tree().fill(openvdb::CoordBBox(Coord(-10), Coord(10)), 0.2f, true);
    auto target = labelGrid(materials);

    ASSERT_EQ(wrap(0.0f, 1.0f, field, mask, target), Base::JobStatus::Completed);

    const auto counts = SlicingTest::labelCounts(*target);
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_GT(counts.at(Support), 100u);
    // Both support materials receive more than 100 voxels each, so the shell's support voxels are
    // spread between them.
    EXPECT_GT(counts.at(4), 100u);
}

TEST_F(WrapSupportTest, WrappingWithoutSupportMaterialPlacesNoSupport) {
    // Removes the last material, the only support one in the printer list.
    materials.pop_back();
    auto mask = maskOf({Coord(0, 0, 0)});
    auto field = distanceField();
    field->tree().setValueOn(Coord(1, 0, 0), 0.1f);
    field->tree().setValueOn(Coord(2, 0, 0), 0.6f);
    auto target = labelGrid(materials);

    ASSERT_EQ(wrap(0.5f, 0.25f, field, mask, target), Base::JobStatus::Completed);

    EXPECT_EQ(target->activeVoxelCount(), 1);
    EXPECT_EQ(target->tree().getValue(Coord(1, 0, 0)), Clear);
    // At d = 0.6 this voxel falls in the support shell, between T = 0.5 and W = 0.75. With no
    // support material it gets no label and does not join the mask; only the clear voxel at d =
    // 0.1 remains.
    EXPECT_FALSE(mask->tree().isValueOn(Coord(2, 0, 0)));
}

TEST_F(WrapSupportTest, WrappingAnEmptyMaskCompletesWithoutChange) {
    auto mask = maskOf({});
    auto field = distanceField();
    field->tree().fill(openvdb::CoordBBox(Coord(-10), Coord(10)), 0.1f, true);
    auto target = labelGrid(materials);

    EXPECT_EQ(wrap(0.5f, 0.25f, field, mask, target), Base::JobStatus::Completed);
    EXPECT_TRUE(target->empty());
    EXPECT_TRUE(mask->empty());
}

TEST_F(WrapSupportTest, CanceledWrappingLeavesTheGridsUnchanged) {
    auto mask = maskOf({Coord(0, 0, 0)});
    auto field = distanceField();
    field->tree().fill(openvdb::CoordBBox(Coord(-10), Coord(10)), 0.1f, true);
    auto target = labelGrid(materials);

    EXPECT_EQ(wrap(0.5f, 0.25f, field, mask, target, true), Base::JobStatus::Canceled);
    EXPECT_TRUE(target->empty());
    EXPECT_EQ(mask->activeVoxelCount(), 1);
}

// Columns of a small mask, seen from the side (x across, z up):
//   x = 0: a block floating at z 5..6 (an overhang);
//   x = 1: a pillar standing on z = 0 up to 6;
//   x = 2: voxels at z = 6 and z = 2 with a gap between them.
TEST_F(WrapSupportTest, SupportFillsEveryColumnBelowItsTopDownToTheFloor) {
    struct Case {
        std::int32_t layers;
        std::vector<std::pair<int, std::vector<int>>> supportByColumn;  // x -> z values
    };
    // With 0 layers, support fills each column from just below its topmost mask voxel down to z =
    // 0, the mask's lowest level, and skips occupied voxels. That gives 0..4 under the overhang,
    // nothing in the full pillar, and 0, 1 and 3 to 5 around the gap. Each extra layer adds one
    // voxel below z = 0 in every column, the pillar's included.
    const std::vector<Case> cases = {
        {0, {{0, {0, 1, 2, 3, 4}}, {1, {}}, {2, {0, 1, 3, 4, 5}}}},
        {3,
         {{0, {-3, -2, -1, 0, 1, 2, 3, 4}}, {1, {-3, -2, -1}}, {2, {-3, -2, -1, 0, 1, 3, 4, 5}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layers);
        std::vector<Coord> occupied = {Coord(0, 0, 5), Coord(0, 0, 6), Coord(2, 0, 6),
                                       Coord(2, 0, 2)};
        for (int z = 0; z <= 6; ++z) occupied.emplace_back(1, 0, z);
        auto mask = maskOf(occupied);
        auto target = labelGrid(materials);

        ASSERT_EQ(run([&](Base::JobHandle handle) {
                      return Voxelization::GenerateSupportBelow(handle, mask, target, c.layers);
                  }),
                  Base::JobStatus::Completed);

        std::uint64_t expectedCount = 0;
        auto accessor = target->getConstAccessor();
        for (const auto& [x, zs] : c.supportByColumn) {
            std::set<int> expected(zs.begin(), zs.end());
            expectedCount += expected.size();
            for (int z = -5; z <= 8; ++z) {
                EXPECT_EQ(accessor.isValueOn(Coord(x, 0, z)), expected.count(z) == 1)
                    << "x " << x << " z " << z;
                if (expected.count(z) == 1) {
                    EXPECT_EQ(accessor.getValue(Coord(x, 0, z)), Support);
                    // Every support voxel placed also joins the mask.
                    EXPECT_TRUE(mask->tree().isValueOn(Coord(x, 0, z)));
                }
            }
        }
        EXPECT_EQ(target->activeVoxelCount(), expectedCount);
    }
}

TEST_F(WrapSupportTest, SupportBelowPlacesNothingWithoutSupportMaterialOrWhenNotAsked) {
    auto mask = maskOf({Coord(0, 0, 5)});
    Materials::MaterialList noSupport = materials;
    noSupport.pop_back();
    auto target = labelGrid(noSupport);
    EXPECT_EQ(run([&](Base::JobHandle handle) {
                  return Voxelization::GenerateSupportBelow(handle, mask, target, 2);
              }),
              Base::JobStatus::Completed);
    EXPECT_TRUE(target->empty());

    for (std::uint32_t flag : {0u, 2u}) {
        auto supported = labelGrid(materials);
        // Only a first field of 1 produces support in these tests; 0 and 2 leave the target empty.
        Voxelization::SupportSettings settings{flag, 2};
        EXPECT_EQ(run(Voxelization::SupportJobWorker(settings, mask, supported)),
                  Base::JobStatus::Completed);
        EXPECT_TRUE(supported->empty()) << flag;
    }
    EXPECT_EQ(mask->activeVoxelCount(), 1);

    auto empty = maskOf({});
    auto untouched = labelGrid(materials);
    // A requested support over an empty mask has nothing to support and leaves the target empty.
    EXPECT_EQ(run(Voxelization::SupportJobWorker({1, 3}, empty, untouched)),
              Base::JobStatus::Completed);
    EXPECT_TRUE(untouched->empty());
}

// An object of one cube of labels with its distance field, as slicing leaves it.
struct WrappedObject {
    // An 8 x 8 x 8 cube of Cyan at z 8..15, with its histogram and active-voxel metadata filled in
    // as the job expects. It has a distance field of 0.1 over the whole space around it.
    explicit WrappedObject(const Materials::MaterialList& materials) {
        auto labels = LabelGrid::create(Voxelization::AirLabel,
                                        openvdb::Vec3d(VoxelSize, VoxelSize, VoxelSize), materials);
        labels->tree().fill(openvdb::CoordBBox(Coord(0, 0, 8), Coord(7, 7, 15)), Cyan, true);
        labels->UpdateHistogram();
        Voxelization::UpdateActiveVoxelMeta(*labels);
        grids.CreateNewVersionedGrids().labelGrid = labels;
        auto constant = std::make_shared<Voxelization::ConstantGrids>();
        constant->distanceField = openvdb::FloatGrid::create(1.0f);
        constant->distanceField->setTransform(
            openvdb::math::Transform::createLinearTransform(VoxelSize));
        constant->distanceField->tree().fill(openvdb::CoordBBox(Coord(-20), Coord(40)), 0.1f, true);
        grids.SetConstantGrids(constant);
    }

    Voxelization::VoxelGrids grids;
};

TEST_F(WrapSupportTest, JobWithoutShellOrSupportStoresAnEmptyRefreshedGrid) {
    WrappedObject object(materials);
    const SlicingTest::JobRun job = SlicingTest::runJob(
        [&](Base::JobHandle handle) {
            // With both thicknesses 0 and support off, no sub-step runs, which the callback
            // checks. The job still stores a grid: empty, with a zeroed histogram entry per
            // material and an empty cached box, sharing the newest label grid's transform.
            return Voxelization::WrapSupportJob(handle, {0.0f, 0.0f}, {0, 0}, object.grids);
        },
        false, [](Base::SubJobHandle) { ADD_FAILURE() << "no step should run"; });

    ASSERT_EQ(job.status, Base::JobStatus::Completed);
    const auto& wrap = object.grids.GetWrapSupportGrid();
    ASSERT_TRUE(wrap);
    EXPECT_TRUE(wrap->empty());
    EXPECT_EQ(wrap->histogram, std::vector<std::uint64_t>(materials.size(), 0));
    EXPECT_TRUE(Voxelization::MetaActiveVoxelBoundingBox(*wrap).empty());
    EXPECT_EQ(&wrap->transform(), &object.grids.GetVersionedGridsNewest().labelGrid->transform());
    // The reported progress is exactly 0, then 0.1, then 1.
    EXPECT_EQ(job.progress, (std::vector<float>{0.0f, 0.1f, 1.0f}));
}

TEST_F(WrapSupportTest, JobWrapsThenSupportsBelowTheShell) {
    WrappedObject object(materials);
    Base::Job job(
        [&](Base::JobHandle handle) {
            return Voxelization::WrapSupportJob(handle, {0.25f, 0.0f}, {1, 2}, object.grids);
        },
        nullptr, nullptr, nullptr, Base::JobType::WrappingAndSupport);
    job.Run();

    ASSERT_EQ(job.GetStatus(), Base::JobStatus::Completed);
    const LabelGrid& wrap = *object.grids.GetWrapSupportGrid();
    // A clear shell 0.25 mm (2 voxels) deep, under the object too, from (-2, -2, 6) to
    // (10, 10, 18); then support under the whole shell, 2 layers below its bottom.
    EXPECT_EQ(Voxelization::MetaActiveVoxelBoundingBox(wrap),
              openvdb::CoordBBox(Coord(-2, -2, 4), Coord(10, 10, 18)));
    // T = 0.25 mm is 2 voxels, so z = 7 and 6 under the object are clear. The support layers then
    // take z = 5 and 4.
    EXPECT_EQ(wrap.tree().getValue(Coord(3, 3, 7)), Clear);
    EXPECT_EQ(wrap.tree().getValue(Coord(3, 3, 5)), Support);
    EXPECT_EQ(wrap.tree().getValue(Coord(-2, -2, 4)), Support);
    EXPECT_FALSE(wrap.tree().isValueOn(Coord(3, 3, 10)));  // the object's own voxels
    const auto counts = SlicingTest::labelCounts(wrap);
    // The stored histogram must match the labels actually in the grid.
    EXPECT_EQ(wrap.histogram[Clear], counts.at(Clear));
    EXPECT_EQ(wrap.histogram[Support], counts.at(Support));
    object.grids.UpdateSliceViewOffsetZ();
    // The lowest label voxel is at z = 8 and the lowest wrap voxel at z = 4: 4 * 0.125 mm.
    EXPECT_FLOAT_EQ(object.grids.SliceViewOffsetZ(), 4 * 0.125f);
}

TEST_F(WrapSupportTest, CanceledJobKeepsThePreviousWrapGrid) {
    WrappedObject object(materials);
    auto previous = labelGrid(materials);
    object.grids.SetWrapSupportGrid(previous);

    EXPECT_EQ(
        run(
            [&](Base::JobHandle handle) {
                return Voxelization::WrapSupportJob(handle, {0.5f, 0.5f}, {1, 0}, object.grids);
            },
            true),
        Base::JobStatus::Canceled);
    // Same pointer: a cancelled job does not replace or modify the grid that was stored before.
    EXPECT_EQ(object.grids.GetWrapSupportGrid(), previous);
}

TEST_F(WrapSupportTest, JobRefusesGridsWithoutLabelsOrDistanceField) {
    Voxelization::VoxelGrids unsliced;
    const auto run = SlicingTest::runJob([&](Base::JobHandle handle) {
        return Voxelization::WrapSupportJob(handle, {0.5f, 0.5f}, {1, 0}, unsliced);
    });
    EXPECT_EQ(run.status, Base::JobStatus::Failed);
    // Fails before any work, and no wrap grid is created.
    EXPECT_EQ(run.message, "The object has no label grid and distance field to wrap.");
    EXPECT_FALSE(unsliced.GetWrapSupportGrid());
}

}  // namespace
