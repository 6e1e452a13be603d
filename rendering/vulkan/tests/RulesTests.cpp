// Rules of the viewport renderer that need no GPU: device choice, queues, sample count, result
// texts, format sizes, pipeline choice, picking, gizmo and grid geometry, texture formats,
// samplers and ratio colours.
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

#include "core/Bitmap.h"
#include "rendering/vulkan/BuiltInGeometry.h"
#include "rendering/vulkan/Descriptors.h"
#include "rendering/vulkan/DeviceAllocator.h"
#include "rendering/vulkan/DeviceSelection.h"
#include "rendering/vulkan/Picking.h"
#include "rendering/vulkan/Renderable.h"
#include "rendering/vulkan/RenderableCache.h"
#include "rendering/vulkan/VulkanCheck.h"
#include "rendering/vulkan/VulkanImage.h"
#include "rendering/vulkan/VulkanPipelines.h"
#include "rendering/vulkan/VulkanRendererImpl.h"

namespace Viewport {
namespace {

// DeviceScore gives INT_MIN when its first argument is false, 100 for a discrete device and 50 for
// wide lines, added together. PickBestDevice returns the index of the highest score, the first of
// equal scores, and nullopt for an empty list or one holding only INT_MIN.
TEST(DeviceRules, ScoresPreferDiscreteThenWideLinesAndKeepTheFirstOfATie) {
    struct Case {
        const char* name;
        std::vector<int> scores;
        std::optional<size_t> chosen;
    };
    const int integratedWide = DeviceScore(true, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, true);
    const int discrete = DeviceScore(true, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, false);
    const int discreteWide = DeviceScore(true, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, true);
    const int unqualified = DeviceScore(false, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, true);
    EXPECT_EQ(integratedWide, 50);
    EXPECT_EQ(discrete, 100);
    EXPECT_EQ(discreteWide, 150);
    EXPECT_EQ(unqualified, INT_MIN);
    const Case cases[] = {
        {"integrated with wide lines, then discrete", {integratedWide, discrete}, 1},
        {"two identical discrete", {discreteWide, discreteWide}, 0},
        {"only device without graphics", {unqualified}, std::nullopt},
        {"no device", {}, std::nullopt},
        {"cpu device", {DeviceScore(true, VK_PHYSICAL_DEVICE_TYPE_CPU, false)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PickBestDevice(c.scores), c.chosen);
    }
}

// FindQueueFamilies picks a graphics family and a transfer family with a queue index in each.
// QueueRequests turns them into one request per family, with the number of queues needed there.
TEST(DeviceRules, QueueFamiliesAndTheQueuesCreated) {
    constexpr VkQueueFlags graphicsTransfer = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_TRANSFER_BIT;
    struct Case {
        const char* name;
        std::vector<VkQueueFamilyProperties> families;
        uint32_t graphicsFamily, graphicsQueue, transferFamily, transferQueue;
        std::vector<std::pair<uint32_t, uint32_t>> requests;  // family, queue count
    };
    // A graphics family with one queue sends transfer to a separate family. When the graphics
    // family has a second queue, transfer takes queue 1 there, even if a transfer-only family
    // follows, and family 0 is asked for two queues. A family with one queue shares it.
    const Case cases[] = {
        {"graphics with one queue, then a transfer family",
         {{graphicsTransfer, 1, 0, {1, 1, 1}}, {VK_QUEUE_TRANSFER_BIT, 2, 0, {1, 1, 1}}},
         0,
         0,
         1,
         0,
         {{0, 1}, {1, 1}}},
        {"one family of 16 queues", {{graphicsTransfer, 16, 0, {1, 1, 1}}}, 0, 0, 0, 1, {{0, 2}}},
        {"one family of one queue", {{graphicsTransfer, 1, 0, {1, 1, 1}}}, 0, 0, 0, 0, {{0, 1}}},
        {"16 queues, then transfer only",
         {{graphicsTransfer, 16, 0, {1, 1, 1}}, {VK_QUEUE_TRANSFER_BIT, 1, 0, {1, 1, 1}}},
         0,
         0,
         0,
         1,
         {{0, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QueueFamilyIndices indices = FindQueueFamilies(c.families);
        ASSERT_TRUE(indices.IsComplete());
        EXPECT_EQ(*indices.graphicsFamily, c.graphicsFamily);
        EXPECT_EQ(indices.graphicsQueueIndex, c.graphicsQueue);
        EXPECT_EQ(*indices.transferFamily, c.transferFamily);
        EXPECT_EQ(indices.transferQueueIndex, c.transferQueue);
        std::vector<std::pair<uint32_t, uint32_t>> requests;
        for (const QueueRequest& r : QueueRequests(indices))
            requests.emplace_back(r.family, r.queueCount);
        EXPECT_EQ(requests, c.requests);
    }
    // A compute-only family offers no graphics, so the indices are incomplete.
    EXPECT_FALSE(FindQueueFamilies({{VK_QUEUE_COMPUTE_BIT, 4, 0, {1, 1, 1}}}).IsComplete());
}

// MaxUsableSampleCount returns the highest count set in both masks that does not exceed the
// request. 0xF with 0x3 and 4 requested gives 2; 0x7F with 100 gives 64; with 6 it gives 4.
TEST(DeviceRules, SampleCountAndDepthFormat) {
    struct Case {
        VkSampleCountFlags color, depth;
        uint32_t requested, expected;
    };
    const Case cases[] = {
        {0x1 | 0x2 | 0x4 | 0x8, 0x1 | 0x2, 4, 2},
        {0x1 | 0x4, 0x1 | 0x4, 4, 4},
        {0x1, 0x1, 4, 1},
        {0x7F, 0x7F, 100, 64},
        {0x7F, 0x7F, 6, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        EXPECT_EQ(MaxUsableSampleCount(c.color, c.depth, c.requested), c.expected);
    }
    // ChooseDepthFormat queries features per format and returns the first, in its own order, with
    // depth-stencil attachment support; D24_UNORM_S8_UINT wins over D16_UNORM here. It returns
    // UNDEFINED when none qualifies.
    EXPECT_EQ(ChooseDepthFormat([](VkFormat format) -> VkFormatFeatureFlags {
                  return format == VK_FORMAT_D24_UNORM_S8_UINT || format == VK_FORMAT_D16_UNORM
                             ? VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT
                             : 0;
              }),
              VK_FORMAT_D24_UNORM_S8_UINT);
    EXPECT_EQ(ChooseDepthFormat([](VkFormat) -> VkFormatFeatureFlags { return 0; }),
              VK_FORMAT_UNDEFINED);
}

// VkResultMessage puts a readable name of the result in brackets, or the raw number for a code it
// does not name, then the quoted operation text. CheckVkResult does nothing on VK_SUCCESS and
// otherwise throws std::runtime_error with that message.
TEST(DeviceRules, FailedCallsNameTheResultAndTheOperation) {
    EXPECT_EQ(VkResultMessage(VK_ERROR_OUT_OF_POOL_MEMORY, "Failed to allocate descriptor sets."),
              "Vulkan (out of pool memory): \"Failed to allocate descriptor sets.\"");
    EXPECT_EQ(VkResultMessage(static_cast<VkResult>(-13), "Failed to create buffer."),
              "Vulkan (-13): \"Failed to create buffer.\"");
    EXPECT_EQ(VkResultMessage(VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS, "x"),
              "Vulkan (invalid device address): \"x\"");
    EXPECT_NO_THROW(CheckVkResult(VK_SUCCESS, "never"));
    try {
        CheckVkResult(VK_ERROR_DEVICE_LOST, "Failed to submit to graphics queue");
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Vulkan (device lost): \"Failed to submit to graphics queue\"");
    }
}

// Three memory types: 0 device local, 1 host visible and coherent, 2 also host cached. With mask
// 0x7 each usage gets its matching type. HostReadback prefers cached type 2, falls back to 1 when
// mask 0x3 excludes 2, and gives nullopt when only type 0 is allowed.
TEST(DeviceRules, MemoryTypeChoice) {
    VkPhysicalDeviceMemoryProperties properties{};
    properties.memoryTypeCount = 3;
    properties.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    properties.memoryTypes[1].propertyFlags =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    properties.memoryTypes[2].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                              VK_MEMORY_PROPERTY_HOST_COHERENT_BIT |
                                              VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    EXPECT_EQ(DeviceAllocator::ChooseMemoryType(properties, 0x7, MemoryUsage::DeviceLocal), 0u);
    EXPECT_EQ(DeviceAllocator::ChooseMemoryType(properties, 0x7, MemoryUsage::HostSequentialWrite),
              1u);
    EXPECT_EQ(DeviceAllocator::ChooseMemoryType(properties, 0x7, MemoryUsage::HostReadback), 2u);
    EXPECT_EQ(DeviceAllocator::ChooseMemoryType(properties, 0x3, MemoryUsage::HostReadback), 1u);
    EXPECT_EQ(DeviceAllocator::ChooseMemoryType(properties, 0x1, MemoryUsage::HostReadback),
              std::nullopt);
}

// FormatTexelSize gives bytes per texel for plain, packed and depth-stencil formats, with
// D16_UNORM_S8_UINT counting 3 and D32_SFLOAT_S8_UINT 5, and 0 for UNDEFINED.
TEST(ImageRules, FormatSizes) {
    struct Case {
        VkFormat format;
        uint32_t texel;
    };
    const Case cases[] = {
        {VK_FORMAT_R4G4_UNORM_PACK8, 1},
        {VK_FORMAT_R8G8B8_UNORM, 3},
        {VK_FORMAT_R8G8B8A8_SRGB, 4},
        {VK_FORMAT_A2B10G10R10_UNORM_PACK32, 4},
        {VK_FORMAT_D16_UNORM, 2},
        {VK_FORMAT_X8_D24_UNORM_PACK32, 4},
        {VK_FORMAT_S8_UINT, 1},
        {VK_FORMAT_D16_UNORM_S8_UINT, 3},
        {VK_FORMAT_D24_UNORM_S8_UINT, 4},
        {VK_FORMAT_D32_SFLOAT_S8_UINT, 5},
        {VK_FORMAT_R64G64B64A64_SFLOAT, 32},
        {VK_FORMAT_R16G16B16_SFLOAT, 6},
        {VK_FORMAT_B8G8R8_SRGB, 3},
        {VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, 4},
        {VK_FORMAT_R32G32B32_SFLOAT, 12},
        {VK_FORMAT_UNDEFINED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(FormatTexelSize(c.format), c.texel);
    }
    // Block-compressed formats report bytes per 4x4 block instead.
    EXPECT_EQ(FormatBlockSize(VK_FORMAT_BC1_RGB_UNORM_BLOCK), 8u);
    EXPECT_EQ(FormatBlockSize(VK_FORMAT_BC7_SRGB_BLOCK), 16u);
    EXPECT_EQ(FormatBlockSize(VK_FORMAT_EAC_R11_SNORM_BLOCK), 8u);
    EXPECT_EQ(FormatBlockSize(VK_FORMAT_EAC_R11G11_SNORM_BLOCK), 16u);
    // ImageByteSize takes a rectangle {minX, minY, maxX, maxY}. 5 by 3 texels of four bytes give
    // 60; an 8x8 BC1 region is 2 by 2 blocks of 8 bytes, 32.
    EXPECT_EQ(ImageByteSize(VK_FORMAT_R8G8B8A8_UNORM, {10, 20, 15, 23}), 60u);
    EXPECT_EQ(ImageByteSize(VK_FORMAT_BC1_RGB_UNORM_BLOCK, {0, 0, 8, 8}), 32u);
    EXPECT_EQ(ImageByteSize(VK_FORMAT_UNDEFINED, {0, 0, 8, 8}), 0u);
}

// MipExtent halves each side per level, rounding down and stopping at 1. The 64 side reaches 1 at
// level 6 while 256 keeps halving until level 8.
TEST(ImageRules, MipChainAndTextureFormats) {
    const uint32_t expected[][2] = {{256, 64}, {128, 32}, {64, 16}, {32, 8}, {16, 4},
                                    {8, 2},    {4, 1},    {2, 1},   {1, 1}};
    for (uint32_t level = 0; level < 9; ++level) {
        const ImageExtent extent = MipExtent({256, 64, 1}, level);
        EXPECT_EQ(extent.width, expected[level][0]);
        EXPECT_EQ(extent.height, expected[level][1]);
    }
    // The count runs until the larger side reaches 1: 256 needs 9, and 1000 needs 10 (1000, 500,
    // 250, 125, 62, 31, 15, 7, 3, 1). With mipmaps off it is 1.
    EXPECT_EQ(MipLevelCount(256, 64, true), 9u);
    EXPECT_EQ(MipLevelCount(1000, 300, true), 10u);
    EXPECT_EQ(MipLevelCount(1000, 300, false), 1u);
    EXPECT_EQ(MipLevelCount(400, 400, true), 9u);

    // The format depends on both renderable type and bitmap channel type. One-byte channels give
    // R8_SRGB for a model but R8_UINT for a slice plane, four floats give R32G32B32A32_SFLOAT, and
    // unsigned int bitmaps give UNDEFINED.
    const Core::BitmapImplementation<unsigned char, 1> gray(4, 4, false);
    const Core::BitmapImplementation<float, 4> floats(4, 4, false);
    const Core::BitmapImplementation<unsigned int, 1> ids(4, 4, false);
    EXPECT_EQ(TextureFormat(RenderableType::Model, gray), VK_FORMAT_R8_SRGB);
    EXPECT_EQ(TextureFormat(RenderableType::SlicePlane, gray), VK_FORMAT_R8_UINT);
    EXPECT_EQ(TextureFormat(RenderableType::Model, floats), VK_FORMAT_R32G32B32A32_SFLOAT);
    EXPECT_EQ(TextureFormat(RenderableType::Model, ids), VK_FORMAT_UNDEFINED);
}

// With a single level, SamplerInfo uses nearest mip filtering and no anisotropy even when asked.
// With nine levels it filters linearly between mips and, if asked, enables anisotropy at 16.
// maxLod equals the level count. DescriptorPoolSizes omits a pool size whose count is zero.
TEST(DescriptorRules, SamplersAndPoolSizes) {
    const VkSamplerCreateInfo one =
        SamplerInfo(VK_FILTER_LINEAR, VK_FILTER_LINEAR, 1, VK_SAMPLER_ADDRESS_MODE_REPEAT, true);
    EXPECT_EQ(one.mipmapMode, VK_SAMPLER_MIPMAP_MODE_NEAREST);
    EXPECT_EQ(one.anisotropyEnable, VK_FALSE);
    EXPECT_EQ(one.maxLod, 1.0f);
    const VkSamplerCreateInfo nine =
        SamplerInfo(VK_FILTER_NEAREST, VK_FILTER_LINEAR, 9, VK_SAMPLER_ADDRESS_MODE_REPEAT, true);
    EXPECT_EQ(nine.mipmapMode, VK_SAMPLER_MIPMAP_MODE_LINEAR);
    EXPECT_EQ(nine.anisotropyEnable, VK_TRUE);
    EXPECT_EQ(nine.maxAnisotropy, 16.0f);
    EXPECT_EQ(nine.maxLod, 9.0f);
    EXPECT_EQ(
        SamplerInfo(VK_FILTER_LINEAR, VK_FILTER_LINEAR, 9, VK_SAMPLER_ADDRESS_MODE_REPEAT, false)
            .anisotropyEnable,
        VK_FALSE);
    const auto sizes = DescriptorPoolSizes(0, 4);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].type, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);
    EXPECT_EQ(DescriptorPoolSizes(17, 0).size(), 1u);
    EXPECT_EQ(DescriptorPoolSizes(3, 4).size(), 2u);
}

// The object-id pass overrides the type with ObjectId. Otherwise gizmo rings and axes use the line
// pipeline; handles, grid and slice planes the triangle pipeline; both mask types the mask
// pipeline.
TEST(PipelineRules, TypeChoosesPipeline) {
    struct Case {
        RenderableType type;
        bool objectId;
        PipelineKind expected;
    };
    const Case cases[] = {
        {RenderableType::GizmoRings, false, PipelineKind::SceneLines},
        {RenderableType::GizmoRings, true, PipelineKind::ObjectId},
        {RenderableType::GizmoAxes, false, PipelineKind::SceneLines},
        {RenderableType::GizmoHandles, false, PipelineKind::SceneTriangles},
        {RenderableType::TrayGrid, false, PipelineKind::SceneTriangles},
        {RenderableType::SlicePlane, false, PipelineKind::SceneTriangles},
        {RenderableType::Model, true, PipelineKind::ObjectId},
        {RenderableType::SelectionMask, false, PipelineKind::Mask},
        {RenderableType::MaskEdgeDetection, false, PipelineKind::Mask},
        {RenderableType::Composition, false, PipelineKind::Composition},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        EXPECT_EQ(PipelineFor(c.type, c.objectId), c.expected);
    }
}

// PickWindowAround clamps the centre into the image, so x 500 in a 320-wide image becomes 319. It
// then spans the radius each way with an exclusive max also clamped: x 317 to 320, y 5 to 10. At
// the corner, radius 3 keeps only x 0 to 4.
TEST(PickRules, WindowAndDecision) {
    const PickWindow clamped = PickWindowAround(500, 7, 2, 320, 240);
    EXPECT_EQ(clamped.centerX, 319u);
    EXPECT_EQ(clamped.rect.minX, 317u);
    EXPECT_EQ(clamped.rect.maxX, 320u);
    EXPECT_EQ(clamped.rect.minY, 5u);
    EXPECT_EQ(clamped.rect.maxY, 10u);
    const PickWindow corner = PickWindowAround(0, 0, 3, 320, 240);
    EXPECT_EQ(corner.rect.maxX - corner.rect.minX, 4u);

    const PickWindow three = PickWindowAround(10, 10, 1, 320, 240);  // 3 x 3, centre at index 4
    struct Case {
        const char* name;
        std::vector<uint32_t> ids;
        uint32_t expected;
    };
    // A nonzero centre id wins. With an empty centre, a single id found around it is returned, and
    // 0 when two different ids or none appear.
    const Case cases[] = {
        {"centre wins", {7, 0, 7, 0, 9, 0, 7, 0, 0}, 9},
        {"one object around an empty centre", {7, 0, 7, 0, 0, 0, 0, 0, 7}, 7},
        {"two objects around an empty centre", {7, 0, 0, 0, 0, 0, 0, 0, 9}, 0},
        {"nothing", std::vector<uint32_t>(9, 0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecidePickedId(c.ids, three), c.expected);
    }
    // Radius 0 is a one-pixel window, so its only id decides.
    const PickWindow single = PickWindowAround(10, 10, 0, 320, 240);
    EXPECT_EQ(DecidePickedId({0}, single), 0u);
    EXPECT_EQ(DecidePickedId({42}, single), 42u);
}

// Each case gives the four channel bytes expected at one pixel. The values seen are 39 with alpha
// 255, 42 with alpha 128 and 60 with alpha 0.
TEST(GeometryRules, GridBitmap) {
    const auto grid = GridBitmap();
    ASSERT_EQ(grid.Width(), 400u);
    ASSERT_EQ(grid.Height(), 400u);
    struct Case {
        size_t x, y;
        std::array<int, 4> rgba;
    };
    const Case cases[] = {
        {0, 0, {39, 39, 39, 255}},    {399, 200, {39, 39, 39, 255}}, {40, 200, {42, 42, 42, 128}},
        {200, 41, {42, 42, 42, 128}}, {200, 38, {42, 42, 42, 128}},  {20, 20, {60, 60, 60, 0}},
        {42, 42, {60, 60, 60, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y);
        for (int channel = 0; channel < 4; ++channel) {
            EXPECT_EQ(grid(c.x, c.y)[channel], c.rgba[channel]);
        }
    }
}

// Arrow heads are three cones of 18 vertices each: y first, then x, then z. Each cone's indices
// are offset by its vertex start. Scale boxes are three groups of 8 vertices, and rings three
// loops of 121.
TEST(GeometryRules, GizmoParts) {
    const BuiltInMesh axes = GizmoAxesMesh();
    ASSERT_EQ(axes.vertices.size(), 6u);
    EXPECT_FLOAT_EQ(axes.vertices[3].position[1], 10.0f);
    EXPECT_FLOAT_EQ(axes.vertices[5].color[2], 0.8962694f);

    const BuiltInMesh arrows = GizmoArrowHeadsMesh();
    ASSERT_EQ(arrows.vertices.size(), 54u);
    ASSERT_EQ(arrows.indices.size(), 288u);
    // The y cone first: rim vertex 4 at angle pi/2, base centre, tip.
    EXPECT_NEAR(arrows.vertices[4].position[0], 0.0f, 1e-5f);
    EXPECT_FLOAT_EQ(arrows.vertices[4].position[1], 10.0f);
    EXPECT_FLOAT_EQ(arrows.vertices[4].position[2], 0.4f);
    EXPECT_FLOAT_EQ(arrows.vertices[17].position[1], 11.5f);
    // The x cone: x and y swapped, red; its indices offset by 18.
    EXPECT_FLOAT_EQ(arrows.vertices[18 + 17].position[0], 11.5f);
    EXPECT_FLOAT_EQ(arrows.vertices[18].color[0], 0.8227857f);
    // The x cone's indices start at 96, a third of 288, and refer to vertices shifted by 18.
    EXPECT_EQ(arrows.indices[96 + 2], 18u + 16u);
    EXPECT_FLOAT_EQ(arrows.vertices[36 + 17].position[2], 11.5f);

    const BuiltInMesh boxes = GizmoScaleBoxesMesh();
    ASSERT_EQ(boxes.vertices.size(), 24u);
    ASSERT_EQ(boxes.indices.size(), 108u);
    EXPECT_FLOAT_EQ(boxes.vertices[4].position[1], 10.8f);
    EXPECT_FLOAT_EQ(boxes.vertices[8 + 4].position[0], 10.8f);
    EXPECT_EQ(boxes.indices[36], 8u);

    const BuiltInMesh rings = GizmoRingsMesh();
    ASSERT_EQ(rings.vertices.size(), 363u);
    ASSERT_EQ(rings.indices.size(), 720u);
    // Each ring closes: its last vertex repeats the first within 1e-4.
    for (int ring = 0; ring < 3; ++ring) {
        const Vertex& first = rings.vertices[ring * 121];
        const Vertex& last = rings.vertices[ring * 121 + 120];
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_NEAR(first.position[axis], last.position[axis], 1e-4f);
        }
    }
    EXPECT_NEAR(rings.vertices[0].position[1], -10.0f, 1e-5f);  // x ring at theta = -pi
    // Index 240 starts the second ring's indices and refers to its first vertex, 121.
    EXPECT_EQ(rings.indices[240], 121u);

    // Two triangles sharing the diagonal from vertex 0 to vertex 2.
    EXPECT_EQ(FullScreenQuad().indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
}

// GizmoPartsShown returns four flags per mode: 0 shows parts 0 and 1, 2 shows 0 and 2, 1 only part
// 3, and 4 none. GizmoTransform puts the gizmo's position in model[12] and [13]. Its scale follows
// signed depth along the view direction: 50 ahead gives 1, 50 behind gives -1, the eye itself 0.
TEST(FrameRules, GizmoModesAndScale) {
    EXPECT_EQ(GizmoPartsShown(0), (std::array<bool, 4>{true, true, false, false}));
    EXPECT_EQ(GizmoPartsShown(2), (std::array<bool, 4>{true, false, true, false}));
    EXPECT_EQ(GizmoPartsShown(1), (std::array<bool, 4>{false, false, false, true}));
    EXPECT_EQ(GizmoPartsShown(4), (std::array<bool, 4>{false, false, false, false}));
    const float eye[3] = {0, 0, 0};
    const float target[3] = {0, 100, 0};
    const float ahead[3] = {5, 50, 0};
    const float behind[3] = {0, -50, 0};
    const TransformBlock front = GizmoTransform(eye, target, ahead);
    EXPECT_FLOAT_EQ(front.model[0], 1.0f);
    EXPECT_FLOAT_EQ(front.model[12], 5.0f);
    EXPECT_FLOAT_EQ(front.model[13], 50.0f);
    EXPECT_FLOAT_EQ(GizmoTransform(eye, target, behind).model[5], -1.0f);
    EXPECT_FLOAT_EQ(GizmoTransform(eye, target, eye).model[10], 0.0f);
}

// RatioColor weights the colours by the ratios and converts the mix to linear. Equal weights on
// red and blue give SrgbToLinear(0.5) in both channels and 0 green. All-zero or empty ratios give
// white.
TEST(CacheRules, RatioColours) {
    const std::vector<Eigen::Vector4f> colors = {{1, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 0, 1}};
    Eigen::VectorXd half(2);
    half << 1, 1;
    const Eigen::Vector3f mixed = RatioColor(half, colors);
    EXPECT_NEAR(mixed.x(), SrgbToLinear(0.5f), 1e-6f);
    EXPECT_NEAR(mixed.y(), 0.0f, 1e-6f);
    EXPECT_NEAR(mixed.z(), SrgbToLinear(0.5f), 1e-6f);
    EXPECT_EQ(RatioColor(Eigen::VectorXd::Zero(3), colors), Eigen::Vector3f::Ones());
    EXPECT_EQ(RatioColor(Eigen::VectorXd(), colors), Eigen::Vector3f::Ones());
    // More ratios than materials: only the first three count.
    Eigen::VectorXd longer(5);
    // Only the first three ratios count, so the single weight on the third colour, green, gives y
    // 1 and the 7s are ignored.
    longer << 0, 0, 1, 7, 7;
    EXPECT_NEAR(RatioColor(longer, colors).y(), 1.0f, 1e-6f);
    EXPECT_NEAR(SrgbToLinear(230.0f / 255.0f), 0.7913f, 1e-4f);
    // 0.04 lies below the sRGB threshold, so the linear branch x / 12.92 applies.
    EXPECT_FLOAT_EQ(SrgbToLinear(0.04f), 0.04f / 12.92f);
}

}  // namespace
}  // namespace Viewport
