/*
 * Builds and tears down the framebuffers of a view's passes. Each subclass creates its own render
 * targets and passes their views to the shared createFramebuffer helper. Create always begins with
 * Destroy, so calling it again after a resize replaces every target and the framebuffer. A
 * subclass Destroy runs the base Destroy first, so the framebuffer is destroyed before the images
 * whose views it refers to.
 */
#include "rendering/vulkan/VulkanFrameBuffer.h"

#include "rendering/vulkan/VulkanCheck.h"
#include "rendering/vulkan/VulkanContext.h"
#include "rendering/vulkan/VulkanRenderPass.h"

namespace Viewport {

// The destructor names its own Destroy because, while a destructor runs, only this class's version
// is reachable. Derived destructors have already run theirs, and since the handle and pointer were
// cleared, this second pass does nothing.
VulkanFrameBuffer::~VulkanFrameBuffer() { VulkanFrameBuffer::Destroy(); }

void VulkanFrameBuffer::Destroy() {
    if (framebuffer != VK_NULL_HANDLE)
        vkDestroyFramebuffer(Context().Device(), framebuffer, nullptr);
    // Clearing the handle makes Destroy safe to repeat, which Create and the chain of destructors
    // both rely on.
    framebuffer = VK_NULL_HANDLE;
    colorTarget.reset();
}

// The attachment count and order come straight from views, so the list each Create passes must
// match the attachments of renderPass one for one; name only labels the failure message.
void VulkanFrameBuffer::createFramebuffer(const VulkanRenderPass& renderPass,
                                          const std::vector<VkImageView>& views, uint32_t width,
                                          uint32_t height, const std::string& name) {
    VkFramebufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    info.renderPass = renderPass.Handle();
    info.attachmentCount = static_cast<uint32_t>(views.size());
    info.pAttachments = views.data();
    info.width = width;
    info.height = height;
    info.layers = 1;
    CheckVkResult(vkCreateFramebuffer(Context().Device(), &info, nullptr, &framebuffer),
                  "Failed to create framebuffer: " + name);
}

MsaaDepthFrameBuffer::~MsaaDepthFrameBuffer() { MsaaDepthFrameBuffer::Destroy(); }

void MsaaDepthFrameBuffer::Destroy() {
    VulkanFrameBuffer::Destroy();
    msaaColorTarget.reset();
    depthTarget.reset();
}

void MsaaDepthFrameBuffer::Create(const VulkanRenderPass& renderPass, uint32_t width,
                                  uint32_t height) {
    Destroy();
    // Depth and multisampled colour must share one sample count, so both take it from the context
    // rather than from a parameter.
    const auto samples = static_cast<VkSampleCountFlagBits>(Context().SampleCount());
    const ImageExtent extent{width, height, 1};
    depthTarget = std::make_unique<DepthRenderTarget>(extent, samples);
    msaaColorTarget =
        std::make_unique<MsaaColorRenderTarget>(extent, VK_FORMAT_R8G8B8A8_SRGB, samples);
    // The resolved single-sample colour is kept in colorTarget with sampled usage, so later passes
    // can read it through ColorTarget().
    colorTarget = std::make_unique<ColorRenderTarget>(extent, VK_FORMAT_R8G8B8A8_SRGB,
                                                      VK_IMAGE_USAGE_SAMPLED_BIT);
    // The order depth, multisampled colour, resolved colour is the attachment order the scene
    // render pass is expected to declare.
    createFramebuffer(renderPass,
                      {depthTarget->View(), msaaColorTarget->View(), colorTarget->View()}, width,
                      height, "Scene");
}

ObjectIdFrameBuffer::~ObjectIdFrameBuffer() { ObjectIdFrameBuffer::Destroy(); }

void ObjectIdFrameBuffer::Destroy() {
    VulkanFrameBuffer::Destroy();
    depthTarget.reset();
}

void ObjectIdFrameBuffer::Create(const VulkanRenderPass& renderPass, uint32_t width,
                                 uint32_t height) {
    Destroy();
    const ImageExtent extent{width, height, 1};
    depthTarget = std::make_unique<DepthRenderTarget>(extent, VK_SAMPLE_COUNT_1_BIT);
    // UNORM keeps the written bytes unconverted, where SRGB would alter them, and transfer-source
    // usage lets ReadRegion copy ids back to the host.
    colorTarget = std::make_unique<ColorRenderTarget>(extent, VK_FORMAT_R8G8B8A8_UNORM,
                                                      VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
    createFramebuffer(renderPass, {depthTarget->View(), colorTarget->View()}, width, height,
                      "Object ID");
}

void MaskFrameBuffer::Create(const VulkanRenderPass& renderPass, uint32_t width, uint32_t height) {
    Destroy();
    // The mask pass has no depth target, so the base Destroy, which handles only colorTarget and
    // the framebuffer, is enough here.
    colorTarget = std::make_unique<MaskRenderTarget>(ImageExtent{width, height, 1});
    createFramebuffer(renderPass, {colorTarget->View()}, width, height, "Mask");
}

void CompositionFrameBuffer::Create(const VulkanRenderPass& renderPass, uint32_t width,
                                    uint32_t height) {
    Destroy();
    // The composition output gets transfer-source usage so the finished image can be copied out of
    // the device.
    colorTarget = std::make_unique<ColorRenderTarget>(
        ImageExtent{width, height, 1}, VK_FORMAT_R8G8B8A8_SRGB, VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
    createFramebuffer(renderPass, {colorTarget->View()}, width, height, "Composition");
}

}  // namespace Viewport
