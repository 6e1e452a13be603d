/*
 * Tests importing a slice stack through the controller, checking the stacks written by the GCVF
 * test writer against what the document and the SL1 export then hold. A fixture activates the SL1
 * profile, sl1Stack describes a stack matching that tray, request builds the import settings, and
 * cone draws the pixels of each slice. Tests run the import job to its end and check, verbatim,
 * its status, message, progress, sub-jobs and the committed object. They also check failures that
 * leave the document version unchanged, warnings carried as the job's message, and the warnings a
 * project save gives for what it cannot keep.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/BBoxComponent.h"
#include "components/MeshComponent.h"
#include "components/NodeQueries.h"
#include "components/VoxelGridStatus.h"
#include "controller/tests/Sl1Road.h"
#include "geometry/Mesh.h"
#include "voxelization/LabelGrid.h"
#include "voxelization/VoxelGrids.h"
#include "voxelization/tests/GcvfStackWriter.h"

namespace {

using namespace ControllerTest;
using GcvfTest::Color;

// The only material colour; the expected counts below count just Orange pixels, and White marks
// the rest.
const Color Orange{250, 107, 12, 255};
const Color White{255, 255, 255, 255};

// A cone seen from above, narrowing layer by layer, with a notch that makes it asymmetric.
Color cone(std::uint64_t s, std::uint64_t column, std::uint64_t row) {
    const double radius = 50.0 - 1.5 * double(s);
    const double x = double(column) - 60.0;
    const double y = double(row) - 60.0;
    const bool notch = x > 0 && std::abs(y) < 6;
    return x * x + y * y <= radius * radius && !notch ? Orange : White;
}

class SliceImportTests : public ::testing::Test {
protected:
    void SetUp() override {
        controller.Initialize();
        SelectSL1(controller);
    }
    void TearDown() override { controller.Shutdown(); }

    // A stack at the SL1 tray's resolution whose one material carries the printer's name.
    GcvfTest::StackDescription sl1Stack() {
        // 120 by 120 pixels and 24 slices, with dpi and thickness written as text. The material
        // name must be one of the printer's; the failure case with another name shows the import
        // then fails.
        GcvfTest::StackDescription d;
        d.xDpi = d.yDpi = "537.566162";
        d.thicknessNm = "50000";
        d.width = d.height = 120;
        d.sliceCount = 24;
        d.materials = {{"Prusament Resin Tough Prusa Orange", Orange, {}, {}}};
        return d;
    }

    Controller::ImportSlicesSettings request(const fs::path& config) {
        Controller::ImportSlicesSettings settings;
        // The voxel size comes from the active profile and the distance-field size matches
        // SliceAndExport.
        settings.voxelizer.voxelSize = controller.ActivePrinterProfile().VoxelSize();
        settings.voxelizer.sdfVoxelSize = Eigen::Vector3f::Constant(25.4f / 300.0f);
        settings.path = config;
        return settings;
    }

    ProgramFolders folders;
    Controller::Controller controller;
};

}  // namespace

TEST_F(SliceImportTests, AStackBecomesOneSlicedObjectOnTheTrayAndExportsItsSlices) {
    const GcvfTest::StackDescription d = sl1Stack();
    const fs::path config = GcvfTest::WriteStack(folders.path() / "stack", d, cone);
    const SceneGraph::ImmutableSceneGraph before = controller.SceneGraph().Read();

    JobRecord record;
    Controller::ImportSlicesOutput output;
    // record captures the finish, progress and sub-job callbacks for the checks below.
    Base::Job job = controller.ImportSlices(request(config), output, record.OnFinished(),
                                            record.OnProgress(), record.OnSubJob());
    RunToEnd(job);
    ASSERT_EQ(job.GetStatus(), Base::JobStatus::Completed) << job.GetMessage();
    // The reported progress must pass through each of these exact values, within 1e-6.
    for (float boundary : {0.55f, 0.6f, 0.66f}) {
        SCOPED_TRACE(boundary);
        EXPECT_TRUE(std::any_of(record.progress.begin(), record.progress.end(),
                                [&](float value) { return std::abs(value - boundary) < 1e-6f; }));
    }
    // Each of these sub-job types must appear at least once.
    for (Base::JobType type : {Base::JobType::ParseGCVFFile, Base::JobType::ConvertMaterials,
                               Base::JobType::ReconstructGeometry, Base::JobType::VoxelizeModel}) {
        EXPECT_NE(std::find(record.subJobTypes.begin(), record.subJobTypes.end(), type),
                  record.subJobTypes.end())
            << int(type);
    }

    // One commit of exactly two nodes.
    const SceneGraph::ImmutableSceneGraph after = controller.SceneGraph().Read();
    // One version step and two new nodes: the object and its one mesh part, committed together.
    EXPECT_EQ(after.Version(), before.Version() + 1);
    EXPECT_EQ(after.NodeCount(), before.NodeCount() + 2);
    const SceneGraph::Node& object = *after.NodeById(output.nodeId);
    EXPECT_EQ(object.Parent(), after.RootId());
    // Named after the description file that WriteStack returns.
    EXPECT_EQ(Component::Name(object), "ConfigFile.xml");
    EXPECT_TRUE(Component::IsInTrayBounds(object));
    EXPECT_TRUE(Component::IsImported(object));
    ASSERT_EQ(object.Children().size(), 1u);
    const auto* part =
        after.NodeById(object.Children()[0])->GetComponent<Component::MeshComponent>();
    ASSERT_NE(part, nullptr);
    ASSERT_FALSE(part->mesh->triangles.empty());
    // The mesh is centred on the object's origin.
    const Eigen::Vector3f centre =
        0.5f * (part->mesh->boundingBox.min + part->mesh->boundingBox.max);
    EXPECT_LT(centre.norm(), 1e-3f);

    const auto& grids = *object.GetComponent<Voxelization::VoxelGridsComponent>()->voxelGrids;
    // The fresh import holds only its first grid iteration.
    EXPECT_EQ(grids.GetVersionedGridsLatestIteration(), 0);
    const Voxelization::LabelGrid& labels = *grids.GetVersionedGridsNewest().labelGrid;
    EXPECT_EQ(labels.materials.size(), 1u);
    EXPECT_EQ(grids.GetWrapSupportGrid()->activeVoxelCount(), 0u);
    // The support grid shares the label grid's transform object itself, compared by address.
    EXPECT_EQ(&grids.GetWrapSupportGrid()->transform(), &labels.transform());
    EXPECT_TRUE(grids.HasConstantGrids());
    EXPECT_NE(grids.GetConstantGrids().distanceField, nullptr);
    // Skipped although the request asked for it.
    EXPECT_EQ(grids.GetConstantGrids().distanceFieldBoundary, nullptr);
    EXPECT_EQ(grids.GetConstantGrids().distanceFieldBoundaryInside, nullptr);

    // The export shows the stack's slices, layer by layer.
    const fs::path out = folders.path() / "out.sl1";
    ASSERT_TRUE(SliceAndExport(controller, out));
    const std::vector<Layer> layers = ReadLayers(out);
    // Exactly one exported layer per slice.
    ASSERT_EQ(layers.size(), d.sliceCount);
    for (std::uint64_t s = 0; s < d.sliceCount; ++s) {
        std::size_t area = 0;
        for (std::uint64_t row = 0; row < d.height; ++row) {
            for (std::uint64_t column = 0; column < d.width; ++column) {
                // The expected area counts the cone's Orange pixels in that slice, and the check
                // below allows no boundary tolerance.
                area += cone(s, column, row) == Orange;
            }
        }
        EXPECT_EQ(layers[s].Area(), area) << "layer " << s;
    }
}

// Each case writes a 3-slice stack with one change. It expects a failed job with that exact
// message, no node id and an unchanged document version.
TEST_F(SliceImportTests, FailuresLeaveTheDocumentAsItWas) {
    struct Case {
        std::string name;
        std::function<void(GcvfTest::StackDescription&)> change;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"another dpi", [](GcvfTest::StackDescription& d) { d.xDpi = d.yDpi = "300"; },
         "Slices dpi [300.00, 300.00, 508.00] doesn't match the current printer tray dpi "
         "[537.57, 537.57, 508.00]."},
        {"no material of the printer",
         [](GcvfTest::StackDescription& d) { d.materials[0].name = "VeroCyan"; },
         "Converting to tray materials left no remaining valid voxels in imported slices! "
         "Materials that are not among the printer's became air: \"VeroCyan\"."},
        {"an unreadable colour",
         [](GcvfTest::StackDescription& d) { d.background = "255 x 255 255"; },
         "Invalid BackGroundMaterialRGBA \"255 x 255 255\": green \"x\" is not a whole number "
         "from 0 to 255."},
        // Read as 236 alone, it would match no pixel and the object would be air.
        {"a colour written with an exponent",
         [](GcvfTest::StackDescription& d) { d.materials[0].rgbaText = "2.5e2 107 12 255"; },
         "Invalid RGBA of material \"Prusament Resin Tough Prusa Orange\" \"2.5e2 107 12 255\": "
         "red \"2.5e2\" is not a whole number from 0 to 255."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GcvfTest::StackDescription d = sl1Stack();
        // Three slices keep each failing import small.
        d.sliceCount = 3;
        c.change(d);
        const fs::path config = GcvfTest::WriteStack(folders.path() / c.name, d, cone);
        // Read before the job; an unchanged version afterwards means the failed import committed
        // nothing.
        const std::uint32_t version = controller.SceneGraph().Read().Version();
        Controller::ImportSlicesOutput output;
        Base::Job job = controller.ImportSlices(request(config), output, nullptr, nullptr, nullptr);
        RunToEnd(job);
        EXPECT_EQ(job.GetStatus(), Base::JobStatus::Failed);
        EXPECT_EQ(job.GetMessage(), c.expected);
        EXPECT_EQ(output.nodeId, 0u);
        EXPECT_EQ(controller.SceneGraph().Read().Version(), version);
    }
}

// The stack's description declares more voxels than its slices hold: the object is placed, and
// the job completes with the difference as its message, which its card shows as a warning. The
// object is named after the description's file, a name that is not UTF-8 read as a single-byte
// code page like every other name.
TEST_F(SliceImportTests, ADeclaredCountTheSlicesLackIsTheJobsWarning) {
    GcvfTest::StackDescription d = sl1Stack();
    d.sliceCount = 3;
    // Declares far more voxels than the three slices draw, so the job warns instead of failing.
    d.materials[0].voxelCount = "1000000";
    const fs::path written = GcvfTest::WriteStack(folders.path() / "stack", d, cone);
    // Renames the description to a name holding the byte 0xE9, which is not valid UTF-8 on its
    // own; the expected object name is that byte read in a single-byte code page.
    const fs::path config = written.parent_path() / "Stack caf\xE9.xml";
    fs::rename(written, config);
    std::uint64_t found = 0;
    // Counts the voxels the same way cone drew them, to build the expected message.
    for (std::uint64_t s = 0; s < d.sliceCount; ++s) {
        for (std::uint64_t row = 0; row < d.height; ++row) {
            for (std::uint64_t column = 0; column < d.width; ++column) {
                found += cone(s, column, row) == Orange;
            }
        }
    }

    JobRecord record;
    Controller::ImportSlicesOutput output;
    Base::Job job =
        controller.ImportSlices(request(config), output, record.OnFinished(), nullptr, nullptr);
    RunToEnd(job);
    ASSERT_EQ(job.GetStatus(), Base::JobStatus::Completed) << job.GetMessage();
    const std::string expected = "The slices hold " + std::to_string(found) +
                                 " voxels of material \"Prusament Resin Tough Prusa Orange\", but "
                                 "the stack's description declares 1000000.";
    EXPECT_EQ(job.GetMessage(), expected);
    // The finish callback receives the same status and message as the job.
    EXPECT_EQ(record.status, Base::JobStatus::Completed);
    EXPECT_EQ(record.message, expected);
    ASSERT_NE(output.nodeId, 0u);
    EXPECT_EQ(Component::Name(*controller.SceneGraph().Read().NodeById(output.nodeId)),
              "Stack caf\u00e9.xml");
}

// Half the stack in a material the printer lacks becomes air: the object is placed, and the job
// completes with a warning naming that material and the share of the voxels it held, which its
// card shows.
TEST_F(SliceImportTests, AMaterialThePrinterLacksIsTheJobsWarningWithItsShare) {
    GcvfTest::StackDescription d = sl1Stack();
    d.sliceCount = 3;
    const Color Blue{0, 0, 255, 255};
    d.materials.push_back({"Resin Not On This Printer", Blue, {}, {}});
    const fs::path config = GcvfTest::WriteStack(
        folders.path() / "stack", d, [&](std::uint64_t, std::uint64_t column, std::uint64_t row) {
            // An 80 by 80 square, rows and columns 20 to 99. Columns 20..59 are Orange and 60..99
            // Blue, 40 columns each, hence the 50.0% share in the warning.
            if (row < 20 || row >= 100 || column < 20 || column >= 100) return White;
            return column < 60 ? Orange : Blue;
        });

    JobRecord record;
    Controller::ImportSlicesOutput output;
    Base::Job job =
        controller.ImportSlices(request(config), output, record.OnFinished(), nullptr, nullptr);
    RunToEnd(job);
    ASSERT_EQ(job.GetStatus(), Base::JobStatus::Completed) << job.GetMessage();
    const std::string expected =
        "Materials that are not among the printer's became air: \"Resin Not On This Printer\"; "
        "they held 50.0% of the imported voxels.";
    EXPECT_EQ(job.GetMessage(), expected);
    EXPECT_EQ(record.message, expected);
    EXPECT_NE(output.nodeId, 0u);
}

// The project format keeps neither imported slices nor textures: the save still writes the file,
// and says which objects lose what, in the log and as the job's message. A plain scene saves
// without a word.
TEST_F(SliceImportTests, SavingAProjectNamesTheObjectsWhoseSlicesOrTexturesItCannotKeep) {
    // Loads in millimetres, runs the job to its end, and returns the new node id.
    const auto load = [&](const fs::path& file) {
        Controller::LoadModelOutput output;
        Base::Job job = controller.LoadModel({file, Base::LengthUnitType::MM}, output, nullptr,
                                             nullptr, nullptr);
        RunToEnd(job);
        EXPECT_EQ(job.GetStatus(), Base::JobStatus::Completed) << job.GetMessage();
        return output.nodeId;
    };
    const auto nameOf = [&](std::uint32_t id) {
        return Component::Name(*controller.SceneGraph().Read().NodeById(id));
    };
    // The expected message for imported slices, which the object names follow.
    const std::string importedText =
        "The project does not keep slices imported from a slice stack; reopened, these objects "
        "are unsliced and have no material ratios: ";
    const std::string texturedText =
        "The project does not keep textures; reopened, these models are untextured: ";
    const fs::path project = folders.path() / "project.3mf";

    // Each case adds one object to what the earlier ones left.
    struct Case {
        const char* added;
        std::function<void()> add;
    };
    std::vector<Case> cases;
    std::uint32_t spot = 0;
    std::uint32_t stack = 0;
    // A plain cube adds nothing lossy, so its save is expected to carry an empty message.
    cases.push_back({"a plain cube", [&] { load(WriteCubeObj(folders.path(), "plain", 5.0f)); }});
    // The cow is loaded as is, so it keeps its texture.
    cases.push_back({"a textured model",
                     [&] { spot = load(fs::path(LUMETRA_TESTDATA_DIR) / "spot" / "spot.obj"); }});
    cases.push_back({"an imported stack", [&] {
                         const fs::path config =
                             GcvfTest::WriteStack(folders.path() / "stack", sl1Stack(), cone);
                         Controller::ImportSlicesOutput output;
                         Base::Job job = controller.ImportSlices(request(config), output, nullptr,
                                                                 nullptr, nullptr);
                         RunToEnd(job);
                         // A failed ASSERT here returns only from the lambda, leaving stack at 0.
                         ASSERT_EQ(job.GetStatus(), Base::JobStatus::Completed) << job.GetMessage();
                         stack = output.nodeId;
                     }});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].added);
        cases[i].add();
        std::string expected;
        // The imported line comes first and the textured line second, joined by a newline; both
        // stay empty until their object exists.
        if (stack != 0) expected = importedText + "\"" + nameOf(stack) + "\".";
        if (spot != 0) {
            if (!expected.empty()) expected += "\n";
            expected += texturedText + "\"" + nameOf(spot) + "\".";
        }
        // The capture starts before the save so it holds that save's log lines.
        LogCapture log;
        JobRecord record;
        Base::Job save = controller.SaveProject(
            {project,
             std::make_shared<SceneGraph::ImmutableSceneGraph>(controller.SceneGraph().Read())},
            record.OnFinished(), nullptr, nullptr);
        RunToEnd(save);
        ASSERT_EQ(save.GetStatus(), Base::JobStatus::Completed) << save.GetMessage();
        EXPECT_EQ(save.GetMessage(), expected);
        EXPECT_EQ(record.message, expected);
        EXPECT_TRUE(fs::is_regular_file(project));
        std::vector<std::string> warnings;
        for (const std::string& line : log.Lines())
            if (line.rfind("Warning: " + project.string() + ": ", 0) == 0) warnings.push_back(line);
        // One warning line for each kind of loss present: none, then one, then two.
        EXPECT_EQ(warnings.size(), std::size_t(stack != 0) + std::size_t(spot != 0));
    }
    EXPECT_NE(spot, 0u);
    EXPECT_NE(stack, 0u);
}
