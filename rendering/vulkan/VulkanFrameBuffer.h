// The frame buffers of a view's passes, each owning the render targets it draws into: "Scene"
// (depth, multisampled colour, resolved colour; also the gizmo pass), "Object ID" (depth, ids),
// "Mask" (the selection mask and its edges) and "Composition" (the output image). Create builds
// the targets and the framebuffer for a size; it is called again after every resize.
#pragma once

#include <vulkan/vulkan.h>

#include <memory>
#include <string>
#include <vector>

#include "base/Singleton.h"
#include "rendering/vulkan/VulkanImage.h"

namespace Viewport {

class VulkanRenderPass;

class VulkanFrameBuffer : public Base::NoncopyableMovable {
public:
    virtual ~VulkanFrameBuffer();
    VulkanFrameBuffer(VulkanFrameBuffer&&) = default;
    VulkanFrameBuffer& operator=(VulkanFrameBuffer&&) = default;

    virtual void Create(const VulkanRenderPass& renderPass, uint32_t width, uint32_t height) = 0;
    virtual void Destroy();

    VkFramebuffer Handle() const { return framebuffer; }
    // The image later passes sample or that is read back; null before Create.
    VulkanImage* ColorTarget() const { return colorTarget.get(); }

protected:
    VulkanFrameBuffer() = default;
    void createFramebuffer(const VulkanRenderPass& renderPass,
                           const std::vector<VkImageView>& views, uint32_t width, uint32_t height,
                           const std::string& name);

    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    std::unique_ptr<VulkanImage> colorTarget;
};

class MsaaDepthFrameBuffer : public VulkanFrameBuffer {
public:
    MsaaDepthFrameBuffer() = default;
    ~MsaaDepthFrameBuffer() override;
    void Create(const VulkanRenderPass& renderPass, uint32_t width, uint32_t height) override;
    void Destroy() override;

private:
    std::unique_ptr<VulkanImage> depthTarget;
    std::unique_ptr<VulkanImage> msaaColorTarget;
};

class ObjectIdFrameBuffer : public VulkanFrameBuffer {
public:
    ObjectIdFrameBuffer() = default;
    ~ObjectIdFrameBuffer() override;
    void Create(const VulkanRenderPass& renderPass, uint32_t width, uint32_t height) override;
    void Destroy() override;

private:
    std::unique_ptr<VulkanImage> depthTarget;
};

class MaskFrameBuffer : public VulkanFrameBuffer {
public:
    MaskFrameBuffer() = default;
    void Create(const VulkanRenderPass& renderPass, uint32_t width, uint32_t height) override;
};

class CompositionFrameBuffer : public VulkanFrameBuffer {
public:
    CompositionFrameBuffer() = default;
    void Create(const VulkanRenderPass& renderPass, uint32_t width, uint32_t height) override;
};

}  // namespace Viewport
