// The descriptor objects behind the shader interface: the three set layouts (frame, type,
// object), a pool, the frame set with its eight uniform buffers, the nine type sets with their
// mode blocks, the pipeline layout and the template from which every object set is written (its
// unused bindings aimed at small placeholders). One lives in the context for the renderables;
// every view owns another for its frame uniforms.
#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <memory>
#include <vector>

#include "rendering/vulkan/Descriptors.h"
#include "rendering/vulkan/ShaderInterface.h"

namespace Viewport {

inline constexpr uint32_t ObjectBindingCount = 7;

class VulkanShaderResources {
public:
    VulkanShaderResources();
    ~VulkanShaderResources();
    VulkanShaderResources(const VulkanShaderResources&) = delete;
    VulkanShaderResources& operator=(const VulkanShaderResources&) = delete;

    VkDescriptorSet FrameSet() const { return frameSet; }
    VkDescriptorSet TypeSet(RenderableType type) const {
        return typeSets[static_cast<size_t>(type)];
    }
    VkPipelineLayout PipelineLayout() const { return pipelineLayout; }
    VkDescriptorSetLayout ObjectLayout() const { return objectLayout; }
    VulkanUniformBufferResource& FrameUniform(uint32_t binding) { return *frameUniforms[binding]; }

    // The seven template writes aimed at set; the image and buffer infos they point to live in
    // this object (the caller replaces the ones it owns before the update).
    std::array<VkWriteDescriptorSet, ObjectBindingCount> ObjectDescriptorWrites(
        VkDescriptorSet set) const;

private:
    void release();

    VkDescriptorSetLayout frameLayout = VK_NULL_HANDLE;
    VkDescriptorSetLayout typeLayout = VK_NULL_HANDLE;
    VkDescriptorSetLayout objectLayout = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet frameSet = VK_NULL_HANDLE;
    std::array<std::unique_ptr<VulkanUniformBufferResource>, 8> frameUniforms;
    std::array<VkDescriptorSet, RenderableTypeCount> typeSets{};
    std::array<std::unique_ptr<VulkanUniformBufferResource>, RenderableTypeCount> typeUniforms;
    std::unique_ptr<VulkanUniformBufferResource> placeholderBuffer;
    std::unique_ptr<VulkanTextureCombinedImageSamplerResource> placeholderLabels;
    std::unique_ptr<VulkanTextureCombinedImageSamplerResource> placeholderColors;
    VkDescriptorBufferInfo placeholderBufferInfo{};
    VkDescriptorImageInfo placeholderLabelInfo{};
    VkDescriptorImageInfo placeholderColorInfo{};
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
};

}  // namespace Viewport
