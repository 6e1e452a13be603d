/*
 * Builds the render passes of a view. The base class owns one VkRenderPass, destroys it if it is
 * not null, and on move hands it over and leaves the source null. Each subclass constructor
 * describes its attachments with Attachment and its single subpass with Subpass, then calls
 * create, which adds the same two external dependencies. Depth, where present, is always
 * attachment 0, and the colour attachment follows it.
 */
#include "rendering/vulkan/VulkanRenderPass.h"

#include <array>
#include <utility>

#include "rendering/vulkan/VulkanCheck.h"
#include "rendering/vulkan/VulkanContext.h"

namespace Viewport {

namespace {

// The initial layout is undefined, so earlier contents are never kept before a load. Stencil is
// always ignored. The sample count is cast directly; for example 4 becomes VK_SAMPLE_COUNT_4_BIT.
VkAttachmentDescription Attachment(VkFormat format, uint32_t samples, VkAttachmentLoadOp load,
                                   VkAttachmentStoreOp store, VkImageLayout finalLayout) {
    VkAttachmentDescription attachment{};
    attachment.format = format;
    attachment.samples = static_cast<VkSampleCountFlagBits>(samples);
    attachment.loadOp = load;
    attachment.storeOp = store;
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    attachment.finalLayout = finalLayout;
    return attachment;
}

// Shared by the scene and object id passes, which both put depth at index 0.
constexpr VkAttachmentReference DepthReference{0, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};

// Always exactly one colour attachment. Resolve and depth may be null, as in the mask and
// composition passes.
VkSubpassDescription Subpass(const VkAttachmentReference* color,
                             const VkAttachmentReference* resolve,
                             const VkAttachmentReference* depth) {
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = color;
    subpass.pResolveAttachments = resolve;
    subpass.pDepthStencilAttachment = depth;
    return subpass;
}

}  // namespace

VulkanRenderPass::~VulkanRenderPass() {
    if (renderPass != VK_NULL_HANDLE) vkDestroyRenderPass(Context().Device(), renderPass, nullptr);
}

// The source is left null, so its destructor does not destroy the moved handle.
VulkanRenderPass::VulkanRenderPass(VulkanRenderPass&& other) noexcept
    : renderPass(std::exchange(other.renderPass, VK_NULL_HANDLE)) {}

void VulkanRenderPass::create(const VkAttachmentDescription* attachments, uint32_t attachmentCount,
                              const VkSubpassDescription& subpass) {
    // The first dependency makes fragment shader reads from before the pass finish before this
    // pass writes colour. The second makes this pass's colour writes visible to later fragment
    // shader reads, so a following pass can sample what this one stored.
    std::array<VkSubpassDependency, 2> dependencies{};
    dependencies[0].srcSubpass = VK_SUBPASS_EXTERNAL;
    dependencies[0].dstSubpass = 0;
    dependencies[0].srcStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    dependencies[0].dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dependencies[0].srcAccessMask = VK_ACCESS_SHADER_READ_BIT;
    dependencies[0].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    dependencies[0].dependencyFlags = VK_DEPENDENCY_BY_REGION_BIT;
    dependencies[1].srcSubpass = 0;
    dependencies[1].dstSubpass = VK_SUBPASS_EXTERNAL;
    dependencies[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dependencies[1].dstStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    dependencies[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    dependencies[1].dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    dependencies[1].dependencyFlags = VK_DEPENDENCY_BY_REGION_BIT;
    VkRenderPassCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    info.attachmentCount = attachmentCount;
    info.pAttachments = attachments;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = static_cast<uint32_t>(dependencies.size());
    info.pDependencies = dependencies.data();
    CheckVkResult(vkCreateRenderPass(Context().Device(), &info, nullptr, &renderPass),
                  "Failed to create render pass.");
}

VulkanSceneRenderPass::VulkanSceneRenderPass() {
    const VulkanContext& context = Context();
    const uint32_t samples = context.SampleCount();
    // Multisampled depth and colour are cleared and discarded; only the single-sample resolve
    // target is stored. It ends in the shader-read layout so it can be sampled, and its count of 1
    // against SampleCount() is what lets it resolve.
    const std::array<VkAttachmentDescription, 3> attachments = {
        Attachment(context.PhysicalDevice().depthFormat, samples, VK_ATTACHMENT_LOAD_OP_CLEAR,
                   VK_ATTACHMENT_STORE_OP_DONT_CARE,
                   VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL),
        Attachment(VK_FORMAT_R8G8B8A8_SRGB, samples, VK_ATTACHMENT_LOAD_OP_CLEAR,
                   VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL),
        Attachment(VK_FORMAT_R8G8B8A8_SRGB, 1, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                   VK_ATTACHMENT_STORE_OP_STORE, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL),
    };
    const VkAttachmentReference color{1, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    const VkAttachmentReference resolve{2, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    create(attachments.data(), 3, Subpass(&color, &resolve, &DepthReference));
}

VulkanObjectIdRenderPass::VulkanObjectIdRenderPass() {
    // Single-sampled, matching the pipeline's single state. The UNORM colour is stored without
    // sRGB encoding and left as a transfer source, the layout ReadRegion requires.
    const std::array<VkAttachmentDescription, 2> attachments = {
        Attachment(Context().PhysicalDevice().depthFormat, 1, VK_ATTACHMENT_LOAD_OP_CLEAR,
                   VK_ATTACHMENT_STORE_OP_DONT_CARE,
                   VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL),
        Attachment(VK_FORMAT_R8G8B8A8_UNORM, 1, VK_ATTACHMENT_LOAD_OP_CLEAR,
                   VK_ATTACHMENT_STORE_OP_STORE, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL),
    };
    const VkAttachmentReference color{1, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    create(attachments.data(), 2, Subpass(&color, nullptr, &DepthReference));
}

VulkanMaskRenderPass::VulkanMaskRenderPass() {
    // One UNORM colour target, cleared and stored, with no depth. It ends in the shader-read
    // layout so a later pass can sample it.
    const VkAttachmentDescription attachment =
        Attachment(VK_FORMAT_R8G8B8A8_UNORM, 1, VK_ATTACHMENT_LOAD_OP_CLEAR,
                   VK_ATTACHMENT_STORE_OP_STORE, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    const VkAttachmentReference color{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    create(&attachment, 1, Subpass(&color, nullptr, nullptr));
}

VulkanCompositionRenderPass::VulkanCompositionRenderPass() {
    // The output image is cleared, stored and left as a transfer source, ready for read-back
    // without another transition.
    const VkAttachmentDescription attachment =
        Attachment(VK_FORMAT_R8G8B8A8_SRGB, 1, VK_ATTACHMENT_LOAD_OP_CLEAR,
                   VK_ATTACHMENT_STORE_OP_STORE, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    const VkAttachmentReference color{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    create(&attachment, 1, Subpass(&color, nullptr, nullptr));
}

}  // namespace Viewport
