// The graphics pipelines of one view, all built from the uber shader pair with one vertex layout
// and one pipeline layout: scene triangles, scene lines, mask, composition and object id. Their
// viewport and scissor are fixed, so a resize rebuilds all five (in one call, through the view's
// pipeline cache). Also the base of the per-pass command buffers with its one-renderable draw.
#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>

#include "base/Singleton.h"
#include "rendering/vulkan/ShaderInterface.h"
#include "rendering/vulkan/VulkanRenderPass.h"

namespace Viewport {

class Renderable;
class VulkanFrameBuffer;
class VulkanShaderResources;

enum class PipelineKind : uint32_t {
    SceneTriangles = 0,
    SceneLines = 1,
    Mask = 2,
    Composition = 3,
    ObjectId = 4,
};

// The pipeline a renderable of a type is drawn with.
PipelineKind PipelineFor(RenderableType type, bool objectIdPass);

class VulkanPipelines {
public:
    VulkanPipelines();
    ~VulkanPipelines();
    VulkanPipelines(const VulkanPipelines&) = delete;
    VulkanPipelines& operator=(const VulkanPipelines&) = delete;

    void CreatePipelines(const VulkanShaderResources& resources, uint32_t width, uint32_t height);
    VkPipeline Pipeline(RenderableType type, bool objectIdPass) const {
        return pipelines[static_cast<size_t>(PipelineFor(type, objectIdPass))];
    }
    // Pipelines that exist now (0 or 5).
    uint32_t LiveCount() const;

    const VulkanSceneRenderPass& SceneRenderPass() const { return scenePass; }
    const VulkanMaskRenderPass& MaskRenderPass() const { return maskPass; }
    const VulkanCompositionRenderPass& CompositionRenderPass() const { return compositionPass; }
    const VulkanObjectIdRenderPass& ObjectIdRenderPass() const { return objectIdPass; }

private:
    void destroyPipelines();

    VulkanSceneRenderPass scenePass;
    VulkanMaskRenderPass maskPass;
    VulkanCompositionRenderPass compositionPass;
    VulkanObjectIdRenderPass objectIdPass;
    VkPipelineCache cache = VK_NULL_HANDLE;
    std::array<VkPipeline, 5> pipelines{};
};

class VulkanCommandBuffer : public Base::NoncopyableMovable {
public:
    VulkanCommandBuffer() = default;
    virtual ~VulkanCommandBuffer();

    void Recreate(const VulkanPipelines* pipelines, const VulkanFrameBuffer* frameBuffer,
                  uint32_t width, uint32_t height);
    VkCommandBuffer Handle() const { return commandBuffer; }
    void Free();

    // One renderable inside a render pass whose frame set is bound: nothing when absent,
    // invisible or without indices.
    static void DrawRenderable(const Renderable* renderable, const VulkanShaderResources& resources,
                               VkCommandBuffer commandBuffer, const VulkanPipelines& pipelines,
                               bool objectIdPass);

protected:
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    const VulkanPipelines* pipelines = nullptr;
    const VulkanFrameBuffer* frameBuffer = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
};

void BeginCommandBuffer(VkCommandBuffer commandBuffer);
void EndCommandBuffer(VkCommandBuffer commandBuffer);

}  // namespace Viewport
