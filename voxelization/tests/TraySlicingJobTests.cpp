#include <gtest/gtest.h>
#include <openvdb/tools/Prune.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/Job.h"
#include "base/PCGRandom.h"
#include "base/StringUtils.h"
#include "base/tests/TestSupport.h"
#include "voxelization/ComputedLabels.h"
#include "voxelization/TraySlicingJob.h"
#include "voxelization/WrapSupportJob.h"
#include "voxelization/tests/SlicingScene.h"

namespace {

using Eigen::Vector3f;
using SceneGraph::NodeId;
using SlicingTest::addAssembly;
using SlicingTest::addModel;
using SlicingTest::addRootModel;
using SlicingTest::boxMesh;
using SlicingTest::gridsOf;

struct TrayRun {
    SlicingTest::JobRun job;
    std::unique_ptr<SceneGraph::MutableSceneGraph> edit;
    std::vector<std::uint32_t> roots;
    // Type and the tray job's progress when each model slicing or combination step was added.
    std::vector<std::pair<Base::JobType, float>> steps;
};

class TraySlicingJobTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Voxelization::Init(); }

    TrayRun slice(const SceneGraph::ImmutableSceneGraph& scene, bool cancel = false) {
        TrayRun run;
        Voxelization::TraySlicingJob tray(scene, settings);
        Base::Job* self = nullptr;
        Base::Job job(
            [&](Base::JobHandle handle) {
                if (cancel) self->Cancel();
                return tray.Run(handle);
            },
            nullptr, [&run](float value) { run.job.progress.push_back(value); },
            [&](Base::SubJobHandle step) {
                const Base::JobType type = step.GetType();
                if (type == Base::JobType::SliceModel || type == Base::JobType::CombineGrids) {
                    run.steps.emplace_back(type, self->GetProgress());
                }
            },
            Base::JobType::SliceTray);
        self = &job;
        job.Run();
        run.job.status = job.GetStatus();
        run.job.message = job.GetMessage();
        run.edit = tray.GetSceneGraph();
        run.roots = tray.GetObjectRootNodeIds();
        EXPECT_EQ(tray.GetSceneGraph(), nullptr);
        EXPECT_TRUE(tray.GetObjectRootNodeIds().empty());
        return run;
    }

    // A model A at the root and an assembly B of two 4 mm cubes, plus objects that must not be
    // sliced: a hidden model, a model outside the tray and a plain group with a model inside.
    void buildMixedTray() {
        auto edit = master.Edit();
        modelA = addRootModel(edit, "A", Vector3f(10, 10, 2));
        assemblyB = addAssembly(edit, edit.RootId(), "B", Vector3f(30, 10, 2), Vector3f(25, 8, 0),
                                Vector3f(35, 12, 4));
        partB1 = addModel(edit, assemblyB, "b1", boxMesh(Vector3f(4, 4, 4)), Vector3f(-3, 0, 0),
                          Vector3f(27, 10, 2));
        partB2 = addModel(edit, assemblyB, "b2", boxMesh(Vector3f(4, 4, 4)), Vector3f(3, 0, 0),
                          Vector3f(33, 10, 2));
        hidden = addRootModel(edit, "Hidden", Vector3f(50, 10, 2));
        edit.EditNode(hidden).EditComponent<Component::VisibilityComponent>().visible = false;
        outside = addRootModel(edit, "Outside", Vector3f(70, 10, 2));
        edit.EditNode(outside).EditComponent<Component::BBoxComponent>().isInTrayBounds = false;
        group = addAssembly(edit, edit.RootId(), "Group", Vector3f(10, 40, 2), Vector3f(8, 38, 0),
                            Vector3f(12, 42, 4), false);
        grouped = addModel(edit, group, "Grouped", boxMesh(Vector3f(4, 4, 4)), Vector3f(0, 0, 0),
                           Vector3f(10, 40, 2));
        master.Commit(edit);
    }

    SceneGraph::MasterSceneGraph master;
    Voxelization::SlicingSettings settings = SlicingTest::coarseSettings();
    NodeId modelA = 0, assemblyB = 0, partB1 = 0, partB2 = 0, hidden = 0, outside = 0, group = 0,
           grouped = 0;
};

TEST_F(TraySlicingJobTest, SlicesModelsAndAssembliesWithWeightedProgressRanges) {
    buildMixedTray();
    TestSupport::LogCapture log;
    TrayRun run = slice(master.Read());
    ASSERT_EQ(run.job.status, Base::JobStatus::Completed) << run.job.message;
    EXPECT_FLOAT_EQ(run.job.progress.back(), 1.0f);

    // M = 3 models (A, b1, b2) and 2 parts: W = 14. Each step starts where the one before ended.
    const std::vector<std::pair<Base::JobType, float>> expected = {
        {Base::JobType::SliceModel, 0.0f},
        {Base::JobType::SliceModel, 4 / 14.0f},
        {Base::JobType::SliceModel, 8 / 14.0f},
        {Base::JobType::CombineGrids, 12 / 14.0f}};
    ASSERT_EQ(run.steps.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(run.steps[i].first, expected[i].first) << i;
        EXPECT_NEAR(run.steps[i].second, expected[i].second, 1e-6f) << i;
    }
    EXPECT_EQ(run.roots, (std::vector<std::uint32_t>{modelA, assemblyB}));

    ASSERT_NE(run.edit, nullptr);
    master.Commit(*run.edit);
    auto scene = master.Read();
    ASSERT_NE(gridsOf(scene, modelA), nullptr);
    const auto* combined = gridsOf(scene, assemblyB);
    ASSERT_NE(combined, nullptr);
    const auto storedVoxels = [](const Voxelization::VoxelGrids& grids) {
        return Voxelization::WithStoredLabels(grids.GetVersionedGridsNewest().labelGrid)
            ->activeVoxelCount();
    };
    EXPECT_GT(storedVoxels(*combined), storedVoxels(*gridsOf(scene, modelA)));
    for (NodeId id : {partB1, partB2, hidden, outside, group, grouped}) {
        EXPECT_EQ(gridsOf(scene, id), nullptr) << id;
    }

    const auto lines = log.Lines();
    auto logged = [&lines](const std::string& text) {
        return std::count(lines.begin(), lines.end(), text);
    };
    EXPECT_EQ(logged("Debug: Slicing 2 object(s)."), 1);
    EXPECT_EQ(logged("Message: Slicing of A started"), 1);
    EXPECT_EQ(logged("Message: Slicing of b1 started"), 1);
    EXPECT_EQ(logged("Message: Slicing of b2 started"), 1);
    EXPECT_EQ(logged("Message: Slicing of Hidden started"), 0);
    EXPECT_EQ(logged("Message: Slicing of Grouped started"), 0);
}

TEST_F(TraySlicingJobTest, ModelsGetReproducibleSeedsDrawnInSlicingOrder) {
    auto seedLines = [](const std::vector<std::string>& lines) {
        std::vector<std::string> seeds;
        for (const std::string& line : lines) {
            if (line.rfind("Debug: Halftoning seed: ", 0) == 0) seeds.push_back(line);
        }
        return seeds;
    };
    auto expectedSeeds = [this](int count) {
        Base::PCGRandom generator(settings.halftoning.seed);
        std::vector<std::string> seeds;
        for (int i = 0; i < count; ++i) {
            const Base::PCGSeed seed = generator.next_seed();
            seeds.push_back(Base::Format("Debug: Halftoning seed: %llu %llu",
                                         static_cast<unsigned long long>(seed.state),
                                         static_cast<unsigned long long>(seed.sequence)));
        }
        return seeds;
    };

    auto edit = master.Edit();
    addRootModel(edit, "First", Vector3f(10, 10, 2));
    addRootModel(edit, "Second", Vector3f(20, 10, 2));
    master.Commit(edit);
    for (int repeat = 0; repeat < 2; ++repeat) {
        TestSupport::LogCapture log;
        ASSERT_EQ(slice(master.Read()).job.status, Base::JobStatus::Completed);
        EXPECT_EQ(seedLines(log.Lines()), expectedSeeds(2)) << repeat;
    }
}

TEST_F(TraySlicingJobTest, AssemblyWalkTakesSlicedNodesWholeAndEntersUnslicedOnes) {
    auto edit = master.Edit();
    const NodeId outer = addAssembly(edit, edit.RootId(), "Outer", Vector3f(20, 20, 3),
                                     Vector3f(10, 10, 0), Vector3f(30, 30, 6));
    // A sliced sub-assembly: one part, not entered.
    const NodeId sliced = addAssembly(edit, outer, "Sliced", Vector3f(-5, 0, 0),
                                      Vector3f(13, 18, 1), Vector3f(17, 22, 5));
    const NodeId slicedChild = addModel(edit, sliced, "Inside sliced", boxMesh(Vector3f(4, 4, 4)),
                                        Vector3f(0, 0, 0), Vector3f(15, 20, 3));
    auto cube = std::make_shared<Voxelization::VoxelGrids>();
    cube->SetLocalSpaceOffset(Vector3f(5, 5, 5));
    auto labels =
        Voxelization::LabelGrid::create(Voxelization::AirLabel, openvdb::Vec3d(0.5, 0.5, 0.5),
                                        settings.halftoning.materialConfig.materials);
    labels->tree().fill(openvdb::CoordBBox(openvdb::Coord(0), openvdb::Coord(3)), 2, true);
    cube->CreateNewVersionedGrids().labelGrid = labels;
    auto constant = std::make_shared<Voxelization::ConstantGrids>();
    constant->distanceField = openvdb::FloatGrid::create(1.0f);
    constant->distanceField->setTransform(openvdb::math::Transform::createLinearTransform(0.5));
    cube->SetConstantGrids(constant);
    Component::EditVoxelGridsComponent(edit.EditNode(sliced)).voxelGrids = cube;
    // A hidden model: no part.
    const NodeId hiddenPart = addModel(edit, outer, "Hidden part", boxMesh(Vector3f(4, 4, 4)),
                                       Vector3f(0, 0, 0), Vector3f(20, 20, 3));
    edit.EditNode(hiddenPart).EditComponent<Component::VisibilityComponent>().visible = false;
    // An unsliced sub-assembly: entered, its model becomes a part.
    const NodeId unsliced = addAssembly(edit, outer, "Unsliced", Vector3f(5, 0, 0),
                                        Vector3f(23, 18, 1), Vector3f(27, 22, 5));
    const NodeId leaf = addModel(edit, unsliced, "Leaf", boxMesh(Vector3f(4, 4, 4)),
                                 Vector3f(0, 0, 0), Vector3f(25, 20, 3));
    master.Commit(edit);

    TestSupport::LogCapture log;
    TrayRun run = slice(master.Read());
    ASSERT_EQ(run.job.status, Base::JobStatus::Completed) << run.job.message;
    const auto lines = log.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Message: Slicing of Leaf started"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Message: Slicing of Hidden part started"), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Message: Slicing of Inside sliced started"),
              0);
    // One model and two parts: W = 6, the combination over (4/6, 1).
    ASSERT_EQ(run.steps.size(), 2u);

    master.Commit(*run.edit);
    auto scene = master.Read();
    EXPECT_EQ(gridsOf(scene, sliced), nullptr);  // combined and released
    EXPECT_EQ(gridsOf(scene, leaf), nullptr);
    EXPECT_EQ(gridsOf(scene, unsliced), nullptr);
    EXPECT_EQ(gridsOf(scene, hiddenPart), nullptr);
    EXPECT_EQ(gridsOf(scene, slicedChild), nullptr);
    const auto& combined = *gridsOf(scene, outer)->GetVersionedGridsNewest().labelGrid;
    const auto counts = SlicingTest::labelCounts(combined);
    EXPECT_EQ(counts.at(2), 64u);                // the sliced sub-assembly's cube, unchanged
    EXPECT_GT(counts.at(0) + counts.at(1), 0u);  // the leaf's halftoned labels
}

TEST_F(TraySlicingJobTest, FailuresNameTheObjectAndLeaveNothingBehind) {
    // A model in surface-colour mode has no colour sources: its volume filling fails.
    {
        auto edit = master.Edit();
        addRootModel(edit, "Plain", Vector3f(10, 10, 2));
        const NodeId textured = addRootModel(edit, "Textured", Vector3f(20, 10, 2));
        Component::EditVoxelGridsComponent(edit.EditNode(textured)).mode = 1;
        master.Commit(edit);
    }
    TrayRun run = slice(master.Read());
    EXPECT_EQ(run.job.status, Base::JobStatus::Failed);
    EXPECT_EQ(
        run.job.message.rfind("Slicing of Textured failed. Failed to create linear rgb grid.", 0),
        0u)
        << run.job.message;
    EXPECT_EQ(run.edit, nullptr);
}

// Slicing that could label no voxel fails before any work, naming each object and its reason.
TEST_F(TraySlicingJobTest, ObjectsThatWouldHoldNoVoxelFailWithTheirReason) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<std::vector<double>> ratios;  // one model each, named M0, M1, ...
        bool noMaterials;
        const char* message;
    };
    const Case cases[] = {
        {"no ratios",
         {{}},
         false,
         "Objects without material ratios: \"M0\" has 0 material ratios for 4 materials."},
        {"too few and all zero",
         {{1, 0}, {0.5, 0.5, 0, 0}, {0, 0, 0, 0}},
         false,
         "Objects without material ratios: \"M0\" has 2 material ratios for 4 materials; \"M2\" "
         "has no material ratio above 0."},
        {"negative or not a number",
         {{1, -1, 0, 0}, {nan, 1, 0, 0}},
         false,
         "Objects without material ratios: \"M0\" has no material ratio above 0; \"M1\" has no "
         "material ratio above 0."},
        {"no materials",
         {{0.5, 0.5, 0, 0}},
         true,
         "The materials list is empty: there is no material to slice with."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneGraph::MasterSceneGraph scene;
        auto edit = scene.Edit();
        for (std::size_t i = 0; i < c.ratios.size(); ++i) {
            addRootModel(edit, "M" + std::to_string(i), Vector3f(10.0f + 10.0f * float(i), 10, 2),
                         Vector3f(4, 4, 4), c.ratios[i]);
        }
        scene.Commit(edit);
        settings = SlicingTest::coarseSettings();
        if (c.noMaterials) settings.halftoning.materialConfig.materials.clear();
        TrayRun run = slice(scene.Read());
        EXPECT_EQ(run.job.status, Base::JobStatus::Failed);
        EXPECT_EQ(run.job.message, c.message);
        EXPECT_EQ(run.edit, nullptr);
        EXPECT_TRUE(run.steps.empty());
    }

    // Triangles without area enclose nothing: the model's slicing fails with its name.
    settings = SlicingTest::coarseSettings();
    auto edit = master.Edit();
    auto flat = std::make_shared<Geometry::Mesh>(*boxMesh(Vector3f(4, 4, 4)));
    for (std::size_t t = 0; t + 2 < flat->triangles.size(); t += 3) {
        flat->triangles[t + 2] = flat->triangles[t + 1];
    }
    addModel(edit, edit.RootId(), "Flat", flat, Vector3f(10, 10, 2), Vector3f(10, 10, 2));
    master.Commit(edit);
    TrayRun run = slice(master.Read());
    EXPECT_EQ(run.job.status, Base::JobStatus::Failed);
    EXPECT_EQ(run.job.message.rfind("Slicing of Flat failed. \"Flat\" has no triangles with an "
                                    "area: there is nothing to slice.",
                                    0),
              0u)
        << run.job.message;
}

TEST_F(TraySlicingJobTest, CombinationFailureNamesTheAssembly) {
    auto edit = master.Edit();
    const NodeId assembly = addAssembly(edit, edit.RootId(), "Broken", Vector3f(20, 20, 3),
                                        Vector3f(18, 18, 1), Vector3f(22, 22, 5));
    const NodeId part = addModel(edit, assembly, "Part", boxMesh(Vector3f(4, 4, 4)),
                                 Vector3f(0, 0, 0), Vector3f(20, 20, 3));
    auto grids = std::make_shared<Voxelization::VoxelGrids>();
    grids->CreateNewVersionedGrids().labelGrid =
        Voxelization::LabelGrid::create(Voxelization::AirLabel, openvdb::Vec3d(0.5, 0.5, 0.5), {});
    auto constant = std::make_shared<Voxelization::ConstantGrids>();
    constant->distanceField = openvdb::FloatGrid::create(-1.0f);  // not a distance field
    grids->SetConstantGrids(constant);
    Component::EditVoxelGridsComponent(edit.EditNode(part)).voxelGrids = grids;
    master.Commit(edit);

    TrayRun run = slice(master.Read());
    EXPECT_EQ(run.job.status, Base::JobStatus::Failed);
    EXPECT_EQ(run.job.message.rfind("Combining of grids into the assembly Broken failed. ", 0), 0u)
        << run.job.message;
    EXPECT_EQ(run.edit, nullptr);
}

// Names come from projects, megabytes long and by the thousand: the tray's failures and log
// lines quote each name cut short, and list a few names and a count.
TEST_F(TraySlicingJobTest, FailuresAndLogLinesQuoteLongNamesCutShort) {
    const std::string huge(1u << 20, 'n');
    const std::string cut = Base::Excerpt(huge);
    auto flat = std::make_shared<Geometry::Mesh>(*boxMesh(Vector3f(4, 4, 4)));
    for (std::size_t t = 0; t + 2 < flat->triangles.size(); t += 3) {
        flat->triangles[t + 2] = flat->triangles[t + 1];
    }
    std::string withoutRatios;
    for (int i = 0; i < 10; ++i) {
        withoutRatios += (i > 0 ? "; \"" : "\"") + cut + "\" has 0 material ratios for 4 materials";
    }
    struct Case {
        const char* name;
        std::function<void(SceneGraph::MutableSceneGraph&)> build;
        std::string failure;  // its start
    };
    const Case cases[] = {
        {"many models without ratios",
         [&](SceneGraph::MutableSceneGraph& edit) {
             for (int i = 0; i < 12; ++i)
                 addRootModel(edit, huge, Vector3f(10.0f + 5.0f * float(i), 10, 2),
                              Vector3f(4, 4, 4), {});
         },
         "Objects without material ratios: " + withoutRatios + " and 2 more."},
        {"a model without triangles",
         [&](SceneGraph::MutableSceneGraph& edit) {
             addModel(edit, edit.RootId(), huge, flat, Vector3f(10, 10, 2), Vector3f(10, 10, 2));
         },
         "Slicing of " + cut + " failed. \"" + cut +
             "\" has no triangles with an area: there is nothing to slice."},
        {"an assembly whose grids cannot be combined",
         [&](SceneGraph::MutableSceneGraph& edit) {
             const NodeId assembly = addAssembly(edit, edit.RootId(), huge, Vector3f(20, 20, 3),
                                                 Vector3f(18, 18, 1), Vector3f(22, 22, 5));
             const NodeId part = addModel(edit, assembly, huge, boxMesh(Vector3f(4, 4, 4)),
                                          Vector3f(0, 0, 0), Vector3f(20, 20, 3));
             auto grids = std::make_shared<Voxelization::VoxelGrids>();
             grids->CreateNewVersionedGrids().labelGrid = Voxelization::LabelGrid::create(
                 Voxelization::AirLabel, openvdb::Vec3d(0.5, 0.5, 0.5), {});
             auto constant = std::make_shared<Voxelization::ConstantGrids>();
             constant->distanceField = openvdb::FloatGrid::create(-1.0f);
             grids->SetConstantGrids(constant);
             Component::EditVoxelGridsComponent(edit.EditNode(part)).voxelGrids = grids;
         },
         "Combining of grids into the assembly " + cut + " failed. "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneGraph::MasterSceneGraph scene;
        auto edit = scene.Edit();
        c.build(edit);
        scene.Commit(edit);
        std::vector<std::string> lines;
        TrayRun run;
        {
            TestSupport::LogCapture log;
            run = slice(scene.Read());
            lines = log.Lines();
        }
        EXPECT_EQ(run.job.status, Base::JobStatus::Failed);
        EXPECT_EQ(run.job.message.rfind(c.failure, 0), 0u) << run.job.message.substr(0, 300);
        EXPECT_LT(run.job.message.size(), 2000u);
        for (const std::string& line : lines) EXPECT_LT(line.size(), 2000u) << line.substr(0, 300);
    }
}

TEST_F(TraySlicingJobTest, NothingToSliceCompletesWithoutAnEdit) {
    buildMixedTray();
    {
        auto edit = master.Edit();
        Component::EditVoxelGridsComponent(edit.EditNode(modelA)).voxelGrids =
            std::make_shared<Voxelization::VoxelGrids>();
        edit.EditNode(assemblyB).EditComponent<Component::VisibilityComponent>().visible = false;
        master.Commit(edit);
    }
    TestSupport::LogCapture log;
    TrayRun run = slice(master.Read());
    EXPECT_EQ(run.job.status, Base::JobStatus::Completed);
    EXPECT_EQ(run.edit, nullptr);
    EXPECT_TRUE(run.roots.empty());
    EXPECT_TRUE(run.steps.empty());
    const auto lines = log.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Debug: Slicing 0 object(s)."), 1);
}

TEST_F(TraySlicingJobTest, AssembliesWithoutPartsGetEmptyGridsWithoutProgress) {
    auto edit = master.Edit();
    const NodeId empty = addAssembly(edit, edit.RootId(), "Empty", Vector3f(20, 20, 3),
                                     Vector3f(18, 18, 1), Vector3f(22, 22, 5));
    master.Commit(edit);

    TrayRun run = slice(master.Read());
    ASSERT_EQ(run.job.status, Base::JobStatus::Completed);
    EXPECT_EQ(run.job.progress, (std::vector<float>{0.0f, 1.0f}));
    master.Commit(*run.edit);
    const auto* grids = gridsOf(master.Read(), empty);
    ASSERT_NE(grids, nullptr);
    EXPECT_TRUE(grids->GetVersionedGridsNewest().labelGrid->empty());
}

// Every model to slice holds its grids until the whole tray is sliced: a tray of more small
// placements than the memory at hand can take is refused before the first model, saying why,
// instead of running out of memory minutes later. Within the budget it slices.
TEST_F(TraySlicingJobTest, TrayBeyondTheMemoryBudgetIsRefusedBeforeAnyModelIsSliced) {
    struct Case {
        const char* name;
        int models;
        std::int64_t slack;  // budget minus the tray's estimate
        bool refused;
    };
    const Case cases[] = {
        {"6000 placements of a 1 mm cube, one byte short", 6000, -1, true},
        {"three cubes, one byte short", 3, -1, true},
        {"three cubes within the budget", 3, 0, false},
    };
    const auto mesh = boxMesh(Vector3f(1, 1, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneGraph::MasterSceneGraph tray;
        {
            auto edit = tray.Edit();
            for (int i = 0; i < c.models; ++i) {
                const Vector3f position(60.0f + 2.0f * float(i % 50), 34.0f + 2.0f * float(i / 50),
                                        0.5f);
                addModel(edit, edit.RootId(), "cube", mesh, position, position);
            }
            tray.Commit(edit);
        }
        const SceneGraph::ImmutableSceneGraph scene = tray.Read();
        const std::uint64_t floor = Voxelization::TraySlicingMemoryFloor(scene, settings);
        // A distance field per model, with a node table of 32^3 entries.
        EXPECT_GT(floor, std::uint64_t(c.models) * 32768 * sizeof(void*));
        const std::uint64_t estimate = Voxelization::TraySlicingMemoryEstimate(scene, settings);
        EXPECT_GT(estimate, floor);
        settings.memoryBudget = std::int64_t(estimate) + c.slack;
        const std::string refusal = Voxelization::TrayMemoryRefusal(scene, settings);
        TrayRun run = slice(scene);
        if (!c.refused) {
            EXPECT_EQ(refusal, "");
            EXPECT_EQ(run.job.status, Base::JobStatus::Completed) << run.job.message;
            continue;
        }
        EXPECT_EQ(run.job.status, Base::JobStatus::Failed);
        EXPECT_EQ(run.job.message, refusal);
        EXPECT_EQ(refusal.rfind(Base::Format("The tray cannot be sliced in the memory of this "
                                             "computer: its %d models need about ",
                                             c.models),
                                0),
                  0u)
            << refusal;
        EXPECT_TRUE(run.steps.empty());
        EXPECT_EQ(run.edit, nullptr);
    }
}

// The floor is a floor: once sliced at print voxel sizes, a model's distance field and label
// grid alone hold more, for a model within one node of the trees and one spanning two.
TEST_F(TraySlicingJobTest, MemoryFloorStaysBelowWhatSlicedModelsHold) {
    settings.voxelizer.voxelSize = Vector3f(0.0423f, 0.0423f, 0.0254f);
    settings.halftoning.voxelSize = settings.voxelizer.voxelSize;
    settings.voxelizer.sdfVoxelSize = Vector3f::Constant(0.0847f);
    Voxelization::LimitDistanceFieldReach(settings, {});
    std::uint64_t smaller = 0;
    for (float edge : {1.0f, 12.0f}) {
        SCOPED_TRACE(edge);
        SceneGraph::MasterSceneGraph tray;
        NodeId id = 0;
        {
            auto edit = tray.Edit();
            id = addRootModel(edit, "cube", Vector3f(20, 20, edge / 2), Vector3f::Constant(edge));
            tray.Commit(edit);
        }
        const std::uint64_t floor = Voxelization::TraySlicingMemoryFloor(tray.Read(), settings);
        EXPECT_GT(floor, smaller);
        smaller = floor;
        TrayRun run = slice(tray.Read());
        ASSERT_EQ(run.job.status, Base::JobStatus::Completed) << run.job.message;
        tray.Commit(*run.edit);
        const SceneGraph::ImmutableSceneGraph sliced = tray.Read();
        const Voxelization::VoxelGrids& grids = *gridsOf(sliced, id);
        const std::uint64_t held = grids.GetConstantGrids().distanceField->memUsage() +
                                   grids.GetVersionedGridsNewest().labelGrid->memUsage();
        EXPECT_GE(held, floor);
    }
}

// Thin plates 1 mm apart in one mesh, like the layers of a lattice: a surface several times
// that of its box.
std::shared_ptr<Geometry::Mesh> platesMesh(int count) {
    auto mesh = std::make_shared<Geometry::Mesh>();
    const auto plate = boxMesh(Vector3f(12.0f, 12.0f, 0.3f));
    for (int i = 0; i < count; ++i) {
        const auto first = static_cast<std::uint32_t>(mesh->positions.size());
        const Vector3f shift(0.0f, 0.0f, float(i) - 0.5f * float(count - 1));
        for (const Vector3f& point : plate->positions) mesh->positions.push_back(point + shift);
        for (const std::uint32_t index : plate->triangles) mesh->triangles.push_back(first + index);
    }
    mesh->UpdateBoundingBox();
    return mesh;
}

// The estimate bounds what slicing holds, without asking for far more: for a small and a larger
// cube, a sphere, plates with a surface far larger than their box's and a tray of 20 small
// cubes, at coarse and at print voxel sizes, with the band a shell needs (and the shell) and
// without, what the sliced models keep (their grids, the inside mask their computed labels read,
// the shell) lies within it, and it is at most the given multiple of that plus the working
// copies of the mesh (the estimate counts besides what slicing holds only for a while and the
// layers the export draws).
TEST_F(TraySlicingJobTest, MemoryEstimateBoundsWhatSlicedModelsHold) {
    struct Case {
        const char* name;
        std::shared_ptr<Geometry::Mesh> mesh;
        int models;
        bool fine;
        float shellMM;
        // Most the estimate may exceed what the grids keep, as a multiple.
        double factor;
    };
    // The shell's band also counts wrapping's working set (the occupancy mask with the shell's
    // voxels and the threads' overlapping label grids), gone once the shell is merged: about
    // twice what the models keep then, where the other cases stay below one and a half.
    const Case cases[] = {
        {"1 mm cube", boxMesh(Vector3f::Constant(1.0f)), 1, false, 0.0f, 1.5},
        {"12 mm cube", boxMesh(Vector3f::Constant(12.0f)), 1, false, 0.0f, 1.5},
        {"12 mm cube, fine voxels", boxMesh(Vector3f::Constant(12.0f)), 1, true, 0.0f, 1.5},
        {"12 plates, fine voxels", platesMesh(12), 1, true, 0.0f, 1.5},
        {"12 mm cube, band for a 1 mm shell", boxMesh(Vector3f::Constant(12.0f)), 1, false, 1.0f,
         2.1},
        {"8 mm sphere", SlicingTest::sphereMesh(4.0f, 3), 1, false, 0.0f, 1.5},
        {"20 cubes of 2 mm", boxMesh(Vector3f::Constant(2.0f)), 20, false, 0.0f, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Voxelization::SlicingSettings tried = settings;
        if (c.fine) {
            tried.voxelizer.voxelSize = Vector3f(0.0423f, 0.0423f, 0.0254f);
            tried.halftoning.voxelSize = tried.voxelizer.voxelSize;
        }
        Voxelization::WrappingSettings wrapping;
        wrapping.transparentWrapMM = c.shellMM;
        Voxelization::LimitDistanceFieldReach(tried, wrapping);
        SceneGraph::MasterSceneGraph tray;
        std::vector<NodeId> ids;
        {
            auto edit = tray.Edit();
            for (int i = 0; i < c.models; ++i) {
                const Vector3f position(30.0f + 14.0f * float(i % 5), 30.0f + 14.0f * float(i / 5),
                                        6.0f);
                ids.push_back(addModel(edit, edit.RootId(), "model", c.mesh, position, position));
            }
            tray.Commit(edit);
        }
        // The export's layers in flight grow with the threads: counted as with eight.
        tbb::task_arena arena(8);
        const std::uint64_t estimate = arena.execute(
            [&] { return Voxelization::TraySlicingMemoryEstimate(tray.Read(), tried); });
        std::swap(settings, tried);
        TrayRun run = slice(tray.Read());
        std::swap(settings, tried);
        ASSERT_EQ(run.job.status, Base::JobStatus::Completed) << run.job.message;
        if (c.shellMM > 0.0f) {
            // The band is built for the shell that wrapping then adds: it is held too.
            for (const NodeId id : ids) {
                auto& grids =
                    *Component::EditVoxelGridsComponent(run.edit->EditNode(id)).voxelGrids;
                const auto wrapped = SlicingTest::runJob([&](Base::JobHandle handle) {
                    return Voxelization::WrapSupportJob(handle, wrapping, {}, grids);
                });
                ASSERT_EQ(wrapped.status, Base::JobStatus::Completed) << wrapped.message;
            }
        }
        tray.Commit(*run.edit);
        const SceneGraph::ImmutableSceneGraph sliced = tray.Read();
        std::uint64_t held = 0;
        for (const NodeId id : ids) {
            const Voxelization::VoxelGrids& grids = *gridsOf(sliced, id);
            const Voxelization::ConstantGrids& constant = grids.GetConstantGrids();
            const Voxelization::LabelGrid& labels = *grids.GetVersionedGridsNewest().labelGrid;
            held += constant.distanceField->memUsage() + labels.memUsage();
            if (labels.computed) held += labels.computed->MemUsage();
            if (constant.distanceFieldBoundaryInside) {
                held += constant.distanceFieldBoundaryInside->memUsage();
            }
            if (grids.GetWrapSupportGrid()) held += grids.GetWrapSupportGrid()->memUsage();
        }
        const std::uint64_t mesh = c.mesh->triangles.size() / 3 * 400;
        EXPECT_GE(estimate, held);
        EXPECT_LE(double(estimate), c.factor * double(held) + double(mesh))
            << "held " << held << ", " << double(estimate) / double(held) << " x";
    }
}

// Closed boxes (size, centre) in one mesh.
std::shared_ptr<Geometry::Mesh> boxesMesh(const std::vector<std::pair<Vector3f, Vector3f>>& boxes) {
    auto mesh = std::make_shared<Geometry::Mesh>();
    for (const auto& [size, centre] : boxes) {
        const auto part = boxMesh(size);
        const auto first = static_cast<std::uint32_t>(mesh->positions.size());
        for (const Vector3f& point : part->positions) mesh->positions.push_back(point + centre);
        for (const std::uint32_t index : part->triangles) mesh->triangles.push_back(first + index);
    }
    mesh->UpdateBoundingBox();
    return mesh;
}

// The mesh without `count` triangles from `first` on: a hole in its surface, which slicing caps.
std::shared_ptr<Geometry::Mesh> withoutTriangles(const Geometry::Mesh& mesh, std::size_t first,
                                                 std::size_t count) {
    auto open = std::make_shared<Geometry::Mesh>(mesh);
    open->triangles.erase(open->triangles.begin() + std::ptrdiff_t(3 * first),
                          open->triangles.begin() + std::ptrdiff_t(3 * (first + count)));
    open->UpdateBoundingBox();
    return open;
}

// Every triangle turned the other way round: the surface faces inwards.
std::shared_ptr<Geometry::Mesh> turnedInwards(const Geometry::Mesh& mesh) {
    auto turned = std::make_shared<Geometry::Mesh>(mesh);
    for (std::size_t t = 0; t + 2 < turned->triangles.size(); t += 3) {
        std::swap(turned->triangles[t + 1], turned->triangles[t + 2]);
    }
    return turned;
}

// The mesh with a level sheet of two triangles (size, centre) besides, bounding nothing.
std::shared_ptr<Geometry::Mesh> withSheet(const Geometry::Mesh& mesh, const Eigen::Vector2f& size,
                                          const Vector3f& centre) {
    auto sheeted = std::make_shared<Geometry::Mesh>(mesh);
    const auto first = static_cast<std::uint32_t>(sheeted->positions.size());
    for (const auto& [x, y] :
         {std::pair{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}}) {
        sheeted->positions.push_back(centre +
                                     Vector3f(0.5f * x * size.x(), 0.5f * y * size.y(), 0));
    }
    for (const std::uint32_t corner : {0u, 1u, 2u, 0u, 2u, 3u}) {
        sheeted->triangles.push_back(first + corner);
    }
    sheeted->UpdateBoundingBox();
    return sheeted;
}

// Support below fills the room under an object down to the bottom level: for a plate on a post
// the largest grids of the whole run. What the estimate adds for it covers what the support step
// holds while it runs (a boolean and a label leaf for every leaf that receives support), by less
// than half as much again: with one support material (its leaves pruned once merged) and two
// (kept), within a clear and support shell, with layers under the object, and under a shelf,
// whose inside gets none. Also where the surface leaves in doubt what is inside: open at the top
// or the bottom (slicing caps the hole), with a stray sheet inside, facing inwards; and on pins
// thinner than a leaf, one in every column of leaves, which leave room for support beside them.
TEST_F(TraySlicingJobTest, MemoryEstimateCoversSupportBelow) {
    struct Case {
        const char* name;
        std::shared_ptr<Geometry::Mesh> mesh;
        int supportMaterials;
        Voxelization::WrappingSettings wrapping;
        std::int32_t additionalLayers;
    };
    // A 16 x 12 mm plate 1 mm thick on a 1 mm post, its top 8 mm above the tray: nearly all of
    // the room under the plate takes support. With a shelf, a second plate 3 mm thick halfway up:
    // support between the plates and under the shelf, none inside it.
    const std::pair<Vector3f, Vector3f> top{Vector3f(16, 12, 1), Vector3f(0, 0, 7.5f)};
    const std::pair<Vector3f, Vector3f> post{Vector3f(1, 1, 7), Vector3f(0, 0, 3.5f)};
    const std::pair<Vector3f, Vector3f> shelf{Vector3f(14, 10, 3), Vector3f(0, 0, 3.5f)};
    const auto plate = boxesMesh({top, post});
    // Pins 2 voxels thick at the leaf pitch (8 voxels of 0.06 mm), from the plate's corner on.
    std::vector<std::pair<Vector3f, Vector3f>> pinned{top};
    const float pitch = 8 * 0.06f;
    for (float x = -8.0f + 0.5f * pitch; x < 8.0f; x += pitch) {
        for (float y = -6.0f + 0.5f * pitch; y < 6.0f; y += pitch) {
            pinned.push_back({Vector3f(0.12f, 0.12f, 7), Vector3f(x, y, 3.5f)});
        }
    }
    // The plate's faces come first, its bottom and then its top.
    const Case cases[] = {
        {"plate on a post, one support material", plate, 1, {}, 0},
        {"plate on a post, two support materials", plate, 2, {}, 0},
        {"plate on a post in a clear and support shell", plate, 1, {0.3f, 0.3f}, 0},
        {"plate on a post, 12 layers below", plate, 2, {}, 12},
        {"plate and shelf on a post", boxesMesh({top, post, shelf}), 2, {}, 0},
        {"plate open at the top", withoutTriangles(*plate, 2, 2), 1, {}, 0},
        {"plate open at the bottom", withoutTriangles(*plate, 0, 2), 1, {}, 0},
        {"stray sheet inside the plate",
         withSheet(*plate, Eigen::Vector2f(14, 10), Vector3f(0, 0, 7.5f)),
         1,
         {},
         0},
        {"plate on a post facing inwards", turnedInwards(*plate), 2, {}, 0},
        {"plate on pins at the leaf pitch", boxesMesh(pinned), 1, {}, 0},
    };
    // The support step's boolean and label grids hold nodes of the same shape: the label leaves
    // keep their values apart.
    using BoolTree = openvdb::BoolTree;
    using LabelTree = Voxelization::LabelTree;
    using Upper = BoolTree::RootNodeType::ChildNodeType;
    using Lower = Upper::ChildNodeType;
    const double bytesPerNode[] = {
        double(sizeof(BoolTree::LeafNodeType) + sizeof(LabelTree::LeafNodeType) +
               LabelTree::LeafNodeType::SIZE),
        double(sizeof(Lower) + sizeof(LabelTree::RootNodeType::ChildNodeType::ChildNodeType)),
        double(sizeof(Upper) + sizeof(LabelTree::RootNodeType::ChildNodeType))};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Voxelization::SlicingSettings tried = SlicingTest::coarseSettings(0.06f);
        std::vector<double> ratios = {0.5, 0.5, 0, 0};
        if (c.supportMaterials == 2) {
            tried.halftoning.materialConfig.materials.push_back(
                {"Stratasys", "SUP707", "Support 2", Eigen::Vector4f(0.6f, 0.6f, 0.6f, 1), true});
            ratios.push_back(0.0);
        }
        Voxelization::LimitDistanceFieldReach(tried, c.wrapping);
        SceneGraph::MasterSceneGraph tray;
        NodeId id = 0;
        {
            auto edit = tray.Edit();
            const Vector3f size = c.mesh->boundingBox.max - c.mesh->boundingBox.min;
            const Vector3f centre(40.0f, 40.0f, 0.5f * size.z());
            id = addModel(edit, edit.RootId(), "model", c.mesh,
                          centre - 0.5f * (c.mesh->boundingBox.min + c.mesh->boundingBox.max),
                          centre, ratios);
            tray.Commit(edit);
        }
        const Voxelization::SupportSettings below{1, c.additionalLayers};
        // On one thread, whose grids' top nodes the estimate counts as it does for every thread.
        tbb::task_arena arena(1);
        const auto estimate = [&](const Voxelization::SupportSettings& support) {
            return double(arena.execute([&] {
                return Voxelization::TraySlicingMemoryEstimate(tray.Read(), tried, c.wrapping,
                                                               support);
            }));
        };
        const double added = estimate(below) - estimate({});

        std::swap(settings, tried);
        TrayRun run = slice(tray.Read());
        std::swap(settings, tried);
        ASSERT_EQ(run.job.status, Base::JobStatus::Completed) << run.job.message;
        auto& grids = *Component::EditVoxelGridsComponent(run.edit->EditNode(id)).voxelGrids;
        Voxelization::LabelGrid::Ptr wrapped;
        for (const Voxelization::SupportSettings& support :
             {Voxelization::SupportSettings{}, below}) {
            const auto done = arena.execute([&] {
                return SlicingTest::runJob([&](Base::JobHandle handle) {
                    return Voxelization::WrapSupportJob(handle, c.wrapping, support, grids);
                });
            });
            ASSERT_EQ(done.status, Base::JobStatus::Completed) << done.message;
            if (!wrapped) wrapped = grids.GetWrapSupportGrid();
        }
        // What the support step holds when its loop ends (on one thread, in one pair of grids):
        // the nodes of the voxels it added to the shell.
        BoolTree filled(false);
        filled.topologyUnion(grids.GetWrapSupportGrid()->tree());
        filled.topologyDifference(wrapped->tree());
        openvdb::tools::pruneInactive(filled);
        filled.voxelizeActiveTiles();
        ASSERT_GT(filled.leafCount(), 4000u);
        const std::vector<openvdb::Index32> nodes = filled.nodeCount();
        double supportBytes = 0.0;
        for (int level = 0; level < 3; ++level) supportBytes += nodes[level] * bytesPerNode[level];
        // Besides, the object's occupancy mask, which the step reads.
        const Voxelization::LabelGrid& labels = *grids.GetVersionedGridsNewest().labelGrid;
        openvdb::BoolGrid::Ptr mask =
            labels.computed ? labels.computed->Occupancy() : openvdb::BoolGrid::create(false);
        mask->tree().topologyUnion(labels.tree());
        openvdb::tools::prune(mask->tree());
        supportBytes += double(mask->memUsage());
        EXPECT_GE(added, supportBytes);
        EXPECT_LE(added, 1.5 * supportBytes) << added / supportBytes << " x";
    }
}

TEST_F(TraySlicingJobTest, CanceledRunLeavesNoEdit) {
    buildMixedTray();
    TrayRun run = slice(master.Read(), true);
    EXPECT_EQ(run.job.status, Base::JobStatus::Canceled);
    EXPECT_EQ(run.edit, nullptr);
    EXPECT_TRUE(run.steps.empty());
}

}  // namespace
