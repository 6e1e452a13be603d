/*
 * Builds the five graphics pipelines of a view and records draws with them. CreatePipelines fills
 * one shared VkGraphicsPipelineCreateInfo and copies it per variant, changing only render pass,
 * topology, sample count and blending, then creates all five in one call through the cache.
 * PipelineFor maps a renderable type to a PipelineKind, which is also the pipelines array index.
 * VulkanCommandBuffer owns one primary buffer from the graphics pool, and DrawRenderable binds
 * pipeline, buffers and descriptor sets 1 and 2 for one indexed draw.
 */
#include "rendering/vulkan/VulkanPipelines.h"

#include "rendering/vulkan/Renderable.h"
#include "rendering/vulkan/VulkanCheck.h"
#include "rendering/vulkan/VulkanContext.h"
#include "rendering/vulkan/VulkanFrameBuffer.h"
#include "rendering/vulkan/VulkanShaderResources.h"

namespace Viewport {

// The object id pass overrides the type, so every renderable draws with the ObjectId pipeline
// there. Example: GizmoRings outside that pass gives SceneLines (1), so Pipeline() returns
// pipelines[1], the line-list pipeline of the scene pass.
PipelineKind PipelineFor(RenderableType type, bool objectIdPass) {
    if (objectIdPass) return PipelineKind::ObjectId;
    switch (type) {
        case RenderableType::GizmoAxes:
        case RenderableType::GizmoRings:
            return PipelineKind::SceneLines;
        case RenderableType::SelectionMask:
        case RenderableType::MaskEdgeDetection:
            return PipelineKind::Mask;
        case RenderableType::Composition:
            return PipelineKind::Composition;
        default:
            return PipelineKind::SceneTriangles;
    }
}

// The cache starts empty. Pipelines stay null, and LiveCount returns 0, until CreatePipelines
// runs.
VulkanPipelines::VulkanPipelines() {
    VkPipelineCacheCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
    CheckVkResult(vkCreatePipelineCache(Context().Device(), &info, nullptr, &cache),
                  "Failed to create pipeline cache.");
}

// The render pass members are destroyed after this body, so the pipelines that use them go first.
VulkanPipelines::~VulkanPipelines() {
    VkDevice device = Context().Device();
    vkDestroyPipelineCache(device, cache, nullptr);
    destroyPipelines();
}

// Null handles are skipped and every slot is reset to null, so calling this twice is harmless.
void VulkanPipelines::destroyPipelines() {
    for (VkPipeline& pipeline : pipelines) {
        if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(Context().Device(), pipeline, nullptr);
        pipeline = VK_NULL_HANDLE;
    }
}

uint32_t VulkanPipelines::LiveCount() const {
    uint32_t count = 0;
    for (VkPipeline pipeline : pipelines) count += pipeline != VK_NULL_HANDLE ? 1 : 0;
    return count;
}

void VulkanPipelines::CreatePipelines(const VulkanShaderResources& resources, uint32_t width,
                                      uint32_t height) {
    // A second call, for instance after a resize, first drops the old handles. By Vulkan rules, no
    // pending command buffer may still use them.
    destroyPipelines();
    const VulkanContext& context = Context();
    const VkPhysicalDeviceFeatures& features = context.PhysicalDevice().features;

    std::array<VkPipelineShaderStageCreateInfo, 2> stages{};
    stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = context.VertexShader();
    stages[0].pName = "main";
    stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = context.FragmentShader();
    stages[1].pName = "main";

    // Locations 0 to 2 are three floats each at offsets 0, 12 and 24, and location 3 is two floats
    // at 36. Vertex must match this layout and be at least 44 bytes, since its size is the stride.
    const VkVertexInputBindingDescription binding{0, sizeof(Vertex), VK_VERTEX_INPUT_RATE_VERTEX};
    const std::array<VkVertexInputAttributeDescription, 4> attributes = {{
        {0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},
        {1, 0, VK_FORMAT_R32G32B32_SFLOAT, 12},
        {2, 0, VK_FORMAT_R32G32B32_SFLOAT, 24},
        {3, 0, VK_FORMAT_R32G32_SFLOAT, 36},
    }};
    VkPipelineVertexInputStateCreateInfo vertexInput{};
    vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    vertexInput.vertexBindingDescriptionCount = 1;
    vertexInput.pVertexBindingDescriptions = &binding;
    vertexInput.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
    vertexInput.pVertexAttributeDescriptions = attributes.data();

    VkPipelineInputAssemblyStateCreateInfo triangles{};
    triangles.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    triangles.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    // A copy of the triangle state with only the topology changed; the two scene pipelines differ
    // only in this.
    VkPipelineInputAssemblyStateCreateInfo lines = triangles;
    lines.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST;

    // Viewport and scissor are baked in, with no dynamic state. Example: 1920 x 1080 gives the
    // viewport (0, 0, 1920, 1080) with depth 0 to 1 and the same scissor, so the framebuffer must
    // have that size.
    const VkViewport viewport{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height),
                              0.0f, 1.0f};
    const VkRect2D scissor{{0, 0}, {width, height}};
    VkPipelineViewportStateCreateInfo viewportState{};
    viewportState.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    viewportState.viewportCount = 1;
    viewportState.pViewports = &viewport;
    viewportState.scissorCount = 1;
    viewportState.pScissors = &scissor;

    VkPipelineRasterizationStateCreateInfo rasterization{};
    rasterization.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    rasterization.polygonMode = VK_POLYGON_MODE_FILL;
    rasterization.cullMode = VK_CULL_MODE_NONE;
    rasterization.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    // Vulkan allows a width other than 1 only with the wideLines feature.
    rasterization.lineWidth = features.wideLines ? 4.0f : 1.0f;

    // Sample shading only where the device enabled it.
    const bool sampleShading = features.sampleRateShading == VK_TRUE;
    VkPipelineMultisampleStateCreateInfo multisampled{};
    multisampled.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    // The context's count, for example 4, is cast directly, since the sample count bits equal
    // their counts. This must match the scene pass attachments, which use the same SampleCount().
    multisampled.rasterizationSamples = static_cast<VkSampleCountFlagBits>(context.SampleCount());
    multisampled.sampleShadingEnable = sampleShading ? VK_TRUE : VK_FALSE;
    multisampled.minSampleShading = 0.3f;
    // The mask, composition and object id passes have single-sampled attachments and use this
    // copy.
    VkPipelineMultisampleStateCreateInfo single = multisampled;
    single.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;

    VkPipelineDepthStencilStateCreateInfo depth{};
    depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    depth.depthTestEnable = VK_TRUE;
    depth.depthWriteEnable = VK_TRUE;
    // A fragment passes only when its depth is greater than the stored one, so larger depth counts
    // as nearer. The depth bounds are unused because their test stays off. Vulkan ignores this
    // state for the mask and composition passes, whose subpass has no depth attachment.
    depth.depthCompareOp = VK_COMPARE_OP_GREATER;
    depth.minDepthBounds = 0.0f;
    depth.maxDepthBounds = 1.0f;

    // Colour blends source over destination by source alpha, and alpha keeps the larger value
    // (with MAX, Vulkan ignores the factors). Example: source (1, 0, 0, 0.5) over destination (0,
    // 0, 1, 0.8) gives colour (0.5, 0, 0.5) and alpha 0.8.
    VkPipelineColorBlendAttachmentState blended{};
    blended.blendEnable = VK_TRUE;
    blended.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
    blended.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    blended.colorBlendOp = VK_BLEND_OP_ADD;
    blended.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    blended.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    blended.alphaBlendOp = VK_BLEND_OP_MAX;
    blended.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                             VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendAttachmentState opaque = blended;
    opaque.blendEnable = VK_FALSE;
    VkPipelineColorBlendStateCreateInfo blendOn{};
    blendOn.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    blendOn.attachmentCount = 1;
    blendOn.pAttachments = &blended;
    VkPipelineColorBlendStateCreateInfo blendOff = blendOn;
    blendOff.pAttachments = &opaque;

    // State shared by all five pipelines. Subpass 0 is the only subpass of each render pass, and
    // index -1 with no derivative flag means no base pipeline.
    VkGraphicsPipelineCreateInfo common{};
    common.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    common.stageCount = static_cast<uint32_t>(stages.size());
    common.pStages = stages.data();
    common.pVertexInputState = &vertexInput;
    common.pViewportState = &viewportState;
    common.pRasterizationState = &rasterization;
    common.pDepthStencilState = &depth;
    common.layout = resources.PipelineLayout();
    common.subpass = 0;
    common.basePipelineIndex = -1;

    struct Variant {
        const VulkanRenderPass* pass;
        const VkPipelineInputAssemblyStateCreateInfo* topology;
        const VkPipelineMultisampleStateCreateInfo* multisample;
        const VkPipelineColorBlendStateCreateInfo* blend;
        bool depth;
    };
    // The order must follow PipelineKind 0 to 4, because infos[i] produces pipelines[i] and
    // Pipeline() indexes by that enum.
    const std::array<Variant, 5> variants = {{
        {&scenePass, &triangles, &multisampled, &blendOn, true},
        {&scenePass, &lines, &multisampled, &blendOn, true},
        {&maskPass, &triangles, &single, &blendOff, false},
        {&compositionPass, &triangles, &single, &blendOff, false},
        {&objectIdPass, &triangles, &single, &blendOff, true},
    }};
    // The pointers in these infos refer to locals of this function, which stay alive until the
    // creation call below returns.
    std::array<VkGraphicsPipelineCreateInfo, 5> infos{};
    for (size_t i = 0; i < variants.size(); ++i) {
        infos[i] = common;
        infos[i].renderPass = variants[i].pass->Handle();
        infos[i].pInputAssemblyState = variants[i].topology;
        infos[i].pMultisampleState = variants[i].multisample;
        infos[i].pColorBlendState = variants[i].blend;
    }
    VkResult result =
        vkCreateGraphicsPipelines(context.Device(), cache, static_cast<uint32_t>(infos.size()),
                                  infos.data(), nullptr, pipelines.data());
    // After a failed batch some handles may still be valid. Destroying them here leaves LiveCount
    // at 0 before the result is checked.
    if (result != VK_SUCCESS) destroyPipelines();
    CheckVkResult(result, "Failed to create graphics pipelines.");
}

VulkanCommandBuffer::~VulkanCommandBuffer() { Free(); }

// The buffer goes back to the graphics pool, where Recreate allocates it. It is reset to null, so
// a second call, or the destructor after this, does nothing.
void VulkanCommandBuffer::Free() {
    if (commandBuffer == VK_NULL_HANDLE) return;
    VulkanContext& context = Context();
    vkFreeCommandBuffers(context.Device(), context.CommandPool(CommandPoolType::Graphics), 1,
                         &commandBuffer);
    commandBuffer = VK_NULL_HANDLE;
}

// Stores non-owning pointers and the size for the subclasses, then allocates a fresh primary
// buffer; nothing is recorded here. The old buffer must not be pending on the GPU when it is
// freed.
void VulkanCommandBuffer::Recreate(const VulkanPipelines* newPipelines,
                                   const VulkanFrameBuffer* newFrameBuffer, uint32_t newWidth,
                                   uint32_t newHeight) {
    VulkanContext& context = Context();
    const VkCommandPool pool = context.CommandPool(CommandPoolType::Graphics);
    if (commandBuffer != VK_NULL_HANDLE) {
        vkFreeCommandBuffers(context.Device(), pool, 1, &commandBuffer);
        commandBuffer = VK_NULL_HANDLE;
    }
    pipelines = newPipelines;
    frameBuffer = newFrameBuffer;
    width = newWidth;
    height = newHeight;
    VkCommandBufferAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    info.commandPool = pool;
    info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    info.commandBufferCount = 1;
    CheckVkResult(vkAllocateCommandBuffers(context.Device(), &info, &commandBuffer),
                  "Failed to allocate command buffer.");
}

void VulkanCommandBuffer::DrawRenderable(const Renderable* renderable,
                                         const VulkanShaderResources& resources,
                                         VkCommandBuffer commandBuffer,
                                         const VulkanPipelines& pipelines, bool objectIdPass) {
    if (renderable == nullptr || !renderable->Visible()) return;
    // Indices are 32-bit, as bound below, so the byte size divided by 4 is the count. Example: 24
    // bytes give 6 indices, and a size under 4 gives 0, which draws nothing.
    const uint32_t indexCount = static_cast<uint32_t>(renderable->IndexBufferSize() / 4);
    if (indexCount == 0) return;
    vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS,
                      pipelines.Pipeline(renderable->Type(), objectIdPass));
    // Each draw pushes a zeroed constant block to the fragment stage, so no values are left over
    // from the previous draw.
    const ObjectPushConstants zero{};
    vkCmdPushConstants(commandBuffer, resources.PipelineLayout(), VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                       sizeof(zero), &zero);
    const VkBuffer vertexBuffer = renderable->VertexBuffer();
    const VkDeviceSize offset = 0;
    // Binding 0 at offset 0, matching the single binding description of the pipelines.
    vkCmdBindVertexBuffers(commandBuffer, 0, 1, &vertexBuffer, &offset);
    vkCmdBindIndexBuffer(commandBuffer, renderable->IndexBuffer(), 0, VK_INDEX_TYPE_UINT32);
    // Sets 1 and 2 are bound here. Set 0 stays as the caller bound it.
    const std::array<VkDescriptorSet, 2> sets = {resources.TypeSet(renderable->Type()),
                                                 renderable->ObjectSet()};
    vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS,
                            resources.PipelineLayout(), 1, 2, sets.data(), 0, nullptr);
    // One instance, starting at index 0 with vertex offset 0.
    vkCmdDrawIndexed(commandBuffer, indexCount, 1, 0, 0, 0);
}

// Begins with no usage flags; a failure is passed to CheckVkResult with its message.
void BeginCommandBuffer(VkCommandBuffer commandBuffer) {
    VkCommandBufferBeginInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    CheckVkResult(vkBeginCommandBuffer(commandBuffer, &info), "Failed to begin command buffer.");
}

void EndCommandBuffer(VkCommandBuffer commandBuffer) {
    CheckVkResult(vkEndCommandBuffer(commandBuffer), "Failed to end command buffer.");
}

}  // namespace Viewport
