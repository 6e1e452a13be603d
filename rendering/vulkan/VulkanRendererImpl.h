// The per-view state behind VulkanRenderer: its shader resources and pipelines, the frame
// buffers and recorded command buffers of the five frame passes and the object-id pass, the
// semaphores that chain the passes, the frame fence, the gizmo and the slice plane.
#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <cfloat>
#include <cstdint>
#include <memory>

#include "rendering/vulkan/Renderable.h"
#include "rendering/vulkan/VulkanFrameBuffer.h"
#include "rendering/vulkan/VulkanPipelines.h"
#include "rendering/vulkan/VulkanRenderer.h"
#include "rendering/vulkan/VulkanShaderResources.h"

namespace Viewport {

class RenderableCache;

class SceneCommandBuffer : public VulkanCommandBuffer {
public:
    void Record(const VulkanShaderResources& resources, RenderableCache& cache,
                const Renderable* slicePlane);
};
class MaskCommandBuffer : public VulkanCommandBuffer {
public:
    // Without the outline the mask stays empty, so no selection is drawn.
    void Record(const VulkanShaderResources& resources, RenderableCache& cache, bool outline);
};
class MaskEdgeDetectionCommandBuffer : public VulkanCommandBuffer {
public:
    void Record(const VulkanShaderResources& resources, const Renderable& rectangle);
};
class GizmoCommandBuffer : public VulkanCommandBuffer {
public:
    void Record(const VulkanShaderResources& resources, RenderableCache& cache, int32_t gizmoMode);
};
class CompositionCommandBuffer : public VulkanCommandBuffer {
public:
    void Record(const VulkanShaderResources& resources, const Renderable& rectangle);
};
class ObjectIdCommandBuffer : public VulkanCommandBuffer {
public:
    void Record(const VulkanShaderResources& resources, RenderableCache& cache);
};

// The parts of the gizmo a mode shows (keys of cache list 2).
std::array<bool, 4> GizmoPartsShown(int32_t mode);
// Uniform scale d x 0.02 (d the pivot's distance along the viewing direction), then the move
// to the pivot.
TransformBlock GizmoTransform(const float eye[3], const float target[3], const float pivot[3]);

class VulkanRendererImpl {
public:
    VulkanRendererImpl(uint32_t width, uint32_t height);
    ~VulkanRendererImpl();
    VulkanRendererImpl(const VulkanRendererImpl&) = delete;
    VulkanRendererImpl& operator=(const VulkanRendererImpl&) = delete;

    void Render(const VulkanRenderer::FrameParameters& parameters);
    void ReadImage(unsigned char* destination);
    uint32_t PickObjectId(uint32_t x, uint32_t y, uint8_t radius);
    void Resize(uint32_t newWidth, uint32_t newHeight);
    void SetGizmoPosition(const std::array<float, 3>& position) { gizmoPosition = position; }
    void SetGizmoMode(int32_t mode);
    void SetSliceImage(const Core::Bitmap* labels, const std::array<float, 5>& plane);
    void MarkDirty() {
        commandBuffersDirty = true;
        objectIdDirty = true;
    }

    // For tests and benchmarks.
    const VulkanPipelines& Pipelines() const { return *pipelines; }
    bool CommandBuffersDirty() const { return commandBuffersDirty; }
    bool ObjectIdDirty() const { return objectIdDirty; }
    uint32_t ObjectIdPassCount() const { return objectIdPasses; }
    float SliceHeight() const { return sliceHeight; }
    VulkanShaderResources& ShaderResources() { return *shaderResources; }

private:
    void recreateSizeDependent();
    void writeFrameUniforms(const VulkanRenderer::FrameParameters& parameters);
    void submitFrame();
    void submitObjectIdPass(const ObjectIdCommandBuffer& commandBuffer);
    void release();

    std::unique_ptr<VulkanShaderResources> shaderResources;
    uint32_t width;
    uint32_t height;
    bool sizeChanged = true;
    std::unique_ptr<VulkanPipelines> pipelines;
    MsaaDepthFrameBuffer sceneFrameBuffer;
    SceneCommandBuffer sceneCommands;
    VkSemaphore sceneSemaphore = VK_NULL_HANDLE;
    MaskFrameBuffer maskFrameBuffer;
    MaskCommandBuffer maskCommands;
    VkSemaphore maskSelectedSemaphore = VK_NULL_HANDLE;
    MaskFrameBuffer edgeFrameBuffer;
    MaskEdgeDetectionCommandBuffer edgeCommands;
    std::unique_ptr<MaskEdgeDetectionRectangle> edgeRectangle;
    VkSemaphore maskEdgeDetectionSemaphore = VK_NULL_HANDLE;
    MsaaDepthFrameBuffer gizmoFrameBuffer;
    GizmoCommandBuffer gizmoCommands;
    VkSemaphore gizmoSemaphore = VK_NULL_HANDLE;
    CompositionFrameBuffer compositionFrameBuffer;
    CompositionCommandBuffer compositionCommands;
    std::unique_ptr<CompositionRectangle> compositionRectangle;
    bool commandBuffersDirty = true;
    ObjectIdFrameBuffer objectIdFrameBuffer;
    ObjectIdCommandBuffer objectIdCommands;
    bool objectIdDirty = true;
    VkFence renderFence = VK_NULL_HANDLE;
    bool objectIdStale = true;
    std::array<float, 3> gizmoPosition = {0.0f, 0.0f, 0.0f};
    int32_t gizmoMode = 4;
    bool selectionOutline = true;
    std::unique_ptr<RenderableObject> slicePlane;
    float sliceHeight = FLT_MAX;
    bool composed = false;
    uint32_t objectIdPasses = 0;
};

}  // namespace Viewport
