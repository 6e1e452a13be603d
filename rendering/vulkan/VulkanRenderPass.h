// The four render passes of a view: scene (multisampled colour with depth, resolved into a
// sampled image; also used by the gizmo pass), object id (ids for picking, left ready for
// read-back), mask (selection mask and its edges) and composition (the output image, left ready
// for read-back). One subpass each, with the same two external dependencies.
#pragma once

#include <vulkan/vulkan.h>

#include "base/Singleton.h"

namespace Viewport {

class VulkanRenderPass : public Base::NoncopyableMovable {
public:
    virtual ~VulkanRenderPass();
    VulkanRenderPass(VulkanRenderPass&& other) noexcept;
    VulkanRenderPass& operator=(VulkanRenderPass&&) = delete;

    VkRenderPass Handle() const { return renderPass; }

protected:
    VulkanRenderPass() = default;
    void create(const VkAttachmentDescription* attachments, uint32_t attachmentCount,
                const VkSubpassDescription& subpass);

private:
    VkRenderPass renderPass = VK_NULL_HANDLE;
};

class VulkanSceneRenderPass : public VulkanRenderPass {
public:
    VulkanSceneRenderPass();
};

class VulkanObjectIdRenderPass : public VulkanRenderPass {
public:
    VulkanObjectIdRenderPass();
};

class VulkanMaskRenderPass : public VulkanRenderPass {
public:
    VulkanMaskRenderPass();
};

class VulkanCompositionRenderPass : public VulkanRenderPass {
public:
    VulkanCompositionRenderPass();
};

}  // namespace Viewport
