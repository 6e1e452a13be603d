// Images of the viewport renderer: a Vulkan image with one view and its memory, the five kinds
// (sampled texture and four kinds of render target), layout transitions, upload with mipmap
// generation, and read-back of a pixel rectangle to host memory.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>

#include "base/Singleton.h"
#include "rendering/vulkan/DeviceAllocator.h"

namespace Viewport {

// min x, min y, max x, max y; max exclusive.
struct PixelRect {
    uint64_t minX = 0;
    uint64_t minY = 0;
    uint64_t maxX = 0;
    uint64_t maxY = 0;
    bool IsEmpty() const { return !(minX < maxX && minY < maxY); }
};

// Bytes per texel of the formats 1 to 130 (0 when unknown); bytes per 4x4 block of the
// block-compressed formats 131 to 156 (0 when not one of them).
uint32_t FormatTexelSize(VkFormat format);
uint32_t FormatBlockSize(VkFormat format);
// W x H x texel size; for block formats W x H / 16 x block size; 0 for an unknown format.
uint64_t ImageByteSize(VkFormat format, const PixelRect& rect);

struct ImageExtent {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 1;
};

class VulkanImage : public Base::Noncopyable {
public:
    VulkanImage(VkFormat format, ImageExtent extent, VkSampleCountFlagBits samples,
                VkImageUsageFlags usage, VkImageAspectFlags aspect, VkImageTiling tiling,
                uint32_t mipLevels);
    virtual ~VulkanImage();

    VkImage Image() const { return image; }
    VkImageView View() const { return view; }
    VkFormat Format() const { return format; }
    ImageExtent Extent() const { return extent; }
    uint32_t MipLevels() const { return mipLevels; }
    VkImageLayout CurrentLayout() const { return currentLayout; }

    void RecordLayoutTransition(VkCommandBuffer commandBuffer, VkImageLayout newLayout);
    void TransitionLayout(VkImageLayout newLayout);
    // Fills level 0 from data (ImageByteSize bytes), builds the mip chain, leaves the image ready
    // for sampling.
    void Upload(const void* data);
    void GenerateMipmaps(VkCommandBuffer commandBuffer);
    // The image must be in the transfer source layout (the render passes leave it there).
    void ReadRegion(const PixelRect& rect, void* destination);
    void Read(void* destination);

private:
    VkImage image = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    DeviceAllocation allocation;
    VkFormat format;
    VkImageLayout currentLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    ImageExtent extent;
    uint32_t mipLevels;
};

class Texture : public VulkanImage {
public:
    Texture(ImageExtent extent, VkFormat format, uint32_t mipLevels);
};

class ColorRenderTarget : public VulkanImage {
public:
    ColorRenderTarget(ImageExtent extent, VkFormat format, VkImageUsageFlags extraUsage);
};

class DepthRenderTarget : public VulkanImage {
public:
    DepthRenderTarget(ImageExtent extent, VkSampleCountFlagBits samples);
};

class MaskRenderTarget : public VulkanImage {
public:
    explicit MaskRenderTarget(ImageExtent extent);
};

class MsaaColorRenderTarget : public VulkanImage {
public:
    MsaaColorRenderTarget(ImageExtent extent, VkFormat format, VkSampleCountFlagBits samples);
};

// The mip extents a chain of levels gets: level i is max(w / 2^i, 1) x max(h / 2^i, 1).
ImageExtent MipExtent(ImageExtent extent, uint32_t level);

void CopyBufferToImage(VkCommandBuffer commandBuffer, VkBuffer buffer, VkImage image,
                       ImageExtent extent, const PixelRect& rect);
void CopyImageToBuffer(VkCommandBuffer commandBuffer, VkImage image, VkBuffer buffer,
                       ImageExtent extent, const PixelRect& rect);

}  // namespace Viewport
