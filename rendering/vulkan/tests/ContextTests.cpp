// The context, buffers, images, pipelines and the renderable cache on Mesa's CPU driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "base/tests/TestSupport.h"
#include "components/VisibilityComponent.h"
#include "core/Camera.h"
#include "rendering/vulkan/BuiltInGeometry.h"
#include "rendering/vulkan/RenderableCache.h"
#include "rendering/vulkan/VulkanBuffer.h"
#include "rendering/vulkan/VulkanFrameBuffer.h"
#include "rendering/vulkan/VulkanImage.h"
#include "rendering/vulkan/VulkanRendererImpl.h"
#include "rendering/vulkan/tests/VulkanTestSupport.h"

namespace Viewport {
namespace {

using ContextTest = VulkanTest::Fixture;

// Initialising with the log captured shows which device was chosen. It must be llvmpipe with four
// samples per pixel, and after ShutdownRenderers the context reports itself uninitialised and can
// be initialised again.
TEST_F(ContextTest, StartsOnTheCpuDriverWithFourSamplesAndCanStartAgain) {
    std::vector<std::string> lines;
    {
        // The scope ends the capture, so only lines logged by Initialize are collected.
        TestSupport::LogCapture capture;
        Context().Initialize();
        lines = capture.Lines();
    }
    // Searches for the device line instead of using a fixed index, since other lines may come
    // before it.
    const auto active = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("Active Vulkan device: llvmpipe") != std::string::npos;
    });
    ASSERT_NE(active, lines.end());
    EXPECT_NE(active->find("(4 spp)."), std::string::npos) << *active;
    EXPECT_EQ(Context().SampleCount(), 4u);
    // A depth format was found for this device.
    EXPECT_NE(Context().PhysicalDevice().depthFormat, VK_FORMAT_UNDEFINED);
    ShutdownRenderers();
    EXPECT_FALSE(Context().Initialized());
    Context().Initialize();
    EXPECT_TRUE(Context().Initialized());
}

// Points the Vulkan loader at a driver manifest that does not exist, so instance creation fails.
// The test then checks that the context rolled back to no instance, and that restoring the
// variable lets a later Initialize succeed.
TEST_F(ContextTest, AFailedStartReleasesEverythingAndCanBeRetried) {
    const char* driver = std::getenv("VK_ICD_FILENAMES");
    // Copied now because the pointer getenv returned may not stay valid once setenv changes the
    // variable; driver is afterwards only tested for null.
    const std::string saved = driver != nullptr ? driver : "";
    setenv("VK_ICD_FILENAMES", "/nonexistent/icd.json", 1);
    try {
        Context().Initialize();
        // Reached only if Initialize returned without throwing.
        ADD_FAILURE() << "started without a driver";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("Could not create a Vulkan instance."),
                  std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(Context().Initialized());
    EXPECT_EQ(Context().InstanceHandle(), VkInstance(VK_NULL_HANDLE));
    // Restores the old value, or removes the variable if it was unset, so later tests see the same
    // loader environment.
    if (driver != nullptr) {
        setenv("VK_ICD_FILENAMES", saved.c_str(), 1);
    } else {
        unsetenv("VK_ICD_FILENAMES");
    }
    Context().Initialize();
    EXPECT_TRUE(Context().Initialized());
}

// Each buffer kind must give back exactly the 1000 bytes written. A kind outside the enumeration
// yields a null handle and a fatal log line, and no exception, since nothing here catches one.
TEST_F(ContextTest, EveryBufferKindRoundTrips) {
    Context().Initialize();
    std::vector<uint8_t> data(1000);
    // iota on uint8_t wraps after 255, so the data repeats 0 to 255.
    std::iota(data.begin(), data.end(), 0);
    for (VulkanBufferKind kind :
         {VulkanBufferKind::HostVertex, VulkanBufferKind::HostIndex, VulkanBufferKind::Staging,
          VulkanBufferKind::Readback, VulkanBufferKind::Uniform}) {
        // The kind's number labels any failure in this iteration.
        SCOPED_TRACE(static_cast<int>(kind));
        VulkanBuffer buffer(data.size(), kind);
        buffer.Write(data.data());
        std::vector<uint8_t> back(data.size());
        buffer.Read(back.data());
        EXPECT_EQ(back, data);
    }
    TestSupport::LogCapture capture;
    VulkanBuffer unknown(16, static_cast<VulkanBufferKind>(42));
    EXPECT_EQ(unknown.Handle(), VkBuffer(VK_NULL_HANDLE));
    const auto lines = capture.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Fatal: Unrecognized buffer type."),
              lines.end());
}

// The cache starts with one other renderable, the tray grid with nine mip levels, and four gizmo
// renderables. A 400x400 texture from GridBitmap then uploads, reads back byte for byte and reads
// a sub-rectangle.
TEST_F(ContextTest, TexturesUploadWithTheirMipChainAndReadBack) {
    Context().Initialize();
    const RenderableList& others = Context().Cache().List(RenderableCache::OtherList);
    ASSERT_EQ(others.size(), 1u);
    const auto& grid = dynamic_cast<const RenderableObject&>(*others.at(0));
    EXPECT_EQ(grid.Type(), RenderableType::TrayGrid);
    EXPECT_EQ(grid.TextureMipLevels(), 9u);
    EXPECT_EQ(Context().Cache().List(RenderableCache::GizmoList).size(), 4u);

    // MipLevelCount(400, 400, true) gives 9: 400, 200, 100, 50, 25, 12, 6, 3, 1.
    Texture texture({400, 400, 1}, VK_FORMAT_R8G8B8A8_SRGB, MipLevelCount(400, 400, true));
    EXPECT_EQ(texture.MipLevels(), 9u);
    const auto bitmap = GridBitmap();
    texture.Upload(bitmap.DataVoid());
    EXPECT_EQ(texture.CurrentLayout(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // Upload leaves the image in the shader-read layout checked above; the test moves it to
    // transfer source before reading.
    texture.TransitionLayout(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    std::vector<uint8_t> back(400 * 400 * 4);
    texture.Read(back.data());
    EXPECT_TRUE(std::equal(back.begin(), back.end(), bitmap.DataValues()));
    std::vector<uint8_t> corner(3 * 2 * 4);
    // The region {38, 20, 41, 22} is 3 by 2 pixels of four bytes, matching corner's size. Its
    // first pixel has the 42 and alpha 128 seen on grid lines in the GridBitmap test.
    texture.ReadRegion({38, 20, 41, 22}, corner.data());
    EXPECT_EQ(corner[0], 42);
    EXPECT_EQ(corner[3], 128);
}

// Creating the composition frame buffer twice must leave the second size. Clearing it to opaque
// red through the composition render pass and reading it back shows the colour target is attached.
TEST_F(ContextTest, FrameBuffersAreRebuiltForANewSizeAndReadBack) {
    VulkanRenderer renderer(64, 48);
    const VulkanPipelines& pipelines = renderer.Impl().Pipelines();
    CompositionFrameBuffer composition;
    composition.Create(pipelines.CompositionRenderPass(), 32, 16);
    composition.Create(pipelines.CompositionRenderPass(), 20, 10);
    ASSERT_NE(composition.ColorTarget(), nullptr);
    EXPECT_EQ(composition.ColorTarget()->Extent().width, 20u);
    // Clear it through its render pass and read the clear colour back.
    VkCommandBuffer commands = Context().BeginTemporaryCommandBuffer(CommandPoolType::Graphics);
    VkClearValue clear{};
    clear.color = {{1.0f, 0.0f, 0.0f, 1.0f}};
    VkRenderPassBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    begin.renderPass = pipelines.CompositionRenderPass().Handle();
    begin.framebuffer = composition.Handle();
    begin.renderArea = {{0, 0}, {20, 10}};
    begin.clearValueCount = 1;
    begin.pClearValues = &clear;
    vkCmdBeginRenderPass(commands, &begin, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdEndRenderPass(commands);
    Context().EndTemporaryCommandBuffer(commands, CommandPoolType::Graphics);
    std::vector<uint8_t> pixels(20 * 10 * 4);
    composition.ColorTarget()->Read(pixels.data());
    // First byte red 255, second green 0, and the last byte, the final pixel's alpha, 255.
    EXPECT_EQ(pixels[0], 255);
    EXPECT_EQ(pixels[1], 0);
    EXPECT_EQ(pixels[pixels.size() - 1], 255);
}

// One render, then two resizes each followed by a render, must still leave exactly five live
// pipelines, so resizing does not add pipelines.
TEST_F(ContextTest, ResizingTwiceLeavesFivePipelines) {
    VulkanRenderer renderer(64, 48);
    Core::TrackballCamera camera({0, -100, 50}, {0, 0, 0});
    VulkanRenderer::FrameParameters frame;
    frame.camera = &camera;
    renderer.Render(frame);
    EXPECT_EQ(renderer.Impl().Pipelines().LiveCount(), 5u);
    renderer.Resize(80, 60);
    renderer.Render(frame);
    renderer.Resize(100, 20);
    renderer.Render(frame);
    EXPECT_EQ(renderer.Impl().Pipelines().LiveCount(), 5u);
    std::vector<uint8_t> pixels(100 * 20 * 4, 7);
    renderer.ReadImage(pixels.data());
    // The same first-byte value of 230 is expected after a sized frame in the next test.
    EXPECT_EQ(pixels[0], 230);
}

// A renderer created at 0x0 draws nothing and picks id 0. After any resize, ReadImage leaves the
// caller's fill value 7 untouched until a frame at the new size has been rendered.
TEST_F(ContextTest, BeforeTheFirstSizedFrameNothingIsDrawnReadOrPicked) {
    VulkanRenderer renderer(0, 0);
    Core::TrackballCamera camera({0, -100, 50}, {0, 0, 0});
    VulkanRenderer::FrameParameters frame;
    frame.camera = &camera;
    renderer.Render(frame);
    // Zero is the result when no object is picked.
    EXPECT_EQ(renderer.PickObjectId(0, 0, 2), 0u);
    renderer.Resize(16, 16);
    std::vector<uint8_t> pixels(16 * 16 * 4, 7);
    renderer.ReadImage(pixels.data());
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint8_t v) { return v == 7; }));
    EXPECT_EQ(renderer.PickObjectId(3, 3, 2), 0u);
    // A resize leaves the old image unread until the next frame has the new size.
    renderer.Render(frame);
    renderer.Resize(8, 8);
    std::vector<uint8_t> smaller(8 * 8 * 4, 7);
    renderer.ReadImage(smaller.data());
    EXPECT_TRUE(std::all_of(smaller.begin(), smaller.end(), [](uint8_t v) { return v == 7; }));
    renderer.Render(frame);
    renderer.ReadImage(smaller.data());
    EXPECT_EQ(smaller[0], 230);
}

// A model with its mesh plus a group whose direct child has a mesh: only the model's mesh becomes
// pickable. Hiding the model then hides that mesh renderable, and deleting the model empties the
// pickable list.
TEST_F(ContextTest, HiddenModelsAndGroupChildren) {
    SceneGraph::MasterSceneGraph master;
    SceneGraph::NodeId model = 0;
    SceneGraph::NodeId mesh = 0;
    SceneGraph::NodeId groupChild = 0;
    {
        auto edit = master.Edit();
        std::tie(model, mesh) = VulkanTest::AddCube(edit, {30, 30, 10});
        // A group's direct children are drawn only through the models below them.
        SceneGraph::Node group;
        Component::AddAssemblyComponents(group);
        group.EditComponent<Gui::GuiComponent>();
        const auto groupId = edit.AddNode(std::move(group)).Id();
        SceneGraph::Node child;
        child.EditComponent<Component::MeshComponent>().mesh = VulkanTest::CubeMesh(5.0f);
        groupChild = edit.AddNode(std::move(child), groupId).Id();
        master.Commit(edit);
    }
    Context().Initialize();
    RenderableCache& cache = Context().Cache();
    // Update reports true for this first snapshot and false when the same snapshot is given again
    // at the end of this block.
    EXPECT_TRUE(cache.Update(master.Read()));
    const RenderableList& pickable = cache.List(RenderableCache::PickableList);
    EXPECT_EQ(pickable.count(mesh), 1u);
    EXPECT_EQ(pickable.count(groupChild), 0u);
    EXPECT_EQ(pickable.count(model), 0u);
    EXPECT_FALSE(cache.Update(master.Read()));

    {
        auto edit = master.Edit();
        // Visibility is set on the model node but checked on its mesh's renderable.
        edit.EditNode(model).EditComponent<Component::VisibilityComponent>().visible = false;
        master.Commit(edit);
    }
    EXPECT_TRUE(cache.Update(master.Read()));
    // pickable refers to the cache's own list, so it reflects the latest update.
    EXPECT_FALSE(pickable.at(mesh)->Visible());
    {
        auto edit = master.Edit();
        edit.DeleteNode(model);
        master.Commit(edit);
    }
    EXPECT_TRUE(cache.Update(master.Read()));
    EXPECT_TRUE(pickable.empty());
}

// Two renderers share the context's cache. Rendering each clears its dirty flags, and a move
// changes no list. Selecting the model and rendering only the first leaves the second with dirty
// command buffers and object ids. A new mesh replaces the renderable.
TEST_F(ContextTest, CacheChangesMarkEveryRendererDirtyAndMovesDoNot) {
    VulkanTest::CubeScene scene;
    VulkanTest::BuildCubeScene(scene);
    VulkanRenderer first(32, 32);
    VulkanRenderer second(32, 32);
    Core::TrackballCamera camera({0, -100, 50}, {0, 0, 0});
    VulkanRenderer::FrameParameters frame;
    frame.camera = &camera;
    const auto snapshot = scene.master.Read();
    frame.sceneGraph = &snapshot;
    first.Render(frame);
    second.Render(frame);
    EXPECT_FALSE(first.Impl().CommandBuffersDirty());
    EXPECT_FALSE(second.Impl().CommandBuffersDirty());
    RenderableCache& cache = Context().Cache();
    EXPECT_EQ(cache.List(RenderableCache::PickableList).size(), 1u);
    EXPECT_EQ(cache.List(RenderableCache::PickableList).count(scene.mesh), 1u);
    // Rendering already brought the cache up to date with snapshot, so updating again reports no
    // change.
    EXPECT_FALSE(cache.Update(snapshot));

    // Moving the model only rewrites uniforms.
    {
        auto edit = scene.master.Edit();
        Component::TransformHandler(edit.EditNode(scene.model)).SetPosition({30, 30, 10});
        scene.master.Commit(edit);
    }
    // A position change reports no list change.
    EXPECT_FALSE(cache.Update(scene.master.Read()));

    // Selecting it changes what the mask pass draws: both views re-record.
    VulkanTest::SetSelected(scene.master, scene.model, true);
    const auto selected = scene.master.Read();
    frame.sceneGraph = &selected;
    first.Render(frame);
    EXPECT_FALSE(first.Impl().CommandBuffersDirty());
    // second has not rendered since the selection, so its flags are still set.
    EXPECT_TRUE(second.Impl().CommandBuffersDirty());
    EXPECT_TRUE(second.Impl().ObjectIdDirty());
    EXPECT_EQ(cache.SelectedRenderables().size(), 1u);

    // A new mesh replaces the renderable.
    EXPECT_EQ(cache.List(RenderableCache::PickableList).at(scene.mesh)->IndexBufferSize(), 36u * 4);
    {
        auto edit = scene.master.Edit();
        auto halfCube = VulkanTest::CubeMesh(10.0f);
        halfCube->triangles.resize(18);
        edit.EditNode(scene.mesh).EditComponent<Component::MeshComponent>().mesh = halfCube;
        scene.master.Commit(edit);
    }
    EXPECT_TRUE(cache.Update(scene.master.Read()));
    EXPECT_EQ(cache.List(RenderableCache::PickableList).at(scene.mesh)->IndexBufferSize(), 18u * 4);
}

}  // namespace
}  // namespace Viewport
