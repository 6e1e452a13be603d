/*
 * Wraps Vulkan descriptor pools, set layouts, set allocation and samplers in free functions that
 * use the device from Context() and pass failures to CheckVkResult with a message. The three
 * resource classes build on these. A uniform buffer resource exposes its whole buffer for
 * descriptor writes. A texture resource owns both its image and its repeat-addressed sampler. A
 * dynamic resource owns only a sampler and takes the image view and layout at each write.
 */
#include "rendering/vulkan/Descriptors.h"

#include <algorithm>

#include "rendering/vulkan/VulkanCheck.h"
#include "rendering/vulkan/VulkanContext.h"

namespace Viewport {

std::vector<VkDescriptorPoolSize> DescriptorPoolSizes(uint32_t uniformBuffers, uint32_t samplers) {
    std::vector<VkDescriptorPoolSize> sizes;
    // Zero counts are skipped, so (3, 0) yields one uniform-buffer entry and no sampler entry.
    if (uniformBuffers > 0) sizes.push_back({VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, uniformBuffers});
    if (samplers > 0) sizes.push_back({VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, samplers});
    return sizes;
}

VkDescriptorPool CreateDescriptorPool(uint32_t uniformBuffers, uint32_t samplers,
                                      uint32_t maxSets) {
    const std::vector<VkDescriptorPoolSize> sizes = DescriptorPoolSizes(uniformBuffers, samplers);
    VkDescriptorPoolCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    info.maxSets = maxSets;
    info.poolSizeCount = static_cast<uint32_t>(sizes.size());
    // `sizes` must stay alive until vkCreateDescriptorPool returns, because the create info only
    // points into it.
    info.pPoolSizes = sizes.data();
    VkDescriptorPool pool = VK_NULL_HANDLE;
    CheckVkResult(vkCreateDescriptorPool(Context().Device(), &info, nullptr, &pool),
                  "Unable to create a descriptor pool");
    return pool;
}

void DestroyDescriptorPool(VkDescriptorPool pool) {
    // Null handles are ignored, so these destroy functions can be called on members that were
    // never created.
    if (pool != VK_NULL_HANDLE) vkDestroyDescriptorPool(Context().Device(), pool, nullptr);
}

VkDescriptorSetLayout CreateDescriptorSetLayout(const std::vector<DescriptorBinding>& bindings) {
    std::vector<VkDescriptorSetLayoutBinding> layoutBindings;
    for (uint32_t i = 0; i < bindings.size(); ++i) {
        // Binding numbers are positions in `bindings`, so the order of the vector fixes the shader
        // binding slots. No immutable samplers are set.
        layoutBindings.push_back({i, bindings[i].descriptorType, bindings[i].descriptorCount,
                                  bindings[i].stageFlags, nullptr});
    }
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = static_cast<uint32_t>(layoutBindings.size());
    info.pBindings = layoutBindings.data();
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    CheckVkResult(vkCreateDescriptorSetLayout(Context().Device(), &info, nullptr, &layout),
                  "Could not create a descriptor set layout.");
    return layout;
}

void DestroyDescriptorSetLayout(VkDescriptorSetLayout layout) {
    if (layout != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(Context().Device(), layout, nullptr);
}

std::vector<VkDescriptorSet> AllocateDescriptorSets(
    VkDescriptorPool pool, uint32_t count, const std::vector<VkDescriptorSetLayout>& layouts) {
    VkDescriptorSetAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    info.descriptorPool = pool;
    info.descriptorSetCount = count;
    // Vulkan reads `count` layouts from this array, so `layouts` must hold at least `count`
    // entries.
    info.pSetLayouts = layouts.data();
    std::vector<VkDescriptorSet> sets(count);
    CheckVkResult(vkAllocateDescriptorSets(Context().Device(), &info, sets.data()),
                  "Failed to allocate descriptor sets.");
    return sets;
}

VkSamplerCreateInfo SamplerInfo(VkFilter magnification, VkFilter minification, uint32_t mipLevels,
                                VkSamplerAddressMode addressMode, bool deviceHasAnisotropy) {
    VkSamplerCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    info.magFilter = magnification;
    info.minFilter = minification;
    info.mipmapMode =
        mipLevels > 1 ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = info.addressModeV = info.addressModeW = addressMode;
    info.mipLodBias = 0.0f;
    const bool anisotropy = mipLevels > 1 && deviceHasAnisotropy;
    info.anisotropyEnable = anisotropy ? VK_TRUE : VK_FALSE;
    info.maxAnisotropy = anisotropy ? 16.0f : 1.0f;
    info.compareEnable = VK_FALSE;
    info.compareOp = VK_COMPARE_OP_ALWAYS;
    info.minLod = 0.0f;
    // maxLod equals the level count. For example, 4 levels give 4.0 and 1 level gives 1.0.
    info.maxLod = static_cast<float>(mipLevels);
    info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    info.unnormalizedCoordinates = VK_FALSE;
    return info;
}

VkSampler CreateSampler(VkFilter magnification, VkFilter minification, uint32_t mipLevels,
                        VkSamplerAddressMode addressMode) {
    const VulkanContext& context = Context();
    VkSamplerCreateInfo info =
        SamplerInfo(magnification, minification, mipLevels, addressMode,
                    context.PhysicalDevice().features.samplerAnisotropy == VK_TRUE);
    // The device may allow less than 16.
    if (info.anisotropyEnable) {
        // For example, if the device limit is 8, the requested 16 becomes 8. The clamp runs only
        // when anisotropy was enabled, so the 1.0 default is left alone.
        info.maxAnisotropy = std::min(
            info.maxAnisotropy, context.PhysicalDevice().properties.limits.maxSamplerAnisotropy);
    }
    VkSampler sampler = VK_NULL_HANDLE;
    CheckVkResult(vkCreateSampler(context.Device(), &info, nullptr, &sampler),
                  "Failed to create a sampler.");
    return sampler;
}

void DestroySampler(VkSampler sampler) {
    if (sampler != VK_NULL_HANDLE) vkDestroySampler(Context().Device(), sampler, nullptr);
}

VulkanUniformBufferResource::VulkanUniformBufferResource(VkDeviceSize size)
    : buffer(size, VulkanBufferKind::Uniform) {}

VulkanTextureCombinedImageSamplerResource::VulkanTextureCombinedImageSamplerResource(
    ImageExtent extent, VkFormat format, VkFilter magnification, VkFilter minification,
    uint32_t mipLevels)
    : texture(std::make_unique<Texture>(extent, format, mipLevels)) {
    // Repeat addressing lets texture coordinates outside 0 to 1 tile the texture.
    sampler = CreateSampler(magnification, minification, mipLevels, VK_SAMPLER_ADDRESS_MODE_REPEAT);
}

VulkanTextureCombinedImageSamplerResource::~VulkanTextureCombinedImageSamplerResource() {
    // The sampler is destroyed here. The texture is released after this body, when the unique_ptr
    // member is destroyed.
    DestroySampler(sampler);
}

VulkanDynamicCombinedImageSamplerResource::VulkanDynamicCombinedImageSamplerResource(
    VkFilter magnification, VkFilter minification, uint32_t mipLevels,
    VkSamplerAddressMode addressMode)
    : sampler(CreateSampler(magnification, minification, mipLevels, addressMode)) {}

VulkanDynamicCombinedImageSamplerResource::~VulkanDynamicCombinedImageSamplerResource() {
    DestroySampler(sampler);
}

}  // namespace Viewport
