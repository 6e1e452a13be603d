// What shaders read through descriptor sets: pools, set layouts and samplers, and the resources
// that feed descriptor writes (a uniform buffer, a texture with its sampler, and a sampler for
// render targets that are replaced at every resize).
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/Singleton.h"
#include "rendering/vulkan/VulkanBuffer.h"
#include "rendering/vulkan/VulkanImage.h"

namespace Viewport {

struct DescriptorBinding {
    VkDescriptorType descriptorType;
    uint32_t descriptorCount;
    VkShaderStageFlags stageFlags;
};

// Only non-zero counts get a pool size.
std::vector<VkDescriptorPoolSize> DescriptorPoolSizes(uint32_t uniformBuffers, uint32_t samplers);
VkDescriptorPool CreateDescriptorPool(uint32_t uniformBuffers, uint32_t samplers, uint32_t maxSets);
void DestroyDescriptorPool(VkDescriptorPool pool);
VkDescriptorSetLayout CreateDescriptorSetLayout(const std::vector<DescriptorBinding>& bindings);
void DestroyDescriptorSetLayout(VkDescriptorSetLayout layout);
std::vector<VkDescriptorSet> AllocateDescriptorSets(
    VkDescriptorPool pool, uint32_t count, const std::vector<VkDescriptorSetLayout>& layouts);

// The sampler description: mipmaps linear and anisotropy 16 only with more than one level (and
// anisotropy only when the device has it).
VkSamplerCreateInfo SamplerInfo(VkFilter magnification, VkFilter minification, uint32_t mipLevels,
                                VkSamplerAddressMode addressMode, bool deviceHasAnisotropy);
VkSampler CreateSampler(VkFilter magnification, VkFilter minification, uint32_t mipLevels,
                        VkSamplerAddressMode addressMode);
void DestroySampler(VkSampler sampler);

class VulkanShaderResource : public Base::Noncopyable {
public:
    virtual ~VulkanShaderResource() = default;
    virtual VkDescriptorType DescriptorType() const = 0;
};

class VulkanUniformBufferResource : public VulkanShaderResource {
public:
    explicit VulkanUniformBufferResource(VkDeviceSize size);
    VkDescriptorType DescriptorType() const override { return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER; }
    VkDescriptorBufferInfo BufferInfo() const { return {buffer.Handle(), 0, buffer.Size()}; }
    void Write(const void* block) { buffer.Write(block); }
    VulkanBuffer& Buffer() { return buffer; }

private:
    VulkanBuffer buffer;
};

class VulkanTextureCombinedImageSamplerResource : public VulkanShaderResource {
public:
    VulkanTextureCombinedImageSamplerResource(ImageExtent extent, VkFormat format,
                                              VkFilter magnification, VkFilter minification,
                                              uint32_t mipLevels);
    ~VulkanTextureCombinedImageSamplerResource() override;
    VkDescriptorType DescriptorType() const override {
        return VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    }
    VkDescriptorImageInfo ImageInfo() const {
        return {sampler, texture->View(), texture->CurrentLayout()};
    }
    Texture& Image() { return *texture; }
    const Texture& Image() const { return *texture; }

private:
    std::unique_ptr<Texture> texture;
    VkSampler sampler = VK_NULL_HANDLE;
};

class VulkanDynamicCombinedImageSamplerResource : public VulkanShaderResource {
public:
    VulkanDynamicCombinedImageSamplerResource(VkFilter magnification, VkFilter minification,
                                              uint32_t mipLevels, VkSamplerAddressMode addressMode);
    ~VulkanDynamicCombinedImageSamplerResource() override;
    VkDescriptorType DescriptorType() const override {
        return VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    }
    VkDescriptorImageInfo ImageInfo(VkImageView view, VkImageLayout layout) const {
        return {sampler, view, layout};
    }

private:
    VkSampler sampler = VK_NULL_HANDLE;
};

}  // namespace Viewport
