/*
 * Tests the controller's model and project jobs end to end: loading single files and assemblies,
 * loading textures, the units of 3MF files, placement on the tray, and saving and opening
 * projects. Each test runs jobs on the pool and waits for their end. It then reads a snapshot of
 * the controller's document and checks nodes by id through their components. The fixture
 * initializes a fresh controller before each test and shuts it down afterwards, so every test
 * starts with an empty document and the templates' active profile. Failed and canceled jobs are
 * checked for leaving the document and the materials unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <thread>

#include "components/BBoxComponent.h"
#include "components/MeshComponent.h"
#include "components/ModelComponent.h"
#include "components/NodeQueries.h"
#include "components/TextureComponent.h"
#include "components/ValueComponent.h"
#include "components/VoxelGridStatus.h"
#include "controller/Controller.h"
#include "controller/ModelNodes.h"
#include "controller/tests/ControllerTestSupport.h"
#include "core/Bitmap.h"
#include "core/BitmapIO.h"
#include "geometry/Mesh.h"
#include "printer/Tray.h"
#include "scenegraph/MasterSceneGraph.h"
#include "threemf/tests/HostilePackages.h"
#include "threemf/tests/ThreeMFTestFiles.h"

namespace {

using namespace ControllerTest;
using SceneGraph::ImmutableSceneGraph;
using SceneGraph::Node;

class ModelJobsTests : public ::testing::Test {
protected:
    void SetUp() override { controller.Initialize(); }
    void TearDown() override { controller.Shutdown(); }

    // Returns a copy of the current snapshot; edits committed later do not show in it.
    ImmutableSceneGraph document() { return controller.SceneGraph().Read(); }
    std::vector<std::uint32_t> topLevel() {
        const ImmutableSceneGraph snapshot = document();
        return snapshot.NodeById(snapshot.RootId())->Children();
    }
    // Runs the load to its end and expects it to complete. On failure the test goes on, and the
    // returned id is whatever the output held before.
    std::uint32_t loadModel(const fs::path& file,
                            Base::LengthUnitType unit = Base::LengthUnitType::MM) {
        Controller::LoadModelOutput output;
        Base::Job job = controller.LoadModel({file, unit}, output, nullptr, nullptr, nullptr);
        RunToEnd(job);
        EXPECT_EQ(job.GetStatus(), Base::JobStatus::Completed) << job.GetMessage();
        return output.nodeId;
    }
    fs::path models() const { return folders.path() / "models"; }

    ProgramFolders folders;
    Controller::Controller controller;
};

TEST_F(ModelJobsTests, ARejectedFileFailsWithThePathAndLeavesTheDocument) {
    const fs::path file = models() / "model.xyz";
    TestSupport::WriteFile(file, "not a model");
    // Preset to 77 so the test can see that the failed load left the output alone.
    Controller::LoadModelOutput output{77};
    JobRecord record;
    Base::Job job = controller.LoadModel({file, Base::LengthUnitType::MM}, output,
                                         record.OnFinished(), nullptr, record.OnSubJob());
    RunToEnd(job);
    EXPECT_EQ(job.GetStatus(), Base::JobStatus::Failed);
    // The message starts with the path and "failed. ", then goes on with a non-empty reason from
    // the reader; the finished callback receives the same text.
    const std::string prefix = "Loading of model: " + file.string() + " failed. ";
    EXPECT_EQ(job.GetMessage().rfind(prefix, 0), 0u) << job.GetMessage();
    EXPECT_GT(job.GetMessage().size(), prefix.size());
    EXPECT_EQ(record.message, job.GetMessage());
    // Exactly one sub-job ran, the file read; no later step of the load started.
    EXPECT_EQ(record.subJobTypes, std::vector<Base::JobType>{Base::JobType::LoadFromFile});
    EXPECT_EQ(output.nodeId, 77u);
    EXPECT_TRUE(topLevel().empty());
}

TEST_F(ModelJobsTests, MeshTexturesAreLoadedAndDecideTheTextureFlag) {
    WritePng(models() / "grey.png", 1, 200);
    WritePng(models() / "greyalpha.png", 2, 70);
    WritePng(models() / "rgb.png", 3, 90);
    WritePng(models() / "rgba.png", 4, 30);
    TestSupport::WriteFile(models() / "broken.png", "no image");
    struct Case {
        const char* name;
        std::vector<std::string> textures;
        std::vector<bool> attached;
        bool textured;
    };
    // In these cases the texture flag is set only when every mesh of the model got a texture. A
    // mesh without map_Kd, or with an unreadable image, leaves the flag unset, and MaterialSource
    // follows it with 1 or 0.
    const Case cases[] = {
        {"grey and rgb", {"grey.png", "rgb.png"}, {true, true}, true},
        {"rgba and none", {"rgba.png", ""}, {true, false}, false},
        {"unreadable", {"broken.png"}, {false}, false},
        {"grey with alpha", {"greyalpha.png"}, {true}, true},
    };
    // The counter gives each case its own file name, so a later case's OBJ and MTL do not
    // overwrite an earlier one's.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file =
            WriteCubeObj(models(), "cube" + std::to_string(index++), 5.0f, c.textures);
        // With textures, WriteCubeObj splits the 12 faces evenly into groups; two textures give
        // faces 0–5 and 6–11. Each group becomes one mesh child, in order.
        const std::uint32_t id = loadModel(file);
        const ImmutableSceneGraph snapshot = document();
        const Node& model = *snapshot.NodeById(id);
        EXPECT_EQ(model.GetComponent<Component::ModelComponent>()->hasTexture, c.textured);
        EXPECT_EQ(Component::MaterialSource(model), c.textured ? 1 : 0);
        ASSERT_EQ(model.Children().size(), c.attached.size());
        for (std::size_t part = 0; part < c.attached.size(); ++part) {
            const Node& mesh = *snapshot.NodeById(model.Children()[part]);
            ASSERT_NE(mesh.GetComponent<Component::MeshComponent>(), nullptr);
            const auto* texture = mesh.GetComponent<Component::TextureComponent>();
            ASSERT_EQ(texture != nullptr, c.attached[part]);
            if (!texture) continue;
            ASSERT_TRUE(texture->adjusted);
            // Right after loading, adjusted is the very image of source and contrast is 1: no
            // adjustment has been applied yet.
            EXPECT_EQ(texture->source, texture->adjusted);
            EXPECT_EQ(texture->contrast, 1.0f);
            // Pixel (0, 0) stands for all, since WritePng fills every pixel with one value. A
            // one-channel 200 becomes (200, 200, 200, 255), and a two-channel file of 70 gives 70
            // in all four channels.
            const auto& pixel = (*texture->adjusted)(0, 0);
            const std::string& name = c.textures[part];
            // Grey textures stay grey: the value in red, green and blue, alpha kept.
            const Eigen::Array<unsigned char, 4, 1> expected =
                name == "grey.png"        ? Eigen::Array<unsigned char, 4, 1>(200, 200, 200, 255)
                : name == "greyalpha.png" ? Eigen::Array<unsigned char, 4, 1>(70, 70, 70, 70)
                : name == "rgb.png"       ? Eigen::Array<unsigned char, 4, 1>(90, 90, 90, 255)
                                          : Eigen::Array<unsigned char, 4, 1>(30, 30, 30, 30);
            EXPECT_TRUE((pixel == expected).all()) << pixel.cast<int>().transpose();
        }
    }
}

// A texture file is read once in a load, however many meshes name it: they share its image.
TEST_F(ModelJobsTests, MeshesNamingOneTextureShareItsImage) {
    WritePng(models() / "shared.png", 3, 90);
    const std::uint32_t id =
        loadModel(WriteCubeObj(models(), "cube", 5.0f, {"shared.png", "shared.png", "shared.png"}));
    const ImmutableSceneGraph snapshot = document();
    const Node& model = *snapshot.NodeById(id);
    ASSERT_EQ(model.Children().size(), 3u);
    std::vector<const Component::TextureComponent::Image*> images;
    for (const std::uint32_t child : model.Children()) {
        const auto* texture = snapshot.NodeById(child)->GetComponent<Component::TextureComponent>();
        ASSERT_NE(texture, nullptr);
        ASSERT_NE(texture->source, nullptr);
        EXPECT_EQ(texture->adjusted, texture->source);
        images.push_back(texture->source.get());
    }
    // This compares pointers, not pixels: the three meshes hold one decoded image.
    EXPECT_EQ(images[1], images[0]);
    EXPECT_EQ(images[2], images[0]);
    EXPECT_TRUE(model.GetComponent<Component::ModelComponent>()->hasTexture);
}

// An image larger than a texture may be is refused by the size its file announces, naming the
// file, before its pixels are decoded; one at the bound loads.
TEST_F(ModelJobsTests, ATextureBeyondThePixelBoundIsRefusedByItsSize) {
    // Writes an all-black one-channel PNG of the given size and returns its path.
    const auto writeGrey = [&](const std::string& name, int width, int height) {
        const std::vector<unsigned char> pixels(std::size_t(width) * std::size_t(height), 0);
        const fs::path file = models() / name;
        fs::create_directories(models());
        EXPECT_TRUE(Core::BitmapIO::saveToPngImpl(file, width, height, 1, pixels.data(), 1, 0));
        return file;
    };
    LogCapture log;
    Component::TextureComponent huge;
    // 8193 × 8193 is 67,125,249 pixels, which is 16,385 over the bound of 8192 × 8192 =
    // 67,108,864.
    huge.path = writeGrey("huge.png", 8193, 8193);
    // LoadTexture is called directly on a bare component, outside any job. On refusal it leaves
    // both images null and logs one error.
    Controller::LoadTexture(huge);
    EXPECT_EQ(huge.source, nullptr);
    EXPECT_EQ(huge.adjusted, nullptr);
    Component::TextureComponent wide;
    // Its width equals the bound's side, and its 16,384 pixels lie far under the count, so it
    // loads.
    wide.path = writeGrey("wide.png", 8192, 2);
    Controller::LoadTexture(wide);
    EXPECT_NE(wide.adjusted, nullptr);
    const std::vector<std::string> lines = log.Lines();
    // Counts whole lines equal to the text, so the message must match exactly, numbers included.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Error: Texture " + huge.path.string() +
                             " is 8193 x 8193 pixels, more than the 67108864 pixels (8192 x 8192) "
                             "a texture may have; it is not loaded."),
              1)
        << ::testing::PrintToString(lines);
}

TEST_F(ModelJobsTests, ANewModelIsScaledFromItsUnitAndMadeOfTheFirstMaterial) {
    // A cube of edge 2 read in centimetres is 2 cm, that is 20 mm of extent in millimetres.
    const std::uint32_t id =
        loadModel(WriteCubeObj(models(), "cube", 2.0f), Base::LengthUnitType::CM);
    const ImmutableSceneGraph snapshot = document();
    const Node& model = *snapshot.NodeById(id);
    EXPECT_EQ(model.GetComponent<Component::ModelComponent>()->unit, Base::LengthUnitType::CM);
    const auto& mesh =
        *snapshot.NodeById(model.Children()[0])->GetComponent<Component::MeshComponent>()->mesh;
    const Eigen::Vector3f extent = mesh.boundingBox.max - mesh.boundingBox.min;
    EXPECT_NEAR(extent.x(), 20.0f, 1e-4f);
    const std::size_t materials =
        controller.ActivePrinterProfile().MaterialConfig().materials.size();
    // The ratios put all weight on the first material of the active profile, with one entry per
    // material.
    Eigen::VectorXd expected = Eigen::VectorXd::Zero(Eigen::Index(materials));
    expected[0] = 1.0;
    EXPECT_EQ(model.GetComponent<Component::MaterialRatiosComponent>()->value, expected);
    EXPECT_TRUE(Component::IsInTrayBounds(model));
}

// A 3MF file says in which unit its numbers are; the unit chosen for the load is for files whose
// numbers carry none. A model without a unit, or with one the format does not know, is in
// millimetres.
TEST_F(ModelJobsTests, AThreeMfModelIsReadInTheUnitItDeclares) {
    namespace hostile = ThreeMFTest::hostile;
    struct Case {
        const char* unit;  // the model's attribute; null: none
        Base::LengthUnitType expected;
        float edge;  // in millimetres, of a cube of 10 in the file's numbers
    };
    // The file's unit overrides the centimetres asked for. A cube of 10 is 0.01 mm in microns, 254
    // mm in inches, 3048 mm in feet and 10000 mm in metres. A missing unit and the unknown
    // "furlong" both give millimetres.
    const Case cases[] = {
        {"micron", Base::LengthUnitType::uM, 0.01f},
        {"millimeter", Base::LengthUnitType::MM, 10.0f},
        {nullptr, Base::LengthUnitType::MM, 10.0f},
        {"centimeter", Base::LengthUnitType::CM, 100.0f},
        {"inch", Base::LengthUnitType::Inch, 254.0f},
        {"foot", Base::LengthUnitType::Foot, 3048.0f},
        {"meter", Base::LengthUnitType::M, 10000.0f},
        {"furlong", Base::LengthUnitType::MM, 10.0f},
    };
    // The generated model text holds unit="millimeter"; the replace swaps that attribute for the
    // case's unit, or removes it when the case has none.
    const auto cubeFile = [&](const Case& c) {
        std::string xml = hostile::model(
            "<object id=\"1\" type=\"model\">" + ThreeMFTest::CubeMeshXml(10) + "</object>",
            "<item objectid=\"1\"/>");
        const std::string declared = "unit=\"millimeter\" ";
        xml.replace(xml.find(declared), declared.size(),
                    c.unit ? "unit=\"" + std::string(c.unit) + "\" " : std::string());
        // The file is named after the unit, so each case writes a file of its own.
        const fs::path file = models() / (std::string(c.unit ? c.unit : "none") + ".3mf");
        fs::create_directories(models());
        hostile::writeModel(file, xml);
        return file;
    };
    const auto edgeOf = [](const ImmutableSceneGraph& snapshot, const Node& model) {
        const auto& mesh =
            *snapshot.NodeById(model.Children()[0])->GetComponent<Component::MeshComponent>()->mesh;
        return mesh.boundingBox.max.x() - mesh.boundingBox.min.x();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit ? c.unit : "no unit");
        const fs::path file = cubeFile(c);
        // Asked for centimetres, as the numbers of an OBJ or STL file would be read.
        const std::uint32_t id = loadModel(file, Base::LengthUnitType::CM);
        const ImmutableSceneGraph snapshot = document();
        const Node& model = *snapshot.NodeById(id);
        EXPECT_EQ(model.GetComponent<Component::ModelComponent>()->unit, c.expected);
        // The tolerance is relative to the edge, so 0.01 mm and 10000 mm are checked with the same
        // precision.
        EXPECT_NEAR(edgeOf(snapshot, model), c.edge, 1e-5f * c.edge);
    }

    // In an assembly of files, each is read in its own unit: the inch cube in inches, the OBJ
    // cube in the centimetres asked for; their places are scaled alike.
    Controller::LoadAssemblyOutput output;
    // Case 4 is the inch cube. The OBJ of edge 2 comes second and is read in the centimetres asked
    // for.
    Base::Job job = controller.LoadAssembly(
        {{cubeFile(cases[4]), WriteCubeObj(models(), "plain", 2.0f)}, Base::LengthUnitType::CM},
        output, nullptr, nullptr, nullptr);
    RunToEnd(job);
    ASSERT_EQ(job.GetStatus(), Base::JobStatus::Completed) << job.GetMessage();
    const ImmutableSceneGraph snapshot = document();
    const Node& assembly = *snapshot.NodeById(output.nodeId);
    ASSERT_EQ(assembly.Children().size(), 2u);
    // Children keep the order of the file list: the 3MF first, the OBJ second.
    const Node& inches = *snapshot.NodeById(assembly.Children()[0]);
    const Node& plain = *snapshot.NodeById(assembly.Children()[1]);
    EXPECT_EQ(inches.GetComponent<Component::ModelComponent>()->unit, Base::LengthUnitType::Inch);
    EXPECT_NEAR(edgeOf(snapshot, inches), 254.0f, 1e-3f);
    EXPECT_EQ(plain.GetComponent<Component::ModelComponent>()->unit, Base::LengthUnitType::CM);
    EXPECT_NEAR(edgeOf(snapshot, plain), 20.0f, 1e-4f);
}

// A 3MF model whose unit the format does not know is read as millimetres and the load completes
// with a warning saying so, the text its card shows; in an assembly each such file has its line.
// Opening the file as a project says the same.
TEST_F(ModelJobsTests, AThreeMfUnitTheFormatDoesNotKnowIsTheLoadsWarning) {
    namespace hostile = ThreeMFTest::hostile;
    fs::create_directories(models());
    const auto cubeFile = [&](const std::string& name, const std::string& unit) {
        std::string xml = hostile::model(
            "<object id=\"1\" type=\"model\">" + ThreeMFTest::CubeMeshXml(2) + "</object>",
            "<item objectid=\"1\"/>");
        // Replaces the first "millimeter", the 10 characters of the declared unit, with the case's
        // own text.
        xml.replace(xml.find("millimeter"), 10, unit);
        const fs::path file = models() / name;
        hostile::writeModel(file, xml);
        return file;
    };
    // Exact warning text, with the file path and the unit as written in the file.
    const auto warning = [](const fs::path& file, const std::string& unit) {
        return "The 3MF file \"" + file.string() + "\" gives its numbers in the unknown unit \"" +
               unit + "\"; they are read as millimetres.";
    };
    const fs::path cm = cubeFile("cm.3mf", "cm");
    const fs::path inches = cubeFile("inches.3mf", "inches");
    const fs::path known = cubeFile("known.3mf", "centimeter");

    Controller::LoadModelOutput output;
    Base::Job job =
        controller.LoadModel({cm, Base::LengthUnitType::MM}, output, nullptr, nullptr, nullptr);
    RunToEnd(job);
    ASSERT_EQ(job.GetStatus(), Base::JobStatus::Completed) << job.GetMessage();
    EXPECT_EQ(job.GetMessage(), warning(cm, "cm"));
    const Node& model = *document().NodeById(output.nodeId);
    const auto& box = model.GetComponent<Component::BBoxComponent>()->box;
    // Numbers of 2 read as millimetres give a 2 mm cube.
    EXPECT_NEAR(box.max.x() - box.min.x(), 2.0f, 1e-5f);

    Controller::LoadAssemblyOutput assembled;
    Base::Job assembly = controller.LoadAssembly({{cm, known, inches}, Base::LengthUnitType::MM},
                                                 assembled, nullptr, nullptr, nullptr);
    RunToEnd(assembly);
    ASSERT_EQ(assembly.GetStatus(), Base::JobStatus::Completed) << assembly.GetMessage();
    // One warning per file with an unknown unit, in file order, joined by a newline. The file with
    // a known unit adds no line and leaves no trailing newline.
    EXPECT_EQ(assembly.GetMessage(), warning(cm, "cm") + "\n" + warning(inches, "inches"));

    // Reuses output. A file with a known unit gives a completed job with an empty message.
    Base::Job quiet =
        controller.LoadModel({known, Base::LengthUnitType::MM}, output, nullptr, nullptr, nullptr);
    RunToEnd(quiet);
    ASSERT_EQ(quiet.GetStatus(), Base::JobStatus::Completed) << quiet.GetMessage();
    EXPECT_EQ(quiet.GetMessage(), "");

    // Opened as a project, the same file says the same, and the job's end hands it on.
    for (const fs::path& project : {cm, known}) {
        SCOPED_TRACE(project.filename().string());
        JobRecord record;
        // No after-load callback here. The finished callback's text must equal the job's message,
        // warning or empty.
        Base::Job open =
            controller.OpenProject({project, nullptr}, record.OnFinished(), nullptr, nullptr);
        RunToEnd(open);
        ASSERT_EQ(open.GetStatus(), Base::JobStatus::Completed) << open.GetMessage();
        const std::string expected = project == cm ? warning(cm, "cm") : "";
        EXPECT_EQ(open.GetMessage(), expected);
        EXPECT_EQ(record.message, expected);
    }
}

TEST_F(ModelJobsTests, AFileOfSeveralObjectsBecomesOneAssembly) {
    const fs::path file = models() / "pair.obj";
    // Two "o" objects, each a tetrahedron with its own four vertices.
    TestSupport::WriteFile(file,
                           "o first\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
                           "f 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n"
                           "o second\nv 5 0 0\nv 6 0 0\nv 5 1 0\nv 5 0 1\n"
                           "f 5 7 6\nf 5 6 8\nf 5 8 7\nf 6 7 8\n");
    const std::uint32_t id = loadModel(file);
    // One top-level node holds both objects.
    EXPECT_EQ(topLevel(), std::vector<std::uint32_t>{id});
    const ImmutableSceneGraph snapshot = document();
    const Node& assembly = *snapshot.NodeById(id);
    EXPECT_TRUE(Component::IsAssembly(assembly));
    // The assembly carries no ratios of its own; its children are models.
    EXPECT_EQ(assembly.GetComponent<Component::MaterialRatiosComponent>(), nullptr);
    ASSERT_EQ(assembly.Children().size(), 2u);
    for (std::uint32_t child : assembly.Children()) {
        EXPECT_TRUE(Component::IsModel(*snapshot.NodeById(child)));
    }
}

TEST_F(ModelJobsTests, AnAssemblyStopsAtTheFirstFailingFileAndAddsNothing) {
    // The middle file has an extension no reader takes, so it fails.
    const std::vector<fs::path> files = {WriteCubeObj(models(), "a", 3.0f), models() / "b.xyz",
                                         WriteCubeObj(models(), "c", 3.0f)};
    TestSupport::WriteFile(files[1], "nothing");
    Controller::LoadAssemblyOutput output;
    JobRecord record;
    Base::Job job =
        controller.LoadAssembly({files, Base::LengthUnitType::MM}, output, record.OnFinished(),
                                record.OnProgress(), record.OnSubJob());
    RunToEnd(job);
    EXPECT_EQ(job.GetStatus(), Base::JobStatus::Failed);
    EXPECT_EQ(job.GetMessage().rfind("Loading of model: " + files[1].string() + " failed.", 0), 0u)
        << job.GetMessage();
    // Only two sub-jobs ran, for a and for b.
    EXPECT_EQ(record.subJobTypes.size(), 2u);  // the third file is never read
    ASSERT_FALSE(record.progress.empty());
    const float highest = *std::max_element(record.progress.begin(), record.progress.end());
    // Progress advances per file in thirds. With the second file failing, the highest report is
    // 1/3, the one made after the first file.
    EXPECT_NEAR(highest, 1.0f / 3.0f, 1e-6f);
    // Model a, already read, is not added: an assembly adds nothing unless all its files load.
    EXPECT_TRUE(topLevel().empty());
}

TEST_F(ModelJobsTests, AssembliesOfNoneAndOfSeveralFiles) {
    Controller::LoadAssemblyOutput empty;
    JobRecord record;
    // An empty file list runs no sub-job, yet the job completes with an empty assembly named
    // "Assembly".
    Base::Job job = controller.LoadAssembly({{}, Base::LengthUnitType::MM}, empty, nullptr, nullptr,
                                            record.OnSubJob());
    RunToEnd(job);
    ASSERT_EQ(job.GetStatus(), Base::JobStatus::Completed) << job.GetMessage();
    EXPECT_TRUE(record.subJobTypes.empty());
    const Node& assembly = *document().NodeById(empty.nodeId);
    EXPECT_EQ(Component::Name(assembly), "Assembly");
    EXPECT_TRUE(Component::IsAssembly(assembly));
    EXPECT_TRUE(assembly.Children().empty());

    // Parts placed 10 mm apart in centimetres: their places are scaled with the meshes.
    Controller::LoadAssemblyOutput two;
    Base::Job both = controller.LoadAssembly(
        {{WriteCubeObj(models(), "x", 1.0f), WriteCubeObj(models(), "y", 1.0f)},
         Base::LengthUnitType::CM},
        two, nullptr, nullptr, nullptr);
    RunToEnd(both);
    ASSERT_EQ(both.GetStatus(), Base::JobStatus::Completed) << both.GetMessage();
    const ImmutableSceneGraph snapshot = document();
    const Node& parts = *snapshot.NodeById(two.nodeId);
    ASSERT_EQ(parts.Children().size(), 2u);
    const auto& box = parts.GetComponent<Component::BBoxComponent>()->box;
    // The assembly's z extent of 10 mm is one cube's 1 cm edge, so the meshes were scaled from
    // centimetres.
    EXPECT_NEAR(box.max.z() - box.min.z(), 10.0f, 1e-3f);
    // Two top-level nodes: the empty assembly from above and this one.
    EXPECT_EQ(topLevel().size(), 2u);
}

TEST_F(ModelJobsTests, TwoModelsLoadedAtOnceNeverShareTheirPlace) {
    const fs::path file = WriteCubeObj(models(), "cube", 20.0f);
    Controller::LoadModelOutput first, second;
    Base::Job a =
        controller.LoadModel({file, Base::LengthUnitType::MM}, first, nullptr, nullptr, nullptr);
    Base::Job b =
        controller.LoadModel({file, Base::LengthUnitType::MM}, second, nullptr, nullptr, nullptr);
    // Both jobs start before either is waited for, so their placements may run at the same time.
    a.RunAsync();
    b.RunAsync();
    a.Wait();
    b.Wait();
    ASSERT_EQ(a.GetStatus(), Base::JobStatus::Completed);
    ASSERT_EQ(b.GetStatus(), Base::JobStatus::Completed);
    const ImmutableSceneGraph snapshot = document();
    const auto& boxA =
        snapshot.NodeById(first.nodeId)->GetComponent<Component::BBoxComponent>()->box;
    const auto& boxB =
        snapshot.NodeById(second.nodeId)->GetComponent<Component::BBoxComponent>()->box;
    // The boxes count as apart when, in x or in y, one ends at or before the start of the other. z
    // is left out.
    const bool apart = (boxA.max.head<2>().array() <= boxB.min.head<2>().array()).any() ||
                       (boxB.max.head<2>().array() <= boxA.min.head<2>().array()).any();
    EXPECT_TRUE(apart) << boxA.min.transpose() << " | " << boxB.min.transpose();
}

// A load that waits for another object's placement takes the tray of the printer that is active
// when its turn comes, not of the one that was active when its file had been read.
TEST_F(ModelJobsTests, APrinterSwitchedWhileThePlacementWaitsPlacesOnTheNewTray) {
    const fs::path file = WriteCubeObj(models(), "cube", 20.0f);
    // A copy of the active profile whose tray spans 1000–1100 mm in x and y, far from the
    // original, added under its own UUID.
    Printer::Profile far = controller.ActivePrinterProfile();
    far.SetUUID("far-tray");
    Base::BoundingBox<float, 3> volume;
    volume.min = Eigen::Vector3f(1000.0f, 1000.0f, 0.0f);
    volume.max = Eigen::Vector3f(1100.0f, 1100.0f, 100.0f);
    far.Tray() = Printer::Tray(volume);
    controller.AddPrinterProfile(std::move(far));

    Controller::LoadModelOutput output;
    Base::Job job =
        controller.LoadModel({file, Base::LengthUnitType::MM}, output, nullptr, nullptr, nullptr);
    {
        // Holding the placement lock here keeps the job from placing while its file is read.
        std::lock_guard<std::mutex> otherPlacement(Controller::PlacementMutex());
        job.RunAsync();
        // The file is read (the first 80 %), then the job waits for the lock held here.
        for (int wait = 0; wait < 30000 && job.GetProgress() < 0.8f; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // An extra pause so that the job has time to reach the lock before the switch.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The switch happens while the job waits; the lock is released at the end of the block.
        ASSERT_TRUE(controller.SelectActivePrinterProfile("far-tray"));
    }
    job.Wait();
    ASSERT_EQ(job.GetStatus(), Base::JobStatus::Completed) << job.GetMessage();
    const ImmutableSceneGraph snapshot = document();
    const auto& box =
        snapshot.NodeById(output.nodeId)->GetComponent<Component::BBoxComponent>()->box;
    const Eigen::Vector3f centre = (box.min + box.max) / 2.0f;
    // The model's centre lies inside the far tray in both x and y.
    EXPECT_TRUE((centre.head<2>().array() > 1000.0f).all() &&
                (centre.head<2>().array() < 1100.0f).all())
        << centre.transpose();
}

TEST_F(ModelJobsTests, ProjectsSaveTheGivenSnapshotAndOpenWithTheirMaterials) {
    Printer::Profile& profile = controller.ActivePrinterProfile();
    // Four materials, so the model's ratios set below have four entries.
    profile.SetMaterialConfig(TestMaterials(4));
    const std::uint32_t id = loadModel(WriteCubeObj(models(), "cube", 5.0f));
    {
        SceneGraph::MasterSceneGraph& master = controller.SceneGraph();
        auto edit = master.Edit();
        edit.EditNode(id).EditComponent<Component::MaterialRatiosComponent>().value =
            Eigen::Vector4d(0.1, 0.2, 0.3, 0.4);
        master.Commit(edit);
    }
    // This snapshot is the one handed to SaveProject. The model loaded next is committed later and
    // so is not in the file.
    const auto saved = std::make_shared<ImmutableSceneGraph>(document());
    loadModel(WriteCubeObj(models(), "later", 5.0f));  // after the request: not saved
    const fs::path project = folders.path() / "project.3mf";
    Base::Job save = controller.SaveProject({project, saved}, nullptr, nullptr, nullptr);
    RunToEnd(save);
    ASSERT_EQ(save.GetStatus(), Base::JobStatus::Completed) << save.GetMessage();

    // Five materials now: the project's four come back with the ratios as saved.
    profile.SetMaterialConfig(TestMaterials(5));
    JobRecord record;
    int afterLoadCalls = 0;
    // The after-load callback gets the opened snapshot, which must hold exactly one top-level
    // node, the saved model.
    Controller::OpenProjectSettings open{
        project, [&](const ImmutableSceneGraph& snapshot, SceneGraph::MutableSceneGraph&) {
            ++afterLoadCalls;
            EXPECT_EQ(snapshot.NodeById(snapshot.RootId())->Children().size(), 1u);
        }};
    Base::Job job = controller.OpenProject(open, record.OnFinished(), nullptr, nullptr);
    RunToEnd(job);
    ASSERT_EQ(job.GetStatus(), Base::JobStatus::Completed) << job.GetMessage();
    EXPECT_EQ(afterLoadCalls, 1);
    // Opening restores the project's four materials onto the active profile.
    EXPECT_EQ(profile.MaterialConfig().materials.size(), 4u);
    const ImmutableSceneGraph opened = document();
    const auto children = opened.NodeById(opened.RootId())->Children();
    ASSERT_EQ(children.size(), 1u);
    const Node& model = *opened.NodeById(children[0]);
    EXPECT_EQ(model.GetComponent<Component::MaterialRatiosComponent>()->value,
              Eigen::VectorXd(Eigen::Vector4d(0.1, 0.2, 0.3, 0.4)));
    EXPECT_TRUE(Component::IsInTrayBounds(model));
    // One subscriber after opening changed the profile: the controller is subscribed again, and
    // only once.
    EXPECT_EQ(profile.Publisher().SubscriberCount(), 1u);  // subscribed again

    // A real change of the list afterwards still reaches the ratios.
    profile.SetMaterialConfig(TestMaterials(3));
    // Three materials where the project had four is a real change, so the ratios reset to three
    // zeros.
    EXPECT_EQ(
        document().NodeById(children[0])->GetComponent<Component::MaterialRatiosComponent>()->value,
        Eigen::VectorXd(Eigen::Vector3d::Zero()));
}

TEST_F(ModelJobsTests, AProjectThatCannotBeReadFailsWithItsPathAndTheReason) {
    const std::uint32_t id = loadModel(WriteCubeObj(models(), "cube", 5.0f));
    const fs::path project = folders.path() / "broken.3mf";
    TestSupport::WriteFile(project, "not a zip package");
    Base::Job job = controller.OpenProject({project, nullptr}, nullptr, nullptr, nullptr);
    RunToEnd(job);
    EXPECT_EQ(job.GetStatus(), Base::JobStatus::Failed);
    const std::string prefix = "Loading of project " + project.string() + " failed. ";
    EXPECT_EQ(job.GetMessage().rfind(prefix, 0), 0u) << job.GetMessage();
    // The reason must come from the reader, not from the catch-all text for unexpected exceptions.
    EXPECT_EQ(job.GetMessage().find("Unexpected exception"), std::string::npos) << job.GetMessage();
    EXPECT_GT(job.GetMessage().size(), prefix.size());
    // The document still holds only the model loaded before.
    EXPECT_EQ(topLevel(), std::vector<std::uint32_t>{id});
}

TEST_F(ModelJobsTests, OpeningCanceledWhileReadingLeavesDocumentAndMaterials) {
    const std::uint32_t id = loadModel(WriteCubeObj(models(), "cube", 5.0f));
    const fs::path project = folders.path() / "project.3mf";
    controller.ActivePrinterProfile().SetMaterialConfig(TestMaterials(2));
    Base::Job save = controller.SaveProject(
        {project, std::make_shared<ImmutableSceneGraph>(document())}, nullptr, nullptr, nullptr);
    RunToEnd(save);
    ASSERT_EQ(save.GetStatus(), Base::JobStatus::Completed) << save.GetMessage();
    // Now three materials while the project holds two, so a completed open would change them.
    controller.ActivePrinterProfile().SetMaterialConfig(TestMaterials(3));

    SceneGraph::MasterSceneGraph* before = &controller.SceneGraph();
    // The sub-job callback needs its own job. self is set before the job runs, and the callback
    // fires only while it runs.
    Base::Job* self = nullptr;
    Base::Job job = controller.OpenProject(
        {project, nullptr}, nullptr, nullptr, [&](Base::SubJobHandle reader) {
            // Cancels as soon as the project reader sub-job starts.
            if (reader.GetType() == Base::JobType::OpenProjectFile) self->Cancel();
        });
    self = &job;
    RunToEnd(job);
    EXPECT_EQ(job.GetStatus(), Base::JobStatus::Canceled);
    // The same document object and content remain; the profile keeps its three materials and its
    // single subscriber.
    EXPECT_EQ(&controller.SceneGraph(), before);
    EXPECT_EQ(topLevel(), std::vector<std::uint32_t>{id});
    EXPECT_EQ(controller.ActivePrinterProfile().MaterialConfig().materials.size(), 3u);
    EXPECT_EQ(controller.ActivePrinterProfile().Publisher().SubscriberCount(), 1u);
}

// Saves the document as a project and opens it again in its place.
void saveAndReopen(Controller::Controller& controller, const fs::path& project) {
    // ASSERT failures return only from this helper; the calling test goes on.
    Base::Job save = controller.SaveProject(
        {project, std::make_shared<ImmutableSceneGraph>(controller.SceneGraph().Read())}, nullptr,
        nullptr, nullptr);
    RunToEnd(save);
    ASSERT_EQ(save.GetStatus(), Base::JobStatus::Completed) << save.GetMessage();
    Base::Job open = controller.OpenProject({project, nullptr}, nullptr, nullptr, nullptr);
    RunToEnd(open);
    ASSERT_EQ(open.GetStatus(), Base::JobStatus::Completed) << open.GetMessage();
}

// A tetrahedron as an ASCII STL solid of the given name.
std::string asciiStl(const std::string& solid) {
    // Four facets of a right tetrahedron with legs of 10, under the given solid name.
    return "solid " + solid +
           "\nfacet normal 0 0 -1\nouter loop\nvertex 0 0 0\nvertex 0 10 0\nvertex 10 0 0\n"
           "endloop\nendfacet\nfacet normal 0 -1 0\nouter loop\nvertex 0 0 0\nvertex 10 0 0\n"
           "vertex 0 0 10\nendloop\nendfacet\nfacet normal -1 0 0\nouter loop\nvertex 0 0 0\n"
           "vertex 0 0 10\nvertex 0 10 0\nendloop\nendfacet\nfacet normal 1 1 1\nouter loop\n"
           "vertex 10 0 0\nvertex 0 10 0\nvertex 0 0 10\nendloop\nendfacet\nendsolid " +
           solid + "\n";
}

// 80 zero header bytes, then a four-byte facet count in the machine's byte order. Each facet
// follows as a zero normal (12 bytes), three corners of three floats (36 bytes) and two zero
// bytes, for 84 + 4 × 50 = 284 bytes in all.
std::string binaryStl() {
    const float corners[4][3] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}};
    const int facets[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    std::string data(80, '\0');
    const std::uint32_t count = 4;
    data.append(reinterpret_cast<const char*>(&count), 4);
    for (const auto& facet : facets) {
        data.append(12, '\0');
        for (int corner : facet) data.append(reinterpret_cast<const char*>(corners[corner]), 12);
        data.append(2, '\0');
    }
    return data;
}

// Names in a single-byte code page, or holding characters XML refuses, become valid UTF-8 as they
// enter the document: the model keeps its (decoded) name through a saved project.
TEST_F(ModelJobsTests, NamesFromModelFilesEnterAsValidUtf8AndSurviveAProject) {
    const std::string cube =
        "v 0 0 0\nv 9 0 0\nv 0 9 0\nv 0 0 9\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";
    struct Case {
        const char* what;
        std::string file;  // written in models()
        std::string content;
        std::string name;  // of the model in the document and in the reopened project
    };
    // Single-byte names are converted character by character into UTF-8, and the U+FFFE character
    // is replaced while "a" and "b" around it stay. A binary STL without a solid name takes its
    // file stem, while an OBJ without an object takes the whole file name, extension included.
    const std::vector<Case> cases = {
        {"OBJ object in Latin-1", "object.obj", "o caf\xE9\n" + cube, "caf\xC3\xA9"},
        {"OBJ group in Latin-1", "group.obj",
         "g Gr\xFC\xDF"
         "e\n" +
             cube,
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"OBJ file name in Latin-1", "caf\xE9.obj", cube, "caf\xC3\xA9.obj"},
        {"OBJ object with U+FFFE", "nonchar.obj",
         "o a\xEF\xBF\xBE"
         "b\n" +
             cube,
         "a\xEF\xBF\xBD"
         "b"},
        // A surrogate pair written as two three-byte sequences is no UTF-8: read byte by byte.
        {"OBJ object in CESU-8", "cesu.obj", "o \xED\xA0\xBD\xED\xB8\x80\n" + cube,
         "\xC3\xAD\xC2\xA0\xC2\xBD\xC3\xAD\xC2\xB8\xE2\x82\xAC"},
        {"ASCII STL solid in Latin-1", "solid.stl",
         asciiStl("Stra\xDF"
                  "e"),
         "Stra\xC3\x9F"
         "e"},
        {"binary STL file name in Latin-1", "\xC9t\xE9.stl", binaryStl(), "\xC3\x89t\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::WriteFile(models() / c.file, c.content);
        // File names holding non-UTF-8 bytes are written and read as raw bytes.
        const std::uint32_t id = loadModel(models() / c.file);
        const ImmutableSceneGraph loaded = document();
        ASSERT_NE(loaded.NodeById(id), nullptr);
        EXPECT_EQ(Component::Name(*loaded.NodeById(id)), c.name);

        // Each case reopens a project of the whole document, so the models of earlier cases are in
        // it too; hence the search among all top-level names.
        saveAndReopen(controller, folders.path() / "names.3mf");
        const ImmutableSceneGraph opened = document();
        std::vector<std::string> names;
        for (const std::uint32_t child : opened.NodeById(opened.RootId())->Children()) {
            names.push_back(Component::Name(*opened.NodeById(child)));
        }
        EXPECT_NE(std::find(names.begin(), names.end(), c.name), names.end())
            << ::testing::PrintToString(names);
    }
}

// A texture reached through several names (links, "./", another way to its folder) is one file:
// it is decoded once and its image shared.
TEST_F(ModelJobsTests, ATextureReachedThroughSeveralNamesIsDecodedOnce) {
    WritePng(models() / "maps" / "shared.png", 3, 90);
    // A link to the file and a link to the folder, both relative to models().
    fs::create_symlink("maps/shared.png", models() / "link.png");
    fs::create_directory_symlink("maps", models() / "also");
    // Four textures split the 12 faces into four groups of three. Each group becomes one mesh, and
    // each names the one file by a different path.
    const std::uint32_t id = loadModel(WriteCubeObj(
        models(), "cube", 5.0f,
        {"maps/shared.png", "link.png", "./maps/../maps/./shared.png", "also/shared.png"}));
    const ImmutableSceneGraph snapshot = document();
    const Node& model = *snapshot.NodeById(id);
    ASSERT_EQ(model.Children().size(), 4u);
    std::vector<const Component::TextureComponent::Image*> images;
    for (const std::uint32_t child : model.Children()) {
        const auto* texture = snapshot.NodeById(child)->GetComponent<Component::TextureComponent>();
        ASSERT_NE(texture, nullptr);
        ASSERT_NE(texture->source, nullptr);
        images.push_back(texture->source.get());
    }
    // The first image stands for all: the four paths are treated as one file.
    for (std::size_t part = 1; part < images.size(); ++part) {
        EXPECT_EQ(images[part], images[0]) << "part " << part;
    }
}

// The volume and box of every mesh below a node, in the document's world frame.
struct WorldSolid {
    // Sum of signed tetrahedron volumes over all triangles met so far.
    double volume = 0.0;
    // Grown by every transformed corner, so it bounds all meshes met.
    Base::BoundingBox<float, 3> box;
};

void addWorldSolid(const ImmutableSceneGraph& snapshot, std::uint32_t id, WorldSolid& solid) {
    const Node& node = *snapshot.NodeById(id);
    if (const auto* component = node.GetComponent<Component::MeshComponent>()) {
        const Eigen::Affine3f world = Component::WorldTransform(&node, snapshot);
        const Geometry::Mesh& mesh = *component->mesh;
        // triangles holds three vertex indices per triangle; t + 2 < size skips a trailing
        // incomplete triple.
        for (std::size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
            Eigen::Vector3d corner[3];
            for (int k = 0; k < 3; ++k) {
                const Eigen::Vector3f p = world * mesh.positions[mesh.triangles[t + k]];
                solid.box.Extend(p);
                corner[k] = p.cast<double>();
            }
            // Signed volume of the tetrahedron from the origin to the triangle. Summed over a
            // closed mesh with outward faces, this gives the enclosed volume wherever the origin
            // lies; the 10 mm cube gives 1000.
            solid.volume += corner[0].dot(corner[1].cross(corner[2])) / 6.0;
        }
    }
    // Recurses so that meshes under assemblies and wrappers count, each with its own world
    // transform.
    for (const std::uint32_t child : node.Children()) addWorldSolid(snapshot, child, solid);
}

// Sums over several top-level ids, since a project opened from a file may give more than one root
// child.
WorldSolid worldSolidOf(const ImmutableSceneGraph& snapshot,
                        const std::vector<std::uint32_t>& ids) {
    WorldSolid solid;
    for (const std::uint32_t id : ids) addWorldSolid(snapshot, id, solid);
    return solid;
}

// A 3MF file placed as a model keeps the shape the file gives, as the same file opened as a
// project does: transforms of single-child wrappers count, and a shear stays a shear.
TEST_F(ModelJobsTests, ThreeMfTransformsShapeTheModelAsTheFileGivesThem) {
    namespace hostile = ThreeMFTest::hostile;
    // A 10 mm cube: 1000 cubic millimetres.
    std::string cube = R"(<object id="1" type="model"><mesh><vertices>)";
    // Corner bits pick the coordinates: bit 0 sets x, bit 1 y and bit 2 z, each to 0 or 10.
    for (int corner = 0; corner < 8; ++corner) {
        cube += "<vertex x=\"" + std::to_string(corner & 1 ? 10 : 0) + "\" y=\"" +
                std::to_string(corner & 2 ? 10 : 0) + "\" z=\"" +
                std::to_string(corner & 4 ? 10 : 0) + "\"/>";
    }
    cube += "</vertices><triangles>";
    // Each face is a quad of corner indices split into two triangles. All are wound outward, so
    // the signed volume comes out positive.
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        for (const auto& t : {std::array<int, 3>{q[0], q[1], q[2]}, {q[0], q[2], q[3]}}) {
            cube += "<triangle v1=\"" + std::to_string(t[0]) + "\" v2=\"" + std::to_string(t[1]) +
                    "\" v3=\"" + std::to_string(t[2]) + "\"/>";
        }
    }
    cube += "</triangles></mesh></object>";
    // A 3MF transform lists a 3 × 4 matrix row by row for row vectors: the first nine numbers are
    // the linear part, the last three the translation.
    const std::string doubled = "2 0 0 0 2 0 0 0 2 0 0 0";
    // x gains y: a volume-preserving shear.
    const std::string sheared = "1 0 0 1 1 0 0 0 1 0 0 0";
    struct Case {
        const char* what;
        std::string resources;
        std::string build;
        double volume;
        Eigen::Vector3f extent;
    };
    // Traced with x' = x·m00 + y·m10 + z·m20: the shear gives x' = x + y, so the cube spans 20 in
    // x while keeping 1000. Two cubes 30 apart in x, doubled, span 80 and hold 16000. The rotation
    // maps (x, y) to (−y, x), turning the sheared 20 × 10 footprint into 10 × 20. A copy 30 up in
    // z makes the sheared pair 40 tall, with 2000.
    const Case cases[] = {
        {"item scaling an object of one component",
         cube + R"(<object id="2" type="model"><components><component objectid="1"/>)"
                R"(</components></object>)",
         R"(<item objectid="2" transform=")" + doubled + R"("/>)",
         8000.0,
         {20, 20, 20}},
        {"item scaling an object of two components",
         cube + R"(<object id="2" type="model"><components><component objectid="1"/>)"
                R"(<component objectid="1" transform="1 0 0 0 1 0 0 0 1 30 0 0"/>)"
                R"(</components></object>)",
         R"(<item objectid="2" transform=")" + doubled + R"("/>)",
         16000.0,
         {80, 20, 20}},
        {"sheared item",
         cube,
         R"(<item objectid="1" transform=")" + sheared + R"("/>)",
         1000.0,
         {20, 10, 10}},
        {"sheared component under a rotated item",
         cube + R"(<object id="2" type="model"><components><component objectid="1" transform=")" +
             sheared + R"("/></components></object>)",
         R"(<item objectid="2" transform="0 1 0 -1 0 0 0 0 1 0 0 0"/>)",
         1000.0,
         {10, 20, 10}},
        {"sheared item of two components",
         cube + R"(<object id="2" type="model"><components><component objectid="1"/>)"
                R"(<component objectid="1" transform="1 0 0 0 1 0 0 0 1 0 0 30"/>)"
                R"(</components></object>)",
         R"(<item objectid="2" transform=")" + sheared + R"("/>)",
         2000.0,
         {20, 10, 40}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes its own file.
        const fs::path file = models() / ("layout" + std::to_string(index++) + ".3mf");
        fs::create_directories(models());
        hostile::writeModel(file, hostile::model(c.resources, c.build));
        // road names the path that produced a failing shape: loaded as a model or opened as a
        // project.
        const auto expectShape = [&](const WorldSolid& solid, const char* road) {
            EXPECT_NEAR(solid.volume, c.volume, 1e-3 * c.volume) << road;
            const Eigen::Vector3f extent = solid.box.max - solid.box.min;
            EXPECT_TRUE(extent.isApprox(c.extent, 1e-4f)) << road << ": " << extent.transpose();
        };
        const std::uint32_t id = loadModel(file);
        // Measured in world coordinates, so placement may move the model but must not change its
        // volume or extent.
        expectShape(worldSolidOf(document(), {id}), "as a model");

        // The same file opened as a project replaces the document, and its top-level nodes must
        // hold the same shape.
        Base::Job open = controller.OpenProject({file, nullptr}, nullptr, nullptr, nullptr);
        RunToEnd(open);
        ASSERT_EQ(open.GetStatus(), Base::JobStatus::Completed) << open.GetMessage();
        const ImmutableSceneGraph opened = document();
        expectShape(worldSolidOf(opened, opened.NodeById(opened.RootId())->Children()),
                    "as a project");
    }
}

}  // namespace
