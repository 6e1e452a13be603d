// Renders a small scene built in code and checks the composed image, picking, the selection
// outline and the slice plane. The images are written to snapshots/ in the build tree.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "core/Bitmap.h"
#include "core/Camera.h"
#include "rendering/vulkan/RenderableCache.h"
#include "rendering/vulkan/VulkanRendererImpl.h"
#include "rendering/vulkan/tests/VulkanTestSupport.h"

namespace Viewport {
namespace {

// 320 by 240 pixels gives the camera's 4:3 aspect ratio, and every image buffer here is Width *
// Height * 4 = 307200 bytes of RGBA.
constexpr uint32_t Width = 320;
constexpr uint32_t Height = 240;

using Image = std::vector<uint8_t>;

// Writes the RGBA buffer as an 8-bit, non-interlaced PNG under the build tree, one row of Width *
// 4 = 1280 bytes at a time. ASSERT_NE returns from this function on a failed open, so no null file
// handle reaches libpng.
void WritePng(const Image& pixels, const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(LUMETRA_BINARY_DIR) / "snapshots";
    std::filesystem::create_directories(folder);
    FILE* file = std::fopen((folder / name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, Width, Height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < Height; ++y) {
        png_write_row(png, const_cast<uint8_t*>(pixels.data() + y * Width * 4));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// Gives the byte offset of pixel (x, y) in a tightly packed RGBA image. For example, (2, 2) is at
// (2 * 320 + 2) * 4 = 2568.
const uint8_t* Pixel(const Image& image, uint32_t x, uint32_t y) {
    return image.data() + (y * Width + x) * 4;
}

// Alpha is ignored, so two pixels that differ only in alpha count as the same.
bool SameRgb(const uint8_t* a, const uint8_t* b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

uint8_t ToSrgb8(float value) {
    const float linear = SrgbToLinear(value);
    const float encoded =
        linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
    return static_cast<uint8_t>(std::lround(encoded * 255.0f));
}

class SnapshotTest : public VulkanTest::Fixture {
protected:
    // The camera is placed at the box centre plus (-60, -80, 70), which is above the cube, and
    // looks at that centre. Its aspect ratio is set and Update runs before FitToBoundingBox frames
    // the box.
    void SetUp() override {
        Fixture::SetUp();
        VulkanTest::BuildCubeScene(scene);
        const auto snapshot = scene.master.Read();
        const auto* box = snapshot.NodeById(scene.model)->GetComponent<Component::BBoxComponent>();
        const Eigen::Vector3f centre = box->box.min + 0.5f * (box->box.max - box->box.min);
        camera = Core::TrackballCamera(centre + Eigen::Vector3f(-60, -80, 70), centre);
        camera.SetAspectRatio(static_cast<float>(Width) / Height);
        camera.Update();
        camera.FitToBoundingBox(box->box);
        renderer = std::make_unique<VulkanRenderer>(Width, Height);
    }
    // The renderer is dropped first, so its device memory is returned before the fixture shuts the
    // renderers down and expects no live allocations.
    void TearDown() override {
        renderer.reset();
        Fixture::TearDown();
    }

    // The selection outline in the given sRGB colour.
    Image Render(const std::string& name, bool showAbove = true,
                 std::array<float, 3> outline = {0.0f, 1.0f, 0.0f}) {
        // Each call takes a fresh snapshot, so selection changes committed since the last render
        // are drawn.
        const auto snapshot = scene.master.Read();
        VulkanRenderer::FrameParameters frame;
        frame.sceneGraph = &snapshot;
        frame.camera = &camera;
        frame.backgroundColor = outline;
        frame.showGeometryAboveSlice = showAbove;
        renderer->Render(frame);
        Image pixels(Width * Height * 4);
        // Reads the finished frame back into a 307200-byte buffer. Each render also leaves a PNG
        // for inspection.
        renderer->ReadImage(pixels.data());
        WritePng(pixels, name);
        return pixels;
    }

    VulkanTest::CubeScene scene;
    Core::TrackballCamera camera;
    std::unique_ptr<VulkanRenderer> renderer;
};

TEST_F(SnapshotTest, CubeIsDrawnPickedOutlinedAndSliced) {
    const Image plain = Render("cube.png");
    const uint8_t background[3] = {230, 230, 230};
    EXPECT_TRUE(SameRgb(Pixel(plain, 2, 2), background) || Pixel(plain, 2, 2)[0] < 230);
    EXPECT_FALSE(SameRgb(Pixel(plain, Width / 2, Height / 2), background));
    // The pixel at the centre of the frame shows the cube and is fully opaque.
    EXPECT_EQ(Pixel(plain, Width / 2, Height / 2)[3], 255);

    // Picking at the centre hits the mesh child node, not the model node. A background pixel and a
    // point outside the 320 by 240 frame both give 0.
    EXPECT_EQ(renderer->PickObjectId(Width / 2, Height / 2, 2), scene.mesh);
    EXPECT_EQ(renderer->PickObjectId(1, 1, 2), 0u);
    EXPECT_EQ(renderer->PickObjectId(Width + 50, Height + 50, 0), 0u);
    // The three picks above cost only one object-id pass for this frame.
    EXPECT_EQ(renderer->Impl().ObjectIdPassCount(), 1u);

    // The outline only changes pixels outside the cube's silhouette, and some of them, to the
    // colour the frame asks for.
    VulkanTest::SetSelected(scene.master, scene.model, true);
    struct Case {
        const char* file;
        std::array<float, 3> outline;
        uint8_t expected[3];
    };
    // Each case pairs an outline colour with its 8-bit expectation. Pure green and white map
    // exactly to bytes of 0 and 255.
    for (const Case& c : {Case{"cube-selected.png", {0.0f, 1.0f, 0.0f}, {0, 255, 0}},
                          Case{"cube-selected-white.png", {1.0f, 1.0f, 1.0f}, {255, 255, 255}}}) {
        SCOPED_TRACE(c.file);
        const Image selected = Render(c.file, true, c.outline);
        size_t changed = 0;
        size_t insideSilhouette = 0;
        size_t inOutlineColour = 0;
        for (uint32_t y = 0; y < Height; ++y) {
            for (uint32_t x = 0; x < Width; ++x) {
                // A pixel is counted only where the selected frame differs in RGB from the
                // unselected one. Each such pixel must be in the outline colour and must pick as
                // empty.
                if (SameRgb(Pixel(plain, x, y), Pixel(selected, x, y))) continue;
                ++changed;
                inOutlineColour += SameRgb(Pixel(selected, x, y), c.expected);
                if (renderer->PickObjectId(x, y, 0) != 0) ++insideSilhouette;
            }
        }
        // More than 100 changed pixels shows an outline was drawn. None inside the silhouette, and
        // all of them in the outline colour, shows the outline lies only outside the silhouette.
        EXPECT_GT(changed, 100u);
        EXPECT_EQ(insideSilhouette, 0u);
        EXPECT_EQ(inOutlineColour, changed);
    }
    // Deselecting keeps the outline out of the slice image rendered below.
    VulkanTest::SetSelected(scene.master, scene.model, false);

    // A slice through the middle of the cube: left half material 0, right half material 1.
    const auto snapshot = scene.master.Read();
    const auto& box = snapshot.NodeById(scene.model)->GetComponent<Component::BBoxComponent>()->box;
    // Builds a 20 by 20 label grid: columns 0 to 9 are material 0 and columns 10 to 19 are
    // material 1.
    Core::BitmapImplementation<unsigned char, 1> labels(20, 20, false);
    for (size_t y = 0; y < 20; ++y) {
        for (size_t x = 0; x < 20; ++x) labels(x, y)[0] = x < 10 ? 0 : 1;
    }
    // BuildCubeScene puts the cube's centre at z = 10 with an edge of 20, so it spans z 0 to 20
    // and the slice sits at z = 10. The slice rectangle covers the 20 mm footprint with 20 cells,
    // so each label covers 1 mm.
    const float z = (box.min.z() + box.max.z()) / 2;
    renderer->SetSliceImage(&labels, {box.min.x(), box.min.y(), z, box.max.x(), box.max.y()});
    EXPECT_EQ(renderer->Impl().SliceHeight(), z);
    // Geometry above the slice is hidden, so the camera, which is above the cube, sees the slice
    // face.
    const Image sliced = Render("cube-slice.png", false);
    const auto profile = VulkanTest::TwoMaterialProfile();
    size_t found[2] = {0, 0};
    for (int material = 0; material < 2; ++material) {
        const Eigen::Vector4f& color = profile.materialColors[material];
        const uint8_t expected[3] = {ToSrgb8(color[0]), ToSrgb8(color[1]), ToSrgb8(color[2])};
        for (uint32_t i = 0; i < Width * Height; ++i) {
            const uint8_t* p = sliced.data() + i * 4;
            // A tolerance of 2 per channel absorbs rounding differences between the rendered
            // pixels and ToSrgb8.
            if (std::abs(p[0] - expected[0]) <= 2 && std::abs(p[1] - expected[1]) <= 2 &&
                std::abs(p[2] - expected[2]) <= 2) {
                ++found[material];
            }
        }
    }
    // More than 200 pixels of each material shows that both halves of the label grid were drawn.
    EXPECT_GT(found[0], 200u);
    EXPECT_GT(found[1], 200u);

    // Clearing the slice image resets the slice height to FLT_MAX and marks the command buffers
    // for re-recording.
    renderer->SetSliceImage(nullptr, {});
    EXPECT_EQ(renderer->Impl().SliceHeight(), FLT_MAX);
    EXPECT_TRUE(renderer->Impl().CommandBuffersDirty());
}

TEST_F(SnapshotTest, GizmoIsComposedOverTheScene) {
    const Image plain = Render("cube-nogizmo.png");
    const auto snapshot = scene.master.Read();
    const auto& box = snapshot.NodeById(scene.model)->GetComponent<Component::BBoxComponent>()->box;
    const Eigen::Vector3f centre = box.min + 0.5f * (box.max - box.min);
    // The gizmo sits at the centre of the cube's top face, at z = box.max.z().
    renderer->SetGizmoPosition({centre.x(), centre.y(), box.max.z()});
    renderer->SetGizmoMode(0);
    EXPECT_TRUE(renderer->Impl().CommandBuffersDirty());
    const Image gizmo = Render("cube-gizmo.png");
    size_t changed = 0;
    for (uint32_t i = 0; i < Width * Height; ++i) {
        if (!SameRgb(plain.data() + i * 4, gizmo.data() + i * 4)) ++changed;
    }
    // More than 50 differing pixels shows the gizmo was composed over the scene.
    EXPECT_GT(changed, 50u);
    // Setting the mode already in use, after a render, leaves the command buffers clean.
    renderer->SetGizmoMode(0);
    EXPECT_FALSE(renderer->Impl().CommandBuffersDirty());
}

}  // namespace
}  // namespace Viewport
