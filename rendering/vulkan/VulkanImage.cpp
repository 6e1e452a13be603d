/*
 * Creates device-local 2D images with one view each and tracks each image's layout on the CPU,
 * recording a barrier whenever that layout changes. Pixels move between host memory and images
 * through staging and readback buffers on one-off command buffers from the context. Upload fills
 * level 0, builds the remaining mip levels by blits and leaves the image shader-readable;
 * ReadRegion expects the image already in transfer-source layout. Byte sizes come from tables
 * keyed by VkFormat value. The subclasses at the end fix format, usage, sample count and aspect
 * for textures and for each kind of render target.
 */
#include "rendering/vulkan/VulkanImage.h"

#include <algorithm>

#include "base/Logger.h"
#include "rendering/vulkan/VulkanBuffer.h"
#include "rendering/vulkan/VulkanCheck.h"
#include "rendering/vulkan/VulkanContext.h"

namespace Viewport {

namespace {

// An inclusive range of VkFormat enum values that all share one byte count.
struct FormatRange {
    int first;
    int last;
    uint32_t bytes;
};

// Bytes per texel for uncompressed formats. Ranges must not overlap, since Lookup returns the
// first match.
constexpr FormatRange TexelSizes[] = {
    {1, 1, 1},      {2, 8, 2},      {9, 15, 1},     {16, 22, 2},    {23, 36, 3},
    {37, 69, 4},    {70, 76, 2},    {77, 83, 4},    {84, 90, 6},    {91, 97, 8},
    {98, 100, 4},   {101, 103, 8},  {104, 106, 12}, {107, 109, 16}, {110, 112, 8},
    {113, 115, 16}, {116, 118, 24}, {119, 121, 32}, {122, 123, 4},  {124, 124, 2},
    {125, 126, 4},  {127, 127, 1},  {128, 128, 3},  {129, 129, 4},  {130, 130, 5},
};

// Bytes per compressed block. ImageByteSize treats each block as 16 texels.
constexpr FormatRange BlockSizes[] = {
    {131, 134, 8}, {135, 138, 16}, {139, 140, 8}, {141, 146, 16},
    {147, 150, 8}, {151, 152, 16}, {153, 154, 8}, {155, 156, 16},
};

template <size_t N>
uint32_t Lookup(const FormatRange (&table)[N], VkFormat format) {
    const int value = static_cast<int>(format);
    for (const FormatRange& range : table) {
        if (value >= range.first && value <= range.last) return range.bytes;
    }
    return 0;
}

struct AccessAndStage {
    VkAccessFlags access = 0;
    VkPipelineStageFlags stage = 0;
};

// Maps a layout to the access mask and pipeline stage used on either side of a barrier. For
// example, leaving UNDEFINED waits on nothing (TOP_OF_PIPE, no access), since old contents are
// discarded.
AccessAndStage ForLayout(VkImageLayout layout) {
    switch (layout) {
        case VK_IMAGE_LAYOUT_UNDEFINED:
            return {0, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT};
        case VK_IMAGE_LAYOUT_GENERAL:
            return {VK_ACCESS_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT};
        case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
            return {VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                    VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT};
        case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
            return {VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                    VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT};
        case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
            return {VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT};
        case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
            return {VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT};
        case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
            return {VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT};
        default:
            BaseLogger.Log(Base::Logger::Severity::Fatal, "Unsupported layout for access flags.",
                           "", 0);
            BaseLogger.Log(Base::Logger::Severity::Fatal, "Unsupported layout for stage flags.", "",
                           0);
            return {0, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT};
    }
}

// With bufferOffset, bufferRowLength and bufferImageHeight left at zero, the buffer is read as
// tightly packed at the start, so the buffer must hold exactly the region's texels in row order.
VkBufferImageCopy Region(ImageExtent extent, const PixelRect& rect) {
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    if (!rect.IsEmpty()) {
        region.imageOffset = {static_cast<int32_t>(rect.minX), static_cast<int32_t>(rect.minY), 0};
        region.imageExtent = {static_cast<uint32_t>(rect.maxX - rect.minX),
                              static_cast<uint32_t>(rect.maxY - rect.minY), 1};
    } else {
        region.imageExtent = {extent.width, extent.height, 1};
    }
    return region;
}

}  // namespace

uint32_t FormatTexelSize(VkFormat format) { return Lookup(TexelSizes, format); }
uint32_t FormatBlockSize(VkFormat format) { return Lookup(BlockSizes, format); }

// Width and height are widened to 64 bits before multiplying, so large rects do not wrap. For
// example, a 10x20 rect at 4 bytes per texel gives 800 bytes.
uint64_t ImageByteSize(VkFormat format, const PixelRect& rect) {
    const uint64_t width = rect.maxX - rect.minX;
    const uint64_t height = rect.maxY - rect.minY;
    if (uint32_t texel = FormatTexelSize(format)) return width * height * texel;
    // A format found in neither table gives 0.
    if (uint32_t block = FormatBlockSize(format)) {
        BaseLogger.Log(Base::Logger::Severity::Debug, "Image block formats are untested.", "", 0);
        // For block formats, 8x8 texels with 16-byte blocks gives 64/16*16 = 64. Dividing before
        // multiplying truncates when the area is not a multiple of 16.
        return width * height / 16 * block;
    }
    return 0;
}

// Each level halves by shifting, but never drops below 1. For example, 100x30 gives 12x3 at level
// 3 and 1x1 at level 6.
ImageExtent MipExtent(ImageExtent extent, uint32_t level) {
    return {std::max(extent.width >> level, 1u), std::max(extent.height >> level, 1u), 1};
}

VulkanImage::VulkanImage(VkFormat format, ImageExtent extent, VkSampleCountFlagBits samples,
                         VkImageUsageFlags usage, VkImageAspectFlags aspect, VkImageTiling tiling,
                         uint32_t mipLevels)
    : format(format), extent(extent), mipLevels(mipLevels) {
    VulkanContext& context = Context();
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {extent.width, extent.height, extent.depth};
    info.mipLevels = mipLevels;
    info.arrayLayers = 1;
    info.samples = samples;
    info.tiling = tiling;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The image starts UNDEFINED, which is also the initial value of currentLayout, so the first
    // transition needs no source access.
    image = context.Allocator().CreateImage(info, MemoryUsage::DeviceLocal, allocation,
                                            "Failed to create VkImage.");
    VkImageViewCreateInfo viewInfo{};
    viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    viewInfo.image = image;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    viewInfo.format = format;
    viewInfo.subresourceRange = {aspect, 0, mipLevels, 0, 1};
    VkResult result = vkCreateImageView(context.Device(), &viewInfo, nullptr, &view);
    // A constructor that fails never reaches the destructor, so the image and its memory are
    // released here before the failure is reported.
    if (result != VK_SUCCESS) {
        context.Allocator().DestroyImage(image, allocation);
        CheckVkResult(result, "Failed to create VkImageView.");
    }
}

VulkanImage::~VulkanImage() {
    VulkanContext& context = Context();
    if (view != VK_NULL_HANDLE) vkDestroyImageView(context.Device(), view, nullptr);
    context.Allocator().DestroyImage(image, allocation);
}

// Records a barrier only; currentLayout is updated at recording time, so command buffers must run
// in the order they were recorded for the tracked layout to stay true. The barrier covers every
// mip level but only the colour aspect.
void VulkanImage::RecordLayoutTransition(VkCommandBuffer commandBuffer, VkImageLayout newLayout) {
    if (newLayout == currentLayout) return;
    const AccessAndStage source = ForLayout(currentLayout);
    const AccessAndStage destination = ForLayout(newLayout);
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.srcAccessMask = source.access;
    barrier.dstAccessMask = destination.access;
    barrier.oldLayout = currentLayout;
    barrier.newLayout = newLayout;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, mipLevels, 0, 1};
    vkCmdPipelineBarrier(commandBuffer, source.stage, destination.stage, 0, 0, nullptr, 0, nullptr,
                         1, &barrier);
    currentLayout = newLayout;
}

// Records the same barrier as RecordLayoutTransition, then submits it on its own transfer command
// buffer; EndTemporaryCommandBuffer waits for it to finish before returning.
void VulkanImage::TransitionLayout(VkImageLayout newLayout) {
    if (newLayout == currentLayout) return;
    VulkanContext& context = Context();
    VkCommandBuffer commands = context.BeginTemporaryCommandBuffer(CommandPoolType::Transfer);
    RecordLayoutTransition(commands, newLayout);
    context.EndTemporaryCommandBuffer(commands, CommandPoolType::Transfer);
}

// data must hold ImageByteSize bytes for the whole level-0 extent. Level 0 is written; the other
// levels are left to GenerateMipmaps.
void VulkanImage::Upload(const void* data) {
    VulkanContext& context = Context();
    const PixelRect whole{0, 0, extent.width, extent.height};
    {
        VulkanBuffer staging(ImageByteSize(format, whole), VulkanBufferKind::Staging);
        staging.Write(data);
        VkCommandBuffer commands = context.BeginTemporaryCommandBuffer(CommandPoolType::Transfer);
        RecordLayoutTransition(commands, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        CopyBufferToImage(commands, staging.Handle(), image, extent, whole);
        context.EndTemporaryCommandBuffer(commands, CommandPoolType::Transfer);
    }
    // vkCmdBlitImage needs a queue with graphics capability, so mipmapped images switch to a
    // graphics pool; otherwise the final transition stays on the transfer pool.
    const CommandPoolType pool =
        mipLevels > 1 ? CommandPoolType::GraphicsTransient : CommandPoolType::Transfer;
    VkCommandBuffer commands = context.BeginTemporaryCommandBuffer(pool);
    if (mipLevels > 1) GenerateMipmaps(commands);
    RecordLayoutTransition(commands, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    context.EndTemporaryCommandBuffer(commands, pool);
}

// The level-by-level barriers below bypass RecordLayoutTransition, so currentLayout is fixed up by
// hand at the end.
void VulkanImage::GenerateMipmaps(VkCommandBuffer commandBuffer) {
    VulkanContext& context = Context();
    // Linear blits need the format to support linear filtering. The check only logs when support
    // is missing.
    if ((context.FormatProperties(format).optimalTilingFeatures &
         VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) == 0) {
        BaseLogger.Log(Base::Logger::Severity::Fatal, "Format does not support linear filtering.",
                       "", 0);
    }
    // Moves a single level from currentLayout to transfer source. Levels not yet moved are still
    // in currentLayout, which is the destination layout of each blit.
    auto levelToSource = [&](uint32_t level) {
        const AccessAndStage source = ForLayout(currentLayout);
        VkImageMemoryBarrier barrier{};
        barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        barrier.srcAccessMask = source.access;
        barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
        barrier.oldLayout = currentLayout;
        barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = image;
        barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, level, 1, 0, 1};
        vkCmdPipelineBarrier(commandBuffer, source.stage, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                             nullptr, 0, nullptr, 1, &barrier);
    };
    int32_t width = static_cast<int32_t>(extent.width);
    int32_t height = static_cast<int32_t>(extent.height);
    // Each pass turns level-1 into a source and blits it, halved, into level. For example, 8x2
    // becomes 4x1, then 2x1, then 1x1.
    for (uint32_t level = 1; level < mipLevels; ++level) {
        levelToSource(level - 1);
        VkImageBlit blit{};
        blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level - 1, 0, 1};
        blit.srcOffsets[1] = {width, height, 1};
        blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
        blit.dstOffsets[1] = {std::max(width / 2, 1), std::max(height / 2, 1), 1};
        vkCmdBlitImage(commandBuffer, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, image,
                       currentLayout, 1, &blit, VK_FILTER_LINEAR);
        if (width > 1) width /= 2;
        if (height > 1) height /= 2;
    }
    // The last level was only ever a blit target, so it is moved separately. After this, every
    // level is in transfer-source layout, which makes the single assignment below accurate.
    levelToSource(mipLevels - 1);
    currentLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
}

// The copy reads the image in transfer-source layout, so the caller must have moved it there
// first. destination must hold ImageByteSize bytes for the region.
void VulkanImage::ReadRegion(const PixelRect& rect, void* destination) {
    VulkanContext& context = Context();
    VkCommandBuffer commands = context.BeginTemporaryCommandBuffer(CommandPoolType::Transfer);
    // An empty rect reads the whole image, as in Region.
    const PixelRect region = rect.IsEmpty() ? PixelRect{0, 0, extent.width, extent.height} : rect;
    VulkanBuffer readback(ImageByteSize(format, region), VulkanBufferKind::Readback);
    CopyImageToBuffer(commands, image, readback.Handle(), extent, region);
    context.EndTemporaryCommandBuffer(commands, CommandPoolType::Transfer);
    // The host copy happens only after EndTemporaryCommandBuffer has waited for the GPU copy to
    // finish.
    readback.Read(destination);
}

void VulkanImage::Read(void* destination) {
    ReadRegion(PixelRect{0, 0, extent.width, extent.height}, destination);
}

// The image must already be in transfer-destination layout when the copy runs.
void CopyBufferToImage(VkCommandBuffer commandBuffer, VkBuffer buffer, VkImage image,
                       ImageExtent extent, const PixelRect& rect) {
    const VkBufferImageCopy region = Region(extent, rect);
    vkCmdCopyBufferToImage(commandBuffer, buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                           &region);
}

void CopyImageToBuffer(VkCommandBuffer commandBuffer, VkImage image, VkBuffer buffer,
                       ImageExtent extent, const PixelRect& rect) {
    const VkBufferImageCopy region = Region(extent, rect);
    vkCmdCopyImageToBuffer(commandBuffer, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1,
                           &region);
}

// Transfer-source usage is included because GenerateMipmaps blits from the image's own levels.
Texture::Texture(ImageExtent extent, VkFormat format, uint32_t mipLevels)
    : VulkanImage(format, extent, VK_SAMPLE_COUNT_1_BIT,
                  VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                      VK_IMAGE_USAGE_SAMPLED_BIT,
                  VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_TILING_OPTIMAL, mipLevels) {}

ColorRenderTarget::ColorRenderTarget(ImageExtent extent, VkFormat format,
                                     VkImageUsageFlags extraUsage)
    : VulkanImage(format, extent, VK_SAMPLE_COUNT_1_BIT,
                  VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | extraUsage, VK_IMAGE_ASPECT_COLOR_BIT,
                  VK_IMAGE_TILING_OPTIMAL, 1) {}

// Transient usage lets the driver drop depth contents once the pass ends. The format is the depth
// format the context picked for the device.
DepthRenderTarget::DepthRenderTarget(ImageExtent extent, VkSampleCountFlagBits samples)
    : VulkanImage(
          Context().PhysicalDevice().depthFormat, extent, samples,
          VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT,
          VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_TILING_OPTIMAL, 1) {}

MaskRenderTarget::MaskRenderTarget(ImageExtent extent)
    : VulkanImage(VK_FORMAT_R8G8B8A8_UNORM, extent, VK_SAMPLE_COUNT_1_BIT,
                  VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                  VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_TILING_OPTIMAL, 1) {}

// The multisampled colour is transient as well, since only its resolved copy is kept.
MsaaColorRenderTarget::MsaaColorRenderTarget(ImageExtent extent, VkFormat format,
                                             VkSampleCountFlagBits samples)
    : VulkanImage(format, extent, samples,
                  VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT,
                  VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_TILING_OPTIMAL, 1) {}

}  // namespace Viewport
