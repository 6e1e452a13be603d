/*
 * Tests HalftoningJob, which turns a model's boundary distance field into a label grid of material
 * indices, chosen per voxel from the ratios a sampler returns. The fixture voxelizes box meshes
 * with ConstantGridsJob and copies their fields into fresh VoxelGrids, so every run starts from
 * untouched fields. It then halftones and reads back the labels of iteration 0. The tests compare
 * the fixed-ratio path with a per-voxel sampler and count exact label shares in 256 x 256 windows.
 * They also rebuild the rank-tile rule behind each label and check sampler positions, the growth
 * of the first layers, cancelation and failure messages.
 */
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <limits>

#include "components/ValueComponent.h"
#include "voxelization/ConstantGridsJob.h"
#include "voxelization/HalftoningJob.h"
#include "voxelization/RankTiles.h"
#include "voxelization/VoxelGrids.h"
#include "voxelization/tests/VoxelTestSupport.h"

namespace Voxelization {
namespace {

using Testing::MakeBoxMesh;
using Testing::RunAsJob;
using Ratios = Eigen::VectorXd;

// Ratios as given, wherever they are asked for (the general, per-voxel path).
class PositionRatios : public Component::ValueSampler<Ratios> {
public:
    explicit PositionRatios(Ratios ratios) : ratios(std::move(ratios)) {}
    Ratios Sample(const Eigen::Vector3f&) const override { return ratios; }

private:
    Ratios ratios;
};

// An empty list gives an empty vector. The tests also use Ratios() for the no-ratios case.
Ratios MakeRatios(std::initializer_list<double> values) {
    Ratios ratios(static_cast<Eigen::Index>(values.size()));
    Eigen::Index i = 0;
    for (double value : values) ratios[i++] = value;
    return ratios;
}

// Materials are named M0, M1, and so on; a count of 0 gives an empty material list.
Materials::MaterialConfig MakeConfig(size_t count) {
    Materials::MaterialConfig config;
    config.materials.resize(count);
    for (size_t i = 0; i < count; ++i) config.materials[i].name = "M" + std::to_string(i);
    return config;
}

class HalftoningJobTest : public ::testing::Test {
protected:
    void SetUp() override { Init(); }

    // Distance fields of a box at 0.1 mm print voxels.
    static std::shared_ptr<VoxelGrids> Voxelize(const Eigen::Vector3f& min,
                                                const Eigen::Vector3f& max,
                                                float sdfVoxelSize = 0.5f) {
        const Geometry::Mesh box = MakeBoxMesh(min, max);
        VoxelizerSettings settings;
        settings.sdfVoxelSize = Eigen::Vector3f::Constant(sdfVoxelSize);
        settings.voxelSize = Eigen::Vector3f::Constant(0.1f);
        // The distance field uses sdfVoxelSize, which may be coarser than the 0.1 mm print voxels
        // used for labelling.
        ConstantGridsJob job(box, settings);
        EXPECT_EQ(RunAsJob([&](Base::JobHandle handle) { return job.Run(handle); }),
                  Base::JobStatus::Completed);
        auto grids = std::make_shared<VoxelGrids>();
        grids->SetConstantGrids(std::shared_ptr<ConstantGrids>(job.GetConstantGrids()));
        return grids;
    }

    // Fresh grids with the same distance fields (halftoning takes the boundary field).
    static std::shared_ptr<VoxelGrids> CopyFields(const VoxelGrids& source) {
        // The plain distance field is shared, while both boundary fields are deep-copied.
        // Halftoning is expected to drop the boundary fields (the first test checks they are
        // gone), so copies keep `fields` usable for the next case.
        auto constant = std::make_shared<ConstantGrids>();
        constant->distanceField = source.GetConstantGrids().distanceField;
        const ConstantGrids& fields = source.GetConstantGrids();
        if (fields.distanceFieldBoundary) {
            constant->distanceFieldBoundary = fields.distanceFieldBoundary->deepCopy();
        }
        if (fields.distanceFieldBoundaryInside) {
            constant->distanceFieldBoundaryInside = fields.distanceFieldBoundaryInside->deepCopy();
        }
        auto grids = std::make_shared<VoxelGrids>();
        grids->SetConstantGrids(constant);
        return grids;
    }

    // Every run uses 0.1 mm voxels and the fixed seed (0x1234, 0x5678), so labels repeat from run
    // to run. A null sampler is allowed here so the failure test can pass one.
    static HalftoningSettings Settings(size_t materialCount,
                                       std::shared_ptr<Component::ValueSampler<Ratios>> sampler) {
        HalftoningSettings settings;
        settings.voxelSize = Eigen::Vector3f::Constant(0.1f);
        settings.seed = Base::PCGSeed{0x1234, 0x5678};
        settings.materialConfig = MakeConfig(materialCount);
        settings.materialRatioSampler = std::move(sampler);
        return settings;
    }

    static Base::JobStatus Halftone(VoxelGrids& grids, const HalftoningSettings& settings,
                                    std::string* message = nullptr) {
        HalftoningJob job(settings, nullptr, grids, 0);
        // The optional message pointer is passed on so that the failure tests can read the job's
        // text.
        return RunAsJob([&](Base::JobHandle handle) { return job.Run(handle); }, {}, message);
    }

    // The labels of iteration 0 with every label in the tree, computed layers included.
    static LabelGrid::ConstPtr Labels(const VoxelGrids& grids) {
        return WithStoredLabels(grids.GetVersionedGrids(0).labelGrid);
    }

    static std::vector<std::uint64_t> CountWindow(const LabelGrid& grid, int x0, int y0, int z,
                                                  size_t materialCount) {
        // Index materialCount collects air, so with 2 materials the result has 3 entries that add
        // up to 256 * 256 = 65536.
        std::vector<std::uint64_t> counts(materialCount + 1, 0);
        auto accessor = grid.getConstAccessor();
        for (int y = y0; y < y0 + 256; ++y) {
            for (int x = x0; x < x0 + 256; ++x) {
                const openvdb::Coord voxel(x, y, z);
                // Voxels that are not on count as air, without their value being read.
                if (!accessor.isValueOn(voxel)) {
                    ++counts[materialCount];
                } else {
                    ++counts[accessor.getValue(voxel)];
                }
            }
        }
        return counts;
    }
};

TEST_F(HalftoningJobTest, HalfAndHalfFillsEveryInteriorWindowExactlyAndIndependentOfThreads) {
    // A 30 x 30 x 0.3 mm box at 0.1 mm gives 300 x 300 x 3 voxels. Windows starting at 1, 40 or 43
    // end no later than voxel 298, inside the box, and layer 1 is the middle one.
    const auto fields = Voxelize({0, 0, 0}, {30, 30, 0.3f}, 1.0f);
    auto grids = CopyFields(*fields);
    auto fixed = std::make_shared<Component::MaterialRatiosComponent>();
    fixed->value = MakeRatios({1, 1});  // normalised to (0.5, 0.5) by the sampler
    // Built only from the ratios component, this sampler takes the fixed-ratio path.
    auto fastPath = std::make_shared<Component::ValueComponentSampler<Ratios, 1>>(nullptr, nullptr,
                                                                                  fixed.get());
    ASSERT_EQ(Halftone(*grids, Settings(2, fastPath)), Base::JobStatus::Completed);
    const LabelGrid::ConstPtr labels = Labels(*grids);
    ASSERT_TRUE(labels);
    // After halftoning, both boundary fields must be gone while the plain distance field stays.
    EXPECT_FALSE(grids->GetConstantGrids().distanceFieldBoundary ||
                 grids->GetConstantGrids().distanceFieldBoundaryInside);
    EXPECT_TRUE(grids->GetConstantGrids().distanceField);

    for (const auto& [x0, y0] : {std::pair{1, 1}, std::pair{40, 30}, std::pair{43, 42}}) {
        // Each label gets exactly 32768 of the 65536 voxels and air gets none. Labels come from
        // 256 x 256 rank tiles repeated across the layer, so any window of that size covers each
        // tile cell once.
        EXPECT_EQ(CountWindow(*labels, x0, y0, 1, 2), (std::vector<std::uint64_t>{32768, 32768, 0}))
            << x0 << ", " << y0;
    }
    // Every labelled voxel is counted in the histogram, and the bounding box stored in metadata
    // matches the one computed from the tree.
    EXPECT_EQ(labels->histogram[0] + labels->histogram[1], labels->activeVoxelCount());
    EXPECT_EQ(MetaActiveVoxelBoundingBox(*labels), labels->evalActiveVoxelBoundingBox());

    // The per-voxel sampler path on a single thread gives the very same labels.
    auto again = CopyFields(*fields);
    {
        // The limit of one thread holds only inside this scope. Equal results then show that
        // neither the path nor the thread count changes the labels.
        tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
        ASSERT_EQ(
            Halftone(*again, Settings(2, std::make_shared<PositionRatios>(MakeRatios({0.5, 0.5})))),
            Base::JobStatus::Completed);
    }
    const LabelGrid::ConstPtr singleGrid = Labels(*again);
    const LabelGrid& single = *singleGrid;
    EXPECT_EQ(single.activeVoxelCount(), labels->activeVoxelCount());
    EXPECT_EQ(single.histogram, labels->histogram);
    auto accessor = labels->getConstAccessor();
    // With equal voxel counts, matching every voxel of the single-thread grid proves that both
    // grids hold the same labels.
    for (auto it = single.cbeginValueOn(); it; ++it) {
        ASSERT_EQ(accessor.getValue(it.getCoord()), *it) << it.getCoord();
    }
}

TEST_F(HalftoningJobTest, RatiosChooseLabels) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        size_t materials;
        Ratios ratios;
        std::vector<std::uint64_t> expectedShare;  // per label, out of 65536, then air
    };
    // A voxel takes the smallest label whose cumulative share times 65536 exceeds its rank. With
    // (0.25, 0.25), label 1 covers ranks 16384 to 32767 and the 49152 ranks left over go to label
    // 0. With (0, 0, 1) and two materials, no sum exceeds any rank, so all voxels get label 0.
    const Case cases[] = {
        {"all first", 3, MakeRatios({1, 0, 0}), {65536, 0, 0, 0}},
        {"tie goes to the lower index", 3, MakeRatios({0, 1, 0}), {0, 65536, 0, 0}},
        {"short sum falls back to 0", 2, MakeRatios({0.25, 0.25}), {49152, 16384, 0}},
        {"longer vector uses the first entries", 2, MakeRatios({0, 0, 1}), {65536, 0, 0}},
        {"NaN ratios give label 0", 2, MakeRatios({nan, nan}), {65536, 0, 0}},
        {"no ratios leave air", 2, Ratios(), {0, 0, 65536}},
        {"no materials leave air", 0, MakeRatios({1}), {65536}},
    };
    // 26 mm gives 260 voxels, so the window from 2 to 257 lies inside the box.
    const auto fields = Voxelize({0, 0, 0}, {26, 26, 0.3f}, 1.0f);
    for (const Case& c : cases) {
        auto grids = CopyFields(*fields);
        ASSERT_EQ(
            Halftone(*grids, Settings(c.materials, std::make_shared<PositionRatios>(c.ratios))),
            Base::JobStatus::Completed)
            << c.name;
        const LabelGrid::ConstPtr labelsGrid = Labels(*grids);
        const LabelGrid& labels = *labelsGrid;
        EXPECT_EQ(CountWindow(labels, 2, 2, 1, c.materials), c.expectedShare) << c.name;
        // Every stored label names a material; the histogram counts them all.
        std::uint64_t counted = 0;
        for (std::uint64_t n : labels.histogram) counted += n;
        EXPECT_EQ(counted, labels.activeVoxelCount()) << c.name;
        // The histogram has one entry per material, even when a count is zero; with no materials
        // it is empty.
        EXPECT_EQ(labels.histogram.size(), c.materials);
    }
}

// A box that starts below the origin and spans several layers of leaf nodes, so that whole
// blocks, partial blocks and partial slabs occur: the fixed-ratio path (which stores whole blocks
// of one label as tiles) labels exactly the voxels the boundary field calls inside, exactly as
// the per-voxel sampler path does.
TEST_F(HalftoningJobTest, FixedRatiosLabelTheInsideLikeThePerVoxelPath) {
    struct Case {
        const char* name;
        size_t materials;
        Ratios ratios;
    };
    const Case cases[] = {
        {"one material", 1, MakeRatios({1})},
        {"only the second of two", 2, MakeRatios({0, 1})},
        {"three mixed", 3, MakeRatios({0.2, 0.3, 0.5})},
    };
    // The corners lie off voxel boundaries and below zero, so the inside mask has partial blocks
    // on every side.
    const auto fields = Voxelize({-1.03f, -0.77f, -0.41f}, {2.31f, 1.93f, 2.07f}, 0.5f);
    const openvdb::BoolGrid& boundary = *fields->GetConstantGrids().distanceFieldBoundaryInside;
    // The true voxels of the inside mask are the exact number that both paths must label.
    std::uint64_t inside = 0;
    const openvdb::CoordBBox bounds = boundary.evalActiveVoxelBoundingBox();
    ASSERT_LT(bounds.min().z(), 0);
    ASSERT_GT(bounds.dim().z(), 16);
    auto insideMask = boundary.getConstAccessor();
    for (auto voxel = bounds.begin(); voxel; ++voxel) inside += insideMask.getValue(*voxel);

    for (const Case& c : cases) {
        auto fixed = std::make_shared<Component::MaterialRatiosComponent>();
        fixed->value = c.ratios;
        auto fast = CopyFields(*fields);
        ASSERT_EQ(
            Halftone(*fast, Settings(c.materials,
                                     std::make_shared<Component::ValueComponentSampler<Ratios, 1>>(
                                         nullptr, nullptr, fixed.get()))),
            Base::JobStatus::Completed)
            << c.name;
        auto slow = CopyFields(*fields);
        ASSERT_EQ(
            Halftone(*slow, Settings(c.materials, std::make_shared<PositionRatios>(c.ratios))),
            Base::JobStatus::Completed)
            << c.name;
        const LabelGrid::ConstPtr fastLabelsGrid = Labels(*fast);
        const LabelGrid& fastLabels = *fastLabelsGrid;
        const LabelGrid::ConstPtr slowLabelsGrid = Labels(*slow);
        const LabelGrid& slowLabels = *slowLabelsGrid;
        // Both paths must label exactly the voxels the mask calls inside, no more and no fewer.
        EXPECT_EQ(fastLabels.activeVoxelCount(), inside) << c.name;
        EXPECT_EQ(slowLabels.activeVoxelCount(), inside) << c.name;
        EXPECT_EQ(fastLabels.histogram, slowLabels.histogram) << c.name;
        auto accessor = fastLabels.getConstAccessor();
        // The counts are already equal, so checking each voxel of the per-voxel grid in the fast
        // grid proves the two are identical.
        for (auto it = slowLabels.cbeginValueOn(); it; ++it) {
            ASSERT_TRUE(accessor.isValueOn(it.getCoord())) << c.name << " " << it.getCoord();
            ASSERT_EQ(accessor.getValue(it.getCoord()), *it) << c.name << " " << it.getCoord();
        }
    }
}

// A small object, lying across the tile's wrap-around in x and y: every voxel takes the label its
// layer's whole rank tile gives it (layer k of the box takes the k-th seed drawn from the
// request's seed), although only the cells under the object are worked out.
TEST_F(HalftoningJobTest, SmallObjectTakesItsLabelsFromTheWholeRankTiles) {
    // At 0.1 mm, x runs from about voxel -8 to 13 and y from about 247 to 263. Both ranges cross a
    // multiple of 256, which the asserts confirm.
    const auto fields = Voxelize({-0.83f, 24.71f, 0.0f}, {1.37f, 26.33f, 1.21f}, 0.5f);
    auto grids = CopyFields(*fields);
    const openvdb::CoordBBox box =
        grids->GetConstantGrids().distanceFieldBoundaryInside->evalActiveVoxelBoundingBox();
    // `& 255` keeps the low eight bits of the two's-complement value, so x = -8 maps to 248.
    ASSERT_LT(box.min().x() & 255, 256 - 8);
    ASSERT_GT((box.min().x() & 255) + box.dim().x(), 256);  // wraps around in x
    ASSERT_GT((box.min().y() & 255) + box.dim().y(), 256);  // and in y
    const std::vector<double> shares = {0.2, 0.3, 0.5};
    const HalftoningSettings settings =
        Settings(3, std::make_shared<PositionRatios>(MakeRatios({0.2, 0.3, 0.5})));
    ASSERT_EQ(Halftone(*grids, settings), Base::JobStatus::Completed);
    const LabelGrid::ConstPtr labelsGrid = Labels(*grids);
    const LabelGrid& labels = *labelsGrid;
    ASSERT_GT(labels.activeVoxelCount(), 1000u);

    // Rebuilds the thresholds the test expects the job to use: one seed per layer, drawn in order
    // from the settings seed, then one 256 x 256 rank tile per seed.
    Base::PCGRandom random(settings.seed);
    std::vector<Base::PCGSeed> seeds(static_cast<size_t>(box.dim().z()));
    for (Base::PCGSeed& seed : seeds) seed = random.next_seed();
    const std::vector<RankTile> tiles = MakeThresholdTiles({256, 256}, seeds);
    std::uint64_t differing = 0;
    for (auto voxel = labels.cbeginValueOn(); voxel; ++voxel) {
        const openvdb::Coord xyz = voxel.getCoord();
        const RankTile& tile = tiles[static_cast<size_t>(xyz.z() - box.min().z())];
        // The tile is looked up at the coordinates modulo 256, the same wrap the window counts
        // rely on.
        const double rank = tile(static_cast<std::uint32_t>(xyz.x()) & 255u,
                                 static_cast<std::uint32_t>(xyz.y()) & 255u)[0];
        double sum = 0.0;
        std::uint8_t expected = 0;
        // Walking i downwards leaves `expected` at the smallest i whose cumulative share times
        // 65536 exceeds the rank. Rank 20000 against the sums 13107.2, 32768 and 65536 gives label
        // 1.
        for (size_t i = shares.size(); i-- > 0;) {
            sum = 0.0;
            for (size_t j = 0; j <= i; ++j) sum += shares[j] * 65536.0;
            if (sum > rank) expected = static_cast<std::uint8_t>(i);
        }
        if (*voxel != expected) ++differing;
    }
    EXPECT_EQ(differing, 0u);
}

// Ratios that change along x, as a gradient gives them.
class SplitAtX : public Component::ValueSampler<Ratios> {
public:
    // Left of 1.5 mm only material 0 is chosen; from 1.5 mm on only material 1.
    Ratios Sample(const Eigen::Vector3f& position) const override {
        return position.x() < 1.5f ? MakeRatios({1, 0}) : MakeRatios({0, 1});
    }
};

TEST_F(HalftoningJobTest, SamplerIsAskedAtTheVoxelsPositionInMillimetres) {
    auto grids = Voxelize({0, 0, 0}, {3, 3, 0.3f}, 1.0f);
    ASSERT_EQ(Halftone(*grids, Settings(2, std::make_shared<SplitAtX>())),
              Base::JobStatus::Completed);
    const LabelGrid::ConstPtr labelGrid = Labels(*grids);
    auto labels = labelGrid->getConstAccessor();
    // Voxel 14 lies at 1.4 to 1.45 mm and voxel 15 at 1.5 to 1.55 mm, so the split at 15 pins the
    // sampling position to index times 0.1 mm. Rows 1 to 28 keep clear of the box edges.
    for (int y = 1; y < 29; ++y) {
        EXPECT_EQ(labels.getValue(openvdb::Coord(14, y, 1)), 0) << y;
        EXPECT_EQ(labels.getValue(openvdb::Coord(15, y, 1)), 1) << y;
    }
}

TEST_F(HalftoningJobTest, ElephantFootGrowsTheFirstLayers) {
    // 4 x 4 x 2 mm at 0.1 mm gives 20 layers, with the object starting at x = 0.
    auto grids = Voxelize({0, 0, 0}, {4, 4, 2}, 0.1f);
    auto settings = Settings(1, std::make_shared<PositionRatios>(MakeRatios({1})));
    settings.materialConfig.elephantFoot = {1.0f, 0.5f, 1.0f};
    std::string log;
    {
        Testing::LogCapture capture;
        ASSERT_EQ(Halftone(*grids, settings), Base::JobStatus::Completed);
        log = capture.Text();
    }
    // 4660 and 22136 are the decimal forms of the seed set in Settings, and the seed must be
    // logged before the finishing time.
    const size_t seedLine = log.find("Halftoning seed: 4660 22136");
    const size_t timeLine = log.find("MaterialMixtureHalftoner finished execution in ");
    EXPECT_NE(seedLine, std::string::npos) << log;
    EXPECT_NE(timeLine, std::string::npos) << log;
    EXPECT_LT(seedLine, timeLine);

    const LabelGrid::ConstPtr labelsGrid = Labels(*grids);
    const LabelGrid& labels = *labelsGrid;
    auto accessor = labels.getConstAccessor();
    // Lowest labelled x along the row y = 20 of each layer: the object starts at x = 0, the
    // foot reaches out by about 0.5 * (1 - z / 1 mm) mm in layers 0 to 9.
    auto lowestX = [&](int z) {
        for (int x = -10; x < 40; ++x) {
            if (accessor.isValueOn(openvdb::Coord(x, 20, z))) return x;
        }
        return 1000;
    };
    for (int z = 0; z < 10; ++z) {
        // Layer 0 may reach 5 voxels out and layer 4 reaches 0.5 * 0.6 / 0.1 = 3, each within
        // about one voxel.
        const double reach = 0.5 * (1.0 - z * 0.1) / 0.1;
        EXPECT_NEAR(lowestX(z), -reach, 1.01) << "layer " << z;
    }
    // From layer 10 upwards the row starts at x = 0 again, so only the first 10 layers grow.
    for (int z = 10; z < 20; ++z) EXPECT_EQ(lowestX(z), 0) << "layer " << z;
    // The bounding box in metadata must include the widest reach, 4 or 5 voxels left of the
    // object.
    EXPECT_LE(MetaActiveVoxelBoundingBox(labels).min().x(), -4);
    EXPECT_GE(MetaActiveVoxelBoundingBox(labels).min().x(), -5);
}

TEST_F(HalftoningJobTest, CanceledRunKeepsThePreviousGrid) {
    auto sampler = std::make_shared<PositionRatios>(MakeRatios({1}));
    // The first run cancels before the job starts; the second cancels at the job's first progress
    // report.
    for (const bool duringRun : {false, true}) {
        auto grids = Voxelize({0, 0, 0}, {3, 3, 1});
        // This empty label grid is stored first, so its pointer can be compared after the canceled
        // run.
        grids->CreateNewVersionedGrids().labelGrid =
            LabelGrid::create(AirLabel, openvdb::Vec3d(0.1), {});
        const LabelGrid* previous = grids->GetVersionedGrids(0).labelGrid.get();
        HalftoningJob job(Settings(1, sampler), nullptr, *grids, 0);
        // `self` is set only after `outer` exists, because the lambdas must cancel the job that
        // runs them.
        Base::Job* self = nullptr;
        bool canceled = false;
        Base::Job outer(
            [&](Base::JobHandle handle) {
                if (!duringRun) self->Cancel();
                return job.Run(handle);
            },
            {},
            [&](float) {
                // The first report comes from the loop's progress counter, before any layer.
                if (duringRun && !canceled) {
                    canceled = true;
                    self->Cancel();
                }
            },
            {}, Base::JobType::Halftoning);
        self = &outer;
        outer.Run();
        // Cancelation must leave the earlier label grid in place. The inside boundary field is
        // expected to be gone all the same.
        EXPECT_EQ(outer.GetStatus(), Base::JobStatus::Canceled) << duringRun;
        EXPECT_EQ(grids->GetVersionedGrids(0).labelGrid.get(), previous) << duringRun;
        EXPECT_FALSE(grids->GetConstantGrids().distanceFieldBoundaryInside);
    }
}

TEST_F(HalftoningJobTest, FailuresAndEmptyObjects) {
    {
        auto grids = Voxelize({0, 0, 0}, {1, 1, 1});
        auto settings = Settings(1, std::make_shared<PositionRatios>(MakeRatios({1})));
        // With mode 1 the job is expected to fail with a message and leave iteration 0
        // unhalftoned.
        settings.mode = 1;
        std::string message;
        EXPECT_EQ(Halftone(*grids, settings, &message), Base::JobStatus::Failed);
        EXPECT_FALSE(message.empty());
        EXPECT_FALSE(grids->IsIterationHalftoned(0));
    }
    {
        auto grids = Voxelize({0, 0, 0}, {1, 1, 1});
        std::string message;
        // With no sampler there is nothing to take ratios from, and the job fails with this exact
        // message.
        EXPECT_EQ(Halftone(*grids, Settings(1, nullptr), &message), Base::JobStatus::Failed);
        EXPECT_EQ(message, "The model has neither material ratios nor a material gradient.");
        EXPECT_FALSE(grids->IsIterationHalftoned(0));
    }
    {
        // Fields built without the boundary field (or halftoned once already): refused.
        auto grids = std::make_shared<VoxelGrids>();
        grids->SetConstantGrids(std::make_shared<ConstantGrids>());
        grids->GetConstantGrids().distanceField = openvdb::FloatGrid::create(1.0f);
        std::string message;
        EXPECT_EQ(Halftone(*grids, Settings(1, std::make_shared<PositionRatios>(MakeRatios({1}))),
                           &message),
                  Base::JobStatus::Failed);
        EXPECT_EQ(message, "The model has no distance fields to halftone.");
    }
    {
        // No boundary voxels: nothing to label, an empty grid is stored.
        auto grids = std::make_shared<VoxelGrids>();
        auto constant = std::make_shared<ConstantGrids>();
        constant->distanceField = openvdb::FloatGrid::create(1.0f);
        // A boundary field with no active voxels: the job must still complete and mark the
        // iteration halftoned.
        constant->distanceFieldBoundary = openvdb::FloatGrid::create(0.1f);
        grids->SetConstantGrids(constant);
        auto settings = Settings(1, std::make_shared<PositionRatios>(MakeRatios({1})));
        settings.materialConfig.elephantFoot = {1.0f, 0.5f, 1.0f};
        EXPECT_EQ(Halftone(*grids, settings), Base::JobStatus::Completed);
        ASSERT_TRUE(grids->IsIterationHalftoned(0));
        EXPECT_TRUE(grids->GetVersionedGrids(0).labelGrid->empty());
        // The empty grid keeps one histogram entry, zero, for its single material.
        EXPECT_EQ(grids->GetVersionedGrids(0).labelGrid->histogram, std::vector<std::uint64_t>{0});
    }
}

}  // namespace
}  // namespace Voxelization
