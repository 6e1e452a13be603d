/*
 * Drives the controller's preview render job end to end. Each test builds a temporary preview rig
 * in the controller's master scene graph, takes a snapshot of the graph into
 * PreviewRenderSettings, and runs the job returned by PreviewRender to its end. makeRig reads the
 * graph and edits it in one step and then commits, so only snapshots read after the commit hold
 * the rig. The tests check that the output images are sized before the job runs, that a loaded
 * model renders, that a missing scene or rig fails with a named reason, and that the completion
 * message counts the models left out for lacking material ratios.
 */
#include <gtest/gtest.h>

#include <functional>

#include "components/BoundingBoxes.h"
#include "components/NodeQueries.h"
#include "components/ValueComponent.h"
#include "controller/Controller.h"
#include "controller/tests/ControllerTestSupport.h"
#include "controller/tests/Sl1Road.h"
#include "core/LookAt.h"
#include "rendering/PreviewRigComponents.h"
#include "rendering/PreviewRigHandler.h"
#include "scenegraph/MasterSceneGraph.h"
#include "voxelization/tests/GcvfStackWriter.h"

namespace {

using namespace ControllerTest;
using SceneGraph::ImmutableSceneGraph;
using SceneGraph::MutableSceneGraph;

// Each test gets an initialized controller whose active printer profile holds the TableResins
// materials, and the controller is shut down after the test.
class PreviewJobTests : public ::testing::Test {
protected:
    void SetUp() override {
        controller.Initialize();
        Materials::MaterialConfig config;
        config.materials = TableResins();
        // This runs in SetUp, so every test, including the ratio vector set in the spot test,
        // works against the same resin table on the active profile.
        controller.ActivePrinterProfile().SetMaterialConfig(config);
    }
    void TearDown() override { controller.Shutdown(); }

    // A temporary rig as the preview tracker makes it: a camera of the given size looking at
    // `target`, a constant environment and references to the visible in-tray models.
    std::uint32_t makeRig(uint64_t width, uint64_t height, uint64_t spp, const Eigen::Vector3f& target,
                          std::optional<Rendering::CropWindow> crop = {}, float distance = 100.0f) {
        SceneGraph::MasterSceneGraph& master = controller.SceneGraph();
        // The edit and the snapshot come from the same master. The handler reads the committed
        // graph through the snapshot and writes into the edit, so the rig is filled from the scene
        // as it stood before this call.
        MutableSceneGraph edit = master.Edit();
        const ImmutableSceneGraph snapshot = master.Read();
        SceneGraph::Node& rigNode = Rendering::PreviewRigHandler::CreatePreviewRig(edit, "TemporaryPreviewRig");
        // The id is taken from the new node before the handler works on it. This id is the only
        // thing PreviewRenderSettings is later given to find the rig in a snapshot.
        const std::uint32_t rigId = rigNode.Id();
        {
            // The handler's scope closes before Commit, so the edit is committed only after the
            // handler has finished with it.
            Rendering::PreviewRigHandler handler(rigNode, snapshot, edit);
            auto camera = handler.AddPerspectiveCamera(true);
            camera.second.settings.common.width = width;
            camera.second.settings.common.height = height;
            camera.second.settings.common.sampleCount = spp;
            camera.second.settings.common.crop = crop;
            // The eye sits `distance` away from target along the normalized (0.6, -0.9, 0.4)
            // direction, looking at target with Z up. With target at the origin and distance 100,
            // that is about (52, -78, 35).
            camera.second.settings.toWorld = Core::LookAt(target + Eigen::Vector3f(0.6f, -0.9f, 0.4f).normalized() * distance, target, Eigen::Vector3f::UnitZ());
            handler.AddConstantEmitter(true);
            // Old design-object references are cleared before the rig is refilled, so it
            // references only the models in the scene at this call.
            handler.DeleteDesignObjects();
            handler.PopulateWithDesignObjects(true, true);
            // The roughness is passed as 0.2 squared, which is 0.04.
            handler.SetSurfaceRoughnessOfDesignObjects(0.2f * 0.2f);
        }
        master.Commit(edit);
        return rigId;
    }

    ProgramFolders folders;
    Controller::Controller controller;
};

}  // namespace

// The image sizes are checked right after PreviewRender returns, before the job is run. A crop
// stored in the rig sets the size. An unknown rig still gets both images, at 0 by 0, and its job
// then fails naming the id.
TEST_F(PreviewJobTests, FactorySizesTheImagesBeforeTheJob) {
    const std::uint32_t rigId = makeRig(512, 512, 4, Eigen::Vector3f::Zero(), Rendering::CropWindow{{10, 20}, {200, 100}});
    struct Case {
        const char* name;
        std::uint32_t rigId;
        std::optional<Rendering::CropWindow> crop;
        size_t width, height;
    } cases[] = {{"crop", rigId, {}, 200, 100}, {"no rig", 999999, {}, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Controller::PreviewRenderSettings settings;
        settings.scene = std::make_shared<ImmutableSceneGraph>(controller.SceneGraph().Read());
        settings.previewRigNodeId = c.rigId;
        Controller::PreviewRenderOutput output;
        Base::Job job = controller.PreviewRender(settings, output, nullptr, nullptr, nullptr);
        ASSERT_TRUE(output.image && output.denoisedImage);
        EXPECT_EQ(output.image->Width(), c.width);
        EXPECT_EQ(output.image->Height(), c.height);
        EXPECT_EQ(output.denoisedImage->Width(), c.width);
        // Only the no-rig case is run to its end here, to read its failure message. The crop
        // case's job is not waited on.
        if (c.rigId == 999999) {
            RunToEnd(job);
            EXPECT_EQ(job.GetMessage(), "Preview rig node [999999] not found.");
        }
    }
    Controller::PreviewRenderOutput output;
    // A bitmap placed in the output before the call is used to check that a failed job does not
    // swap it for a new one.
    output.image = std::make_shared<Core::BitmapImplementation<float, 4>>(3, 3);
    const auto previous = output.image;
    // Default settings carry no scene, so the job fails with "No scene provided." and output.image
    // is still the same pointer as before.
    Base::Job job = controller.PreviewRender({}, output, nullptr, nullptr, nullptr);
    RunToEnd(job);
    EXPECT_EQ(job.GetStatus(), Base::JobStatus::Failed);
    EXPECT_EQ(job.GetMessage(), "No scene provided.");
    EXPECT_EQ(output.image, previous);
}

// The spot model loaded by the controller in a mix of two resins renders through the preview job.
TEST_F(PreviewJobTests, SpotModelRendersThroughTheController) {
    Controller::LoadModelOutput loaded;
    // The model is loaded in millimetres, so the extent below is in mm, which matches the
    // model_extent_mm property it is recorded under.
    Base::Job load = controller.LoadModel({fs::path(LUMETRA_TESTDATA_DIR) / "spot" / "spot.obj", Base::LengthUnitType::MM},
                                          loaded, nullptr, nullptr, nullptr);
    RunToEnd(load);
    ASSERT_EQ(load.GetStatus(), Base::JobStatus::Completed) << load.GetMessage();
    Eigen::Vector3f centre = Eigen::Vector3f::Zero();
    float extent = 0;
    {
        SceneGraph::MasterSceneGraph& master = controller.SceneGraph();
        MutableSceneGraph edit = master.Edit();
        SceneGraph::Node& model = edit.EditNode(loaded.nodeId);
        // There is one entry per material index, five in all. Only indices 1 and 4 are non-zero,
        // and 0.3 + 0.7 sums to 1.
        Eigen::VectorXd ratios = Eigen::VectorXd::Zero(5);
        ratios[1] = 0.3, ratios[4] = 0.7;  // magenta and white
        model.EditComponent<Component::MaterialRatiosComponent>().value = ratios;
        // The centre and the diagonal of the world box place the camera. For example, a box from
        // (0,0,0) to (10,10,10) gives centre (5,5,5) and an extent of about 17.3.
        const Component::Box box = Component::ComputeWorldBoundingBox(model, edit);
        centre = 0.5f * (box.min + box.max);
        extent = (box.max - box.min).norm();
        master.Commit(edit);
    }
    RecordProperty("model_extent_mm", std::to_string(extent));
    // A 16 by 16 image at 4 samples keeps the render short. The camera looks at the box centre
    // from twice the box diagonal away.
    const std::uint32_t rigId = makeRig(16, 16, 4, centre, {}, 2.0f * extent);
    Controller::PreviewRenderSettings settings;
    settings.scene = std::make_shared<ImmutableSceneGraph>(controller.SceneGraph().Read());
    settings.previewRigNodeId = rigId;
    Controller::PreviewRenderOutput output;
    Base::Job job = controller.PreviewRender(settings, output, nullptr, nullptr, nullptr);
    RunToEnd(job);
    ASSERT_EQ(job.GetStatus(), Base::JobStatus::Completed) << job.GetMessage();
    // The job reports the rig's 4 samples per pixel as its total.
    EXPECT_EQ(output.totalSampleCount, 4u);
    const auto& image = *output.image;
    EXPECT_NE(image(8, 8)[0], image(0, 0)[0]);  // the model in the middle, the environment around
}

// Models without material ratios are left out of the render: slices imported from a slice stack
// never have any. The render completes with a warning that says how many were left out and why,
// instead of a plain success over an image without them.
TEST_F(PreviewJobTests, ModelsLeftOutForLackingRatiosAreCountedInTheWarning) {
    // SL1 is selected first, because the import below takes its voxel size from the active
    // profile.
    SelectSL1(controller);
    GcvfTest::StackDescription stack;
    // The stack writer takes these values as strings. 537.566162 dpi is about 0.0473 mm per pixel
    // (25.4 / 537.566162), and 50000 nm gives 0.05 mm per slice.
    stack.xDpi = stack.yDpi = "537.566162";
    stack.thicknessNm = "50000";
    stack.width = stack.height = 40;
    stack.sliceCount = 8;
    const GcvfTest::Color orange{250, 107, 12, 255};
    const GcvfTest::Color white{255, 255, 255, 255};
    stack.materials = {{"Prusament Resin Tough Prusa Orange", orange, {}, {}}};
    // Every slice paints an orange 19 by 19 square (columns and rows 11 to 29) on a white 40 by 40
    // field. The slice index is ignored.
    const fs::path config = GcvfTest::WriteStack(
        folders.path() / "stack", stack,
        [&](std::uint64_t, std::uint64_t column, std::uint64_t row) {
            return column > 10 && column < 30 && row > 10 && row < 30 ? orange : white;
        });
    Controller::ImportSlicesSettings import;
    import.voxelizer.voxelSize = controller.ActivePrinterProfile().VoxelSize();
    import.voxelizer.sdfVoxelSize = Eigen::Vector3f::Constant(25.4f / 300.0f);
    import.path = config;
    // A failing ASSERT in these lambdas returns only from the lambda, so a case still runs on
    // after a failed add.
    const auto importStack = [&] {
        Controller::ImportSlicesOutput imported;
        Base::Job job = controller.ImportSlices(import, imported, nullptr, nullptr, nullptr);
        RunToEnd(job);
        ASSERT_EQ(job.GetStatus(), Base::JobStatus::Completed) << job.GetMessage();
    };
    // A 5 mm cube loaded normally and then stripped of its MaterialRatiosComponent. It stands for
    // an ordinary model with no ratios, beside the imported stack.
    const auto loadCubeWithoutRatios = [&] {
        Controller::LoadModelOutput loaded;
        Base::Job job = controller.LoadModel(
            {WriteCubeObj(folders.path(), "cube", 5.0f), Base::LengthUnitType::MM}, loaded, nullptr,
            nullptr, nullptr);
        RunToEnd(job);
        ASSERT_EQ(job.GetStatus(), Base::JobStatus::Completed) << job.GetMessage();
        SceneGraph::MasterSceneGraph& master = controller.SceneGraph();
        MutableSceneGraph edit = master.Edit();
        edit.EditNode(loaded.nodeId).RemoveComponent<Component::MaterialRatiosComponent>();
        master.Commit(edit);
    };

    struct Case {
        const char* added;
        std::function<void()> add;
        std::size_t references;
        std::string warning;
    };
    // The cases share one controller and run in order. In the second case the scene still holds
    // the first case's stack, so there are two references, and the warning singles out the one
    // from imported slices.
    const Case cases[] = {
        {"an imported stack", importStack, 1,
         "1 object was left out of the preview because it has no material ratios (slices imported "
         "from a slice stack carry none)."},
        {"a cube without ratios", loadCubeWithoutRatios, 2,
         "2 objects were left out of the preview because they have no material ratios (1 of them "
         "slices imported from a slice stack, which carry none)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.added);
        c.add();
        // A new rig is made after each add, so its references cover every model added so far.
        const std::uint32_t rigId = makeRig(8, 8, 1, Eigen::Vector3f::Zero());
        Controller::PreviewRenderSettings settings;
        settings.scene = std::make_shared<ImmutableSceneGraph>(controller.SceneGraph().Read());
        settings.previewRigNodeId = rigId;
        // The rig still references the models without ratios. They are left out by the render job,
        // not by the rig, which is why the count here is checked before rendering.
        const auto* rig =
            settings.scene->NodeById(rigId)->GetComponent<Rendering::PreviewRigComponent>();
        ASSERT_EQ(rig->designObjects->size(), c.references);
        Controller::PreviewRenderOutput output;
        Base::Job job = controller.PreviewRender(settings, output, nullptr, nullptr, nullptr);
        RunToEnd(job);
        // A completed status with a non-empty message is how the warning reaches the caller,
        // instead of a failure.
        EXPECT_EQ(job.GetStatus(), Base::JobStatus::Completed) << job.GetMessage();
        EXPECT_EQ(job.GetMessage(), c.warning);
    }
}
