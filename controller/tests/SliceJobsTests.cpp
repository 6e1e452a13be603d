/*
 * Drives the controller through whole slicing jobs and through the checks run before slicing, on
 * cubes loaded from OBJ files and on projects written as 3MF packages. Each test builds a scene,
 * edits it with change(), then compares CheckSliceSettings messages, Slice job status and message,
 * the sub-jobs reported to a JobRecord, and the scene graph version and voxel state afterwards.
 * request() snapshots the scene graph when called, so edits made after a request is built do not
 * reach it. The tests check which refusals appear, their order and their wording, and when a
 * refusal must come before any model is sliced.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "base/StringUtils.h"
#include "components/NodeQueries.h"
#include "components/TransformHandler.h"
#include "components/ValueComponent.h"
#include "components/VisibilityComponent.h"
#include "components/VoxelGridStatus.h"
#include "controller/Controller.h"
#include "controller/tests/ControllerTestSupport.h"
#include "scenegraph/MasterSceneGraph.h"
#include "threemf/ThreeMFModel.h"
#include "threemf/tests/ThreeMFTestFiles.h"

namespace {

using namespace ControllerTest;
using SceneGraph::ImmutableSceneGraph;

class SliceJobsTests : public ::testing::Test {
protected:
    // Each test gets a freshly initialised controller, and TearDown shuts it down even when
    // assertions fail, so no state carries over between tests.
    void SetUp() override { controller.Initialize(); }
    void TearDown() override { controller.Shutdown(); }

    // Writes a cube OBJ of the given edge into the program folder, loads it in millimetres and
    // runs the load job to completion. The status is checked with EXPECT rather than ASSERT, so a
    // failed load still returns output.nodeId to the caller.
    std::uint32_t loadCube(const std::string& name, float edge) {
        Controller::LoadModelOutput output;
        Base::Job job = controller.LoadModel(
            {WriteCubeObj(folders.path() / "models", name, edge), Base::LengthUnitType::MM}, output,
            nullptr, nullptr, nullptr);
        RunToEnd(job);
        EXPECT_EQ(job.GetStatus(), Base::JobStatus::Completed) << job.GetMessage();
        return output.nodeId;
    }
    // Voxel sizes and material configuration come from the active profile at call time, so a
    // profile change takes effect only in requests built after it.
    Controller::SliceSettings request() {
        const Printer::Profile& profile = controller.ActivePrinterProfile();
        Controller::SliceSettings settings;
        settings.slicing.voxelizer.voxelSize = profile.VoxelSize();
        settings.slicing.halftoning.voxelSize = profile.VoxelSize();
        settings.slicing.halftoning.materialConfig = profile.MaterialConfig();
        // The settings hold an immutable copy of the scene as it is now; later commits to the
        // master graph do not change what this request slices.
        settings.scene = std::make_shared<ImmutableSceneGraph>(controller.SceneGraph().Read());
        return settings;
    }
    template <typename Edit>
    void change(Edit edit) {
        // Edits go through one mutable graph and a single Commit, so all changes made inside one
        // edit callback arrive as one new scene version.
        SceneGraph::MasterSceneGraph& master = controller.SceneGraph();
        auto mutableGraph = master.Edit();
        edit(mutableGraph);
        master.Commit(mutableGraph);
    }

    ProgramFolders folders;
    Controller::Controller controller;
};

TEST_F(SliceJobsTests, EveryObjectIsWrappedOverItsShareAndCommittedOnce) {
    const std::vector<std::uint32_t> ids = {loadCube("a", 2.0f), loadCube("b", 2.0f),
                                            loadCube("c", 2.0f)};
    JobRecord record;
    Base::Job slice =
        controller.Slice(request(), record.OnFinished(), record.OnProgress(), record.OnSubJob());
    RunToEnd(slice);
    ASSERT_EQ(slice.GetStatus(), Base::JobStatus::Completed) << slice.GetMessage();
    // Each of the three cubes must get exactly one wrapping-and-support sub-job, and the tray
    // slice must be the first sub-job reported.
    EXPECT_EQ(std::count(record.subJobTypes.begin(), record.subJobTypes.end(),
                         Base::JobType::WrappingAndSupport),
              3);
    EXPECT_EQ(record.subJobTypes.front(), Base::JobType::SliceTray);
    // The three wrapping sub-jobs are expected to split the progress range from 0.8 to 1.0 into
    // equal thirds, so reported progress must touch 0.8, about 0.8667 and about 0.9333, within
    // 1e-5.
    for (float boundary : {0.8f, 0.8f + 0.2f / 3.0f, 0.8f + 0.4f / 3.0f}) {
        SCOPED_TRACE(boundary);
        EXPECT_TRUE(std::any_of(record.progress.begin(), record.progress.end(),
                                [&](float value) { return std::abs(value - boundary) < 1e-5f; }));
    }
    const ImmutableSceneGraph sliced = controller.SceneGraph().Read();
    for (std::uint32_t id : ids) EXPECT_TRUE(Component::IsVoxelized(*sliced.NodeById(id)));

    // Nothing left to slice: no wrapping, no commit.
    JobRecord again;
    // Every object is already voxelized, so the second slice must report only the tray sub-job and
    // must not commit, which leaves the scene version unchanged.
    Base::Job second = controller.Slice(request(), nullptr, nullptr, again.OnSubJob());
    RunToEnd(second);
    EXPECT_EQ(second.GetStatus(), Base::JobStatus::Completed) << second.GetMessage();
    EXPECT_EQ(again.subJobTypes, std::vector<Base::JobType>{Base::JobType::SliceTray});
    EXPECT_EQ(controller.SceneGraph().Read().Version(), sliced.Version());
}

// A project may leave an object unnamed: the refusals name it as the scene explorer shows it,
// never as an empty line.
TEST_F(SliceJobsTests, RefusalsNameAnUnnamedObjectOfAProjectAsTheSceneExplorerShowsIt) {
    const std::filesystem::path project = folders.path() / "unnamed.3mf";
    // Both items use the same placement, translated by 20 mm in x and y, and neither object has
    // material ratios, so both end up in the refusal.
    const std::string place = " transform=\"1 0 0 0 1 0 0 0 1 20 20 0\"";
    ThreeMFTest::WriteModelPackage(
        project, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" xmlns=\"" +
                     std::string(ThreeMF::CoreNamespace) +
                     "\"><resources><object id=\"1\" type=\"model\">" +
                     ThreeMFTest::CubeMeshXml(2) + "</object><object id=\"2\" name=\"cube\" " +
                     "type=\"model\">" + ThreeMFTest::CubeMeshXml(2) +
                     "</object></resources><build><item objectid=\"1\"" + place +
                     "/><item objectid=\"2\"" + place + "/></build></model>");
    Base::Job open = controller.OpenProject({project, nullptr}, nullptr, nullptr, nullptr);
    RunToEnd(open);
    ASSERT_EQ(open.GetStatus(), Base::JobStatus::Completed) << open.GetMessage();
    const ImmutableSceneGraph opened = controller.SceneGraph().Read();
    const std::vector<std::uint32_t> objects = opened.NodeById(opened.RootId())->Children();
    ASSERT_EQ(objects.size(), 2u);
    // The stored name stays empty and only the shown name is filled in, which shows that the
    // refusal text is built from ShownName and not from Name.
    EXPECT_EQ(Component::Name(*opened.NodeById(objects[0])), "");
    EXPECT_EQ(Component::ShownName(*opened.NodeById(objects[0])), "Unnamed model");

    // The check lists one model per line in scene order, while the slicing job's message quotes
    // each name and counts its ratios against the profile's materials.
    const std::string refusal =
        "Slices cannot be generated because the following models do not have assigned material "
        "ratios:\nUnnamed model\ncube";
    EXPECT_EQ(controller.CheckSliceSettings(request()).messages, std::vector<std::string>{refusal});
    Base::Job slice = controller.Slice(request(), nullptr, nullptr, nullptr);
    RunToEnd(slice);
    EXPECT_EQ(slice.GetStatus(), Base::JobStatus::Failed);
    EXPECT_EQ(slice.GetMessage(),
              "Slicing of tray failed. Objects without material ratios: \"Unnamed model\" has 0 "
              "material ratios for 6 materials; \"cube\" has 0 material ratios for 6 materials.");
}

// A small project placing one 1 mm cube thousands of times opens, and slicing it is refused
// before any model is sliced when the placements' grids cannot fit in the memory at hand: the
// check says so first, and the slicing job too.
TEST_F(SliceJobsTests, PlacementsBeyondTheMemoryAreRefusedBeforeSlicing) {
    constexpr int Placements = 6000;
    std::string items;
    for (int i = 0; i < Placements; ++i) {
        // Placements form a grid of 120 columns at a 1.5 mm pitch starting at 2 mm. For example, i
        // = 121 gives (3.5, 3.5), and i = 5999 gives column 119 and row 49, which is (180.5,
        // 75.5).
        items += Base::Format("<item objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 %g %g 0\"/>",
                              2.0 + 1.5 * (i % 120), 2.0 + 1.5 * (i / 120));
    }
    const std::filesystem::path project = folders.path() / "placements.3mf";
    ThreeMFTest::WriteModelPackage(
        project, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" xmlns=\"" +
                     std::string(ThreeMF::CoreNamespace) +
                     "\"><resources><object id=\"1\" name=\"cube\" type=\"model\">" +
                     ThreeMFTest::CubeMeshXml(1) + "</object></resources><build>" + items +
                     "</build></model>");
    Base::Job open = controller.OpenProject({project, nullptr}, nullptr, nullptr, nullptr);
    RunToEnd(open);
    ASSERT_EQ(open.GetStatus(), Base::JobStatus::Completed) << open.GetMessage();
    const std::size_t materials =
        controller.ActivePrinterProfile().MaterialConfig().materials.size();
    const ImmutableSceneGraph opened = controller.SceneGraph().Read();
    ASSERT_EQ(opened.NodeById(opened.RootId())->Children().size(), std::size_t(Placements));
    // Every placement gets a ratio vector of the profile's material count that is all first
    // material, so the ratio check passes and only the memory estimate can refuse the tray.
    change([&](SceneGraph::MutableSceneGraph& edit) {
        for (std::uint32_t id : opened.NodeById(opened.RootId())->Children()) {
            auto& ratios = edit.EditNode(id).EditComponent<Component::MaterialRatiosComponent>();
            ratios.value = Eigen::VectorXd::Zero(Eigen::Index(materials));
            ratios.value[0] = 1.0;
        }
    });

    Controller::SliceSettings settings = request();
    // A budget of 1 GiB is set on this request, which is not enough for 6000 grids.
    settings.slicing.memoryBudget = std::int64_t(1) << 30;
    const Controller::QueryResult check = controller.CheckSliceSettings(settings);
    EXPECT_FALSE(check.success);
    ASSERT_EQ(check.messages.size(), 1u);
    const std::string refusal = check.messages[0];
    // rfind with position 0 tests only whether the message begins with this text, because the
    // memory figure that follows depends on the estimate.
    EXPECT_EQ(refusal.rfind("The tray cannot be sliced in the memory of this computer: its 6000 "
                            "models need about ",
                            0),
              0u)
        << refusal;
    JobRecord record;
    Base::Job slice = controller.Slice(settings, nullptr, nullptr, record.OnSubJob());
    RunToEnd(slice);
    EXPECT_EQ(slice.GetStatus(), Base::JobStatus::Failed);
    // The job's message is the check's refusal with the tray prefix added. Its only sub-job is the
    // tray slice, which shows that no per-object wrapping ran.
    EXPECT_EQ(slice.GetMessage(), "Slicing of tray failed. " + refusal);
    EXPECT_EQ(record.subJobTypes, std::vector<Base::JobType>{Base::JobType::SliceTray});
}

// Profiles keep the voxel sizes the profile editor once offered (25.4 mm down to 0.00254 mm):
// a small model slices at both ends, within the memory the request allows.
TEST_F(SliceJobsTests, VoxelSizesOfOlderProfilesSlice) {
    const std::uint32_t cube = loadCube("cube", 2.0f);
    // The two voxel sizes are 25.4 mm and 0.00254 mm, the two ends of the range named above.
    for (const float voxelSize : {25.4f, 25.4f / 10000.0f}) {
        SCOPED_TRACE(voxelSize);
        // This changes the active profile in place and stays in force for later iterations, so it
        // must run before request() reads the profile.
        controller.ActivePrinterProfile().SetVoxelSize(Eigen::Vector3f::Constant(voxelSize));
        Controller::SliceSettings settings = request();
        settings.slicing.memoryBudget = std::int64_t(1) << 30;
        EXPECT_TRUE(controller.CheckSliceSettings(settings).success);
        Base::Job slice = controller.Slice(settings, nullptr, nullptr, nullptr);
        RunToEnd(slice);
        EXPECT_EQ(slice.GetStatus(), Base::JobStatus::Completed) << slice.GetMessage();
        const ImmutableSceneGraph sliced = controller.SceneGraph().Read();
        EXPECT_TRUE(Component::IsVoxelized(*sliced.NodeById(cube)));
    }
}

// Models coloured by their textures cannot be sliced: the job says which and what to do before
// it slices anything, so the other objects are not sliced for nothing.
TEST_F(SliceJobsTests, TextureModelsAreRefusedBeforeAnythingIsSliced) {
    loadCube("plain", 2.0f);
    const std::uint32_t textured = loadCube("textured", 2.0f);
    const std::uint32_t hidden = loadCube("hidden", 2.0f);
    change([&](SceneGraph::MutableSceneGraph& edit) {
        // Both models are set to take their colours from textures, but the hidden one is also made
        // invisible, so the refusal must name only the visible textured model.
        for (std::uint32_t id : {textured, hidden})
            Component::SetMaterialSource(edit.EditNode(id), 1);
        edit.EditNode(hidden).EditComponent<Component::VisibilityComponent>().visible = false;
    });
    const ImmutableSceneGraph before = controller.SceneGraph().Read();
    const std::string refusal =
        "Slices cannot be generated because the following models take their colours from their "
        "textures, which cannot be sliced:\n" +
        Component::Name(*before.NodeById(textured)) +
        "\nSelect \"Manual\" under \"Material composition\" in a model's properties to print "
        "it in a mixture of materials, or hide it or remove it from the tray.";
    JobRecord record;
    Base::Job slice = controller.Slice(request(), nullptr, nullptr, record.OnSubJob());
    RunToEnd(slice);
    EXPECT_EQ(slice.GetStatus(), Base::JobStatus::Failed);
    // Unlike the other refusals, the texture refusal comes with no "Slicing of tray failed."
    // prefix, and no sub-job may start.
    EXPECT_EQ(slice.GetMessage(), refusal);
    EXPECT_TRUE(record.subJobTypes.empty());
    const ImmutableSceneGraph after = controller.SceneGraph().Read();
    // An unchanged version and no voxelized child show that the refusal came before any model was
    // sliced or committed.
    EXPECT_EQ(after.Version(), before.Version());
    for (std::uint32_t id : after.NodeById(after.RootId())->Children()) {
        EXPECT_FALSE(Component::IsVoxelized(*after.NodeById(id)));
    }
    EXPECT_EQ(controller.CheckSliceSettings(request()).messages, std::vector<std::string>{refusal});

    // Hidden from the tray, the model is left alone and the rest slices.
    change([&](SceneGraph::MutableSceneGraph& edit) {
        edit.EditNode(textured).EditComponent<Component::VisibilityComponent>().visible = false;
    });
    // Once the textured model is hidden too, no visible model takes its colours from textures, so
    // the check passes and the plain cube slices.
    EXPECT_TRUE(controller.CheckSliceSettings(request()).success);
    Base::Job again = controller.Slice(request(), nullptr, nullptr, nullptr);
    RunToEnd(again);
    EXPECT_EQ(again.GetStatus(), Base::JobStatus::Completed) << again.GetMessage();
}

TEST_F(SliceJobsTests, ChecksBeforeSlicingNameWhatIsMissing) {
    const std::uint32_t cube = loadCube("Cube", 2.0f);
    const std::uint32_t sphere = loadCube("Sphere", 2.0f);
    const std::uint32_t textured = loadCube("Textured", 2.0f);
    const std::uint32_t mixed = loadCube("Mixed", 2.0f);
    const std::uint32_t hidden = loadCube("Hidden", 2.0f);
    const std::uint32_t outside = loadCube("Outside", 2.0f);
    change([&](SceneGraph::MutableSceneGraph& edit) {
        // Every model except "Mixed" loses its material ratios. The ratio refusal must still name
        // only Cube and Sphere: the textured model is reported by the texture check instead, and
        // the hidden model and the one outside the tray are skipped.
        for (std::uint32_t id : {cube, sphere, textured, hidden, outside}) {
            auto& ratios = edit.EditNode(id).EditComponent<Component::MaterialRatiosComponent>();
            ratios.value.setZero();
        }
        Component::SetMaterialSource(edit.EditNode(textured), 1);
        edit.EditNode(hidden).EditComponent<Component::VisibilityComponent>().visible = false;
        Component::AddModelComponents(edit.EditNode(outside)).bbox->isInTrayBounds = false;
    });
    const std::string names =
        "\n" + Component::Name(*controller.SceneGraph().Read().NodeById(cube)) + "\n" +
        Component::Name(*controller.SceneGraph().Read().NodeById(sphere));
    (void)mixed;

    const std::string supportText =
        "Slices cannot be generated because support material is required but not available under "
        "the current materials configuration.";
    const std::string clearText =
        "Slices cannot be generated because the \"Stratasys: VeroClear\" material is required for "
        "transparent wrapping but is not available under the current materials configuration.";
    const std::string ratiosText =
        "Slices cannot be generated because the following models do not have assigned material "
        "ratios:" +
        names;
    const std::string textureText =
        "Slices cannot be generated because the following models take their colours from their "
        "textures, which cannot be sliced:\n" +
        Component::Name(*controller.SceneGraph().Read().NodeById(textured)) +
        "\nSelect \"Manual\" under \"Material composition\" in a model's properties to print "
        "it in a mixture of materials, or hide it or remove it from the tray.";

    // withBoth adds a support material and a clear material written in lower case, so the checks
    // must match material names regardless of case.
    Materials::MaterialConfig plain = TestMaterials(2);
    Materials::MaterialConfig withBoth = TestMaterials(1);
    withBoth.materials.push_back(MakeMaterial("Test", "Support", true));
    withBoth.materials.push_back(MakeMaterial("stratasys", "veroclear"));
    struct Case {
        const char* name;
        Materials::MaterialConfig materials;
        std::uint32_t supportBelow;
        float supportMM;
        float clearMM;
        bool withScene;
        std::vector<std::string> messages;
    };
    // Only a supportBelow of exactly 1 or a positive support thickness demands support material,
    // and only a positive clear thickness demands the clear material. The last case shows the
    // order in which messages appear: support, clear, ratios, textures.
    const Case cases[] = {
        {"nothing needed", plain, 0, 0.0f, 0.0f, false, {}},
        {"support below without support", plain, 1, 0.0f, 0.0f, false, {supportText}},
        {"support shell without support", plain, 0, 0.5f, 0.0f, false, {supportText}},
        {"switch other than 1", plain, 2, 0.0f, 0.0f, false, {}},
        {"negative thicknesses", plain, 0, -1.0f, -1.0f, false, {}},
        {"clear without clear material", plain, 0, 0.0f, 0.3f, false, {clearText}},
        {"both present, lower case", withBoth, 1, 0.5f, 0.3f, false, {}},
        {"all four", plain, 1, 0.0f, 0.3f, true, {supportText, clearText, ratiosText, textureText}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Controller::SliceSettings settings = request();
        // Without a scene, only the material-configuration checks can produce messages, which
        // isolates them from the loaded models.
        if (!c.withScene) settings.scene.reset();
        settings.slicing.halftoning.materialConfig = c.materials;
        settings.support.supportBelow = c.supportBelow;
        settings.wrapping.supportWrapMM = c.supportMM;
        settings.wrapping.transparentWrapMM = c.clearMM;
        const Controller::QueryResult result = controller.CheckSliceSettings(settings);
        EXPECT_EQ(result.success, c.messages.empty());
        EXPECT_EQ(result.messages, c.messages);
    }
}

// Names come from model files and projects, megabytes long and by the thousand: the checks
// before slicing and the slicing job's refusal name a few of them, each cut short, and count
// the rest.
TEST_F(SliceJobsTests, ChecksNameAFewLongNamesCutShortAndCountTheRest) {
    constexpr int Models = 12;
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < Models; ++i) ids.push_back(loadCube("m" + std::to_string(i), 2.0f));
    std::string lines;
    change([&](SceneGraph::MutableSceneGraph& edit) {
        for (int i = 0; i < Models; ++i) {
            // Each name is 1 MiB of a single letter, so an uncut name would break the
            // 2000-character bound at once.
            const std::string name(1u << 20, char('a' + i));
            // Only the first kExcerptListItems names are expected, each cut by Base::Excerpt. The
            // fixed "and 2 more" below matches only if that constant is 10, since there are 12
            // models.
            if (i < int(Base::kExcerptListItems)) lines += "\n" + Base::Excerpt(name);
            Component::SetName(edit.EditNode(ids[std::size_t(i)]), name);
            edit.EditNode(ids[std::size_t(i)])
                .EditComponent<Component::MaterialRatiosComponent>()
                .value.setZero();
        }
    });
    lines += "\nand 2 more";
    // Each message must stay under 2000 characters. On failure only its first 300 characters are
    // printed, so the test log stays small.
    const auto bounded = [](const std::vector<std::string>& messages) {
        for (const std::string& message : messages)
            EXPECT_LT(message.size(), 2000u) << message.substr(0, 300);
    };

    const Controller::QueryResult ratios = controller.CheckSliceSettings(request());
    EXPECT_EQ(ratios.messages,
              std::vector<std::string>{"Slices cannot be generated because the following models "
                                       "do not have assigned material ratios:" +
                                       lines});
    bounded(ratios.messages);

    change([&](SceneGraph::MutableSceneGraph& edit) {
        // With every model now taking its colours from textures, the same names move from the
        // ratio refusal to the texture refusal and are cut and counted in the same way.
        for (std::uint32_t id : ids) Component::SetMaterialSource(edit.EditNode(id), 1);
    });
    const std::string refusal =
        "Slices cannot be generated because the following models take their colours from their "
        "textures, which cannot be sliced:" +
        lines +
        "\nSelect \"Manual\" under \"Material composition\" in a model's properties to print "
        "it in a mixture of materials, or hide it or remove it from the tray.";
    const Controller::QueryResult textures = controller.CheckSliceSettings(request());
    EXPECT_EQ(textures.messages, std::vector<std::string>{refusal});
    bounded(textures.messages);
    Base::Job slice = controller.Slice(request(), nullptr, nullptr, nullptr);
    RunToEnd(slice);
    EXPECT_EQ(slice.GetStatus(), Base::JobStatus::Failed);
    EXPECT_EQ(slice.GetMessage(), refusal);
}

}  // namespace
