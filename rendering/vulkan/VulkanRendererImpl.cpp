/*
 * Records and submits, per view, six Vulkan passes: scene, selection mask, mask edge detection,
 * gizmo, composition and object id. Resize, SetGizmoMode, SetSliceImage and cache changes only set
 * flags; the next Render rebuilds the size-dependent frame buffers and re-records the stale
 * command buffers. Render then writes the frame uniforms and submits the five frame passes in one
 * call. Semaphores chain them, and a fence blocks until the composed image is ready for ReadImage.
 * The object-id pass runs only from PickObjectId, and only when a frame was rendered or its
 * recording changed since the last pick.
 */
#include "rendering/vulkan/VulkanRendererImpl.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/Bitmap.h"
#include "core/Camera.h"
#include "rendering/vulkan/Picking.h"
#include "rendering/vulkan/RenderableCache.h"
#include "rendering/vulkan/ViewportProfile.h"
#include "rendering/vulkan/VulkanCheck.h"
#include "rendering/vulkan/VulkanContext.h"

namespace Viewport {

namespace {

// Clear colour of the scene pass for all three channels; the backgroundColor frame parameter does
// not change it.
constexpr float SceneBackground = 0.7913f;  // sRGB 230

// Begins the buffer, binds the frame set and begins the pass with two clear values.
void BeginPass(VkCommandBuffer commands, const VulkanShaderResources& resources,
               VkRenderPass renderPass, const VulkanFrameBuffer& frameBuffer, uint32_t width,
               uint32_t height, const std::array<VkClearValue, 2>& clears) {
    BeginCommandBuffer(commands);
    // Set 0 holds the frame uniforms that writeFrameUniforms fills; binding it once here serves
    // every draw in the pass, while BindGeometry binds sets 1 and 2 per renderable.
    const VkDescriptorSet frameSet = resources.FrameSet();
    vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, resources.PipelineLayout(),
                            0, 1, &frameSet, 0, nullptr);
    VkRenderPassBeginInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    info.renderPass = renderPass;
    info.framebuffer = frameBuffer.Handle();
    info.renderArea = {{0, 0}, {width, height}};
    // Vulkan indexes pClearValues by attachment number, so each caller's pair follows the
    // attachment order of its render pass.
    info.clearValueCount = static_cast<uint32_t>(clears.size());
    info.pClearValues = clears.data();
    vkCmdBeginRenderPass(commands, &info, VK_SUBPASS_CONTENTS_INLINE);
}

void EndPass(VkCommandBuffer commands) {
    vkCmdEndRenderPass(commands);
    EndCommandBuffer(commands);
}

VkClearValue Depth(float depth) {
    VkClearValue value{};
    value.depthStencil = {depth, 0};
    return value;
}

VkClearValue Color(float r, float g, float b, float a) {
    VkClearValue value{};
    value.color = {{r, g, b, a}};
    return value;
}

// Zeroes the fragment push constants, so draws that push nothing of their own (gizmo parts,
// selection mask) read key 0 and a zero colour rather than values left from an earlier draw.
void PushZero(VkCommandBuffer commands, const VulkanShaderResources& resources) {
    const ObjectPushConstants zero{};
    vkCmdPushConstants(commands, resources.PipelineLayout(), VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                       sizeof(zero), &zero);
}

// typeSet picks the per-type set 1 apart from the renderable's own type, so the mask pass can draw
// a model's geometry and object set with the SelectionMask type set; indices are 32-bit.
void BindGeometry(VkCommandBuffer commands, const VulkanShaderResources& resources,
                  const Renderable& renderable, RenderableType typeSet) {
    const VkBuffer vertexBuffer = renderable.VertexBuffer();
    const VkDeviceSize offset = 0;
    vkCmdBindVertexBuffers(commands, 0, 1, &vertexBuffer, &offset);
    vkCmdBindIndexBuffer(commands, renderable.IndexBuffer(), 0, VK_INDEX_TYPE_UINT32);
    const std::array<VkDescriptorSet, 2> sets = {resources.TypeSet(typeSet),
                                                 renderable.ObjectSet()};
    vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, resources.PipelineLayout(),
                            1, 2, sets.data(), 0, nullptr);
}

// Scene pushes key and colour, ObjectId pushes the key with the id pipelines, Gizmo keeps the zero
// push.
enum class ListPass { Scene, ObjectId, Gizmo };

// One cache list under its shared lock; pipelines are bound only when they change.
void DrawList(VkCommandBuffer commands, const VulkanShaderResources& resources,
              const VulkanPipelines& pipelines, RenderableCache& cache, size_t list,
              ListPass pass) {
    // The shared lock spans the whole walk over the list, so no cache update changes the list
    // while it is read.
    cache.LockShared();
    PushZero(commands, resources);
    VkPipeline bound = VK_NULL_HANDLE;
    for (const auto& [key, renderable] : cache.List(list)) {
        // IndexBufferSize is in bytes; fewer than 4 bytes means not even one index, so the entry
        // is skipped along with null and hidden ones.
        if (!renderable || !renderable->Visible() || renderable->IndexBufferSize() < 4) continue;
        // The second argument selects the object-id variant of the type's pipeline.
        const VkPipeline pipeline =
            pipelines.Pipeline(renderable->Type(), pass == ListPass::ObjectId);
        // Consecutive renderables of one type share a pipeline, so a run of models binds it once.
        if (pipeline != bound) {
            vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
            bound = pipeline;
        }
        BindGeometry(commands, resources, *renderable, renderable->Type());
        if (pass != ListPass::Gizmo) {
            ObjectPushConstants push{};
            // In the ObjectId pass this key is what the shaders write into the id image that
            // PickObjectId reads back.
            push.key = key;
            // Only RenderableObject carries a colour; other renderables, and every draw of the
            // ObjectId pass, keep the zero colour.
            const auto* object = dynamic_cast<const RenderableObject*>(renderable.get());
            if (pass == ListPass::Scene && object != nullptr) {
                std::copy(object->Color().begin(), object->Color().end(), push.color);
            }
            vkCmdPushConstants(commands, resources.PipelineLayout(), VK_SHADER_STAGE_FRAGMENT_BIT,
                               0, sizeof(push), &push);
        }
        // Bytes to index count: 36 bytes give 9 indices, that is 3 triangles; leftover bytes below
        // 4 are ignored.
        vkCmdDrawIndexed(commands, static_cast<uint32_t>(renderable->IndexBufferSize() / 4), 1, 0,
                         0, 0);
    }
    cache.UnlockShared();
}

VkSemaphore CreateSemaphore(const char* message) {
    VkSemaphoreCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkSemaphore semaphore = VK_NULL_HANDLE;
    // The message goes to CheckVkResult together with the result of vkCreateSemaphore.
    CheckVkResult(vkCreateSemaphore(Context().Device(), &info, nullptr, &semaphore), message);
    return semaphore;
}

}  // namespace

// Entry i tells whether the gizmo part with key i in GizmoList is shown: translate shows parts 0
// and 1, rotate only 3, scale 0 and 2. Any other mode, including the initial 4, hides all four.
std::array<bool, 4> GizmoPartsShown(int32_t mode) {
    switch (mode) {
        case 0:
            return {true, true, false, false};
        case 1:
            return {false, false, false, true};
        case 2:
            return {true, false, true, false};
        default:
            return {false, false, false, false};
    }
}

// distance is pivot minus eye projected on the unit viewing direction, so the scale grows with
// depth. Example: eye (0,0,100), target origin, pivot (10,0,0): t-e = (0,0,-100), length 100, dot
// 10000, distance 100, scale 2.
TransformBlock GizmoTransform(const float eye[3], const float target[3], const float pivot[3]) {
    const Eigen::Vector3f e(eye[0], eye[1], eye[2]);
    const Eigen::Vector3f t(target[0], target[1], target[2]);
    const Eigen::Vector3f p(pivot[0], pivot[1], pivot[2]);
    const float length = (t - e).norm();
    const float distance = length > 0.0f ? (p - e).dot(t - e) / length : 0.0f;
    const float scale = distance * 0.02f;
    Eigen::Matrix4f model = Eigen::Matrix4f::Identity();
    model.diagonal() << scale, scale, scale, 1.0f;
    model.topRightCorner<3, 1>() = p;
    TransformBlock block{};
    // Eigen maps in column-major order, so block.model holds the translation in elements 12 to 14.
    Eigen::Map<Eigen::Matrix4f>{block.model} = model;
    Eigen::Matrix4f normal = Eigen::Matrix4f::Zero();
    // Normals take the inverse transpose of the 3x3 part; for a uniform scale s that is a diagonal
    // of 1/s.
    normal.topLeftCorner<3, 3>() = model.topLeftCorner<3, 3>().inverse().transpose();
    normal(3, 3) = 1.0f;
    Eigen::Map<Eigen::Matrix4f>{block.normal} = normal;
    return block;
}

void SceneCommandBuffer::Record(const VulkanShaderResources& resources, RenderableCache& cache,
                                const Renderable* slicePlane) {
    // Depth and colour attachments are both cleared; the colour gets SceneBackground, opaque.
    BeginPass(commandBuffer, resources, pipelines->SceneRenderPass().Handle(), *frameBuffer, width,
              height,
              {Depth(0.0f), Color(SceneBackground, SceneBackground, SceneBackground, 1.0f)});
    DrawList(commandBuffer, resources, *pipelines, cache, RenderableCache::PickableList,
             ListPass::Scene);
    // The slice plane is drawn after the pickable models and before the other list; slicePlane is
    // null while no plane is set.
    DrawRenderable(slicePlane, resources, commandBuffer, *pipelines, false);
    DrawList(commandBuffer, resources, *pipelines, cache, RenderableCache::OtherList,
             ListPass::Scene);
    EndPass(commandBuffer);
}

void MaskCommandBuffer::Record(const VulkanShaderResources& resources, RenderableCache& cache,
                               bool outline) {
    // Both attachments are cleared to transparent zero, so without drawn selections the mask stays
    // empty.
    BeginPass(commandBuffer, resources, pipelines->MaskRenderPass().Handle(), *frameBuffer, width,
              height, {Color(0, 0, 0, 0), Color(0, 0, 0, 0)});
    // The lock covers SelectedRenderables, which the cache hands out by reference.
    cache.LockShared();
    const std::vector<Renderable*>& selected = cache.SelectedRenderables();
    if (outline && !selected.empty()) {
        vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS,
                          pipelines->Pipeline(RenderableType::SelectionMask, false));
        // One zero push serves every selected draw, since the mask pipeline gets no per-object
        // values.
        PushZero(commandBuffer, resources);
        for (const Renderable* renderable : selected) {
            if (!renderable->Visible() || renderable->IndexBufferSize() < 4) continue;
            BindGeometry(commandBuffer, resources, *renderable, RenderableType::SelectionMask);
            vkCmdDrawIndexed(commandBuffer,
                             static_cast<uint32_t>(renderable->IndexBufferSize() / 4), 1, 0, 0, 0);
        }
    }
    cache.UnlockShared();
    EndPass(commandBuffer);
}

void MaskEdgeDetectionCommandBuffer::Record(const VulkanShaderResources& resources,
                                            const Renderable& rectangle) {
    // Samples the mask colour target through edgeRectangle, bound in recreateSizeDependent, and
    // writes edgeFrameBuffer; it depends only on the size, so it is recorded once per size.
    BeginPass(commandBuffer, resources, pipelines->MaskRenderPass().Handle(), *frameBuffer, width,
              height, {Color(0, 0, 0, 0), Color(0, 0, 0, 0)});
    DrawRenderable(&rectangle, resources, commandBuffer, *pipelines, false);
    EndPass(commandBuffer);
}

void GizmoCommandBuffer::Record(const VulkanShaderResources& resources, RenderableCache& cache,
                                int32_t gizmoMode) {
    // Visibility is applied at recording time, because DrawList skips hidden renderables while
    // recording; a new mode therefore needs a new recording, which SetGizmoMode asks for through
    // commandBuffersDirty.
    const std::array<bool, 4> shown = GizmoPartsShown(gizmoMode);
    // The exclusive lock is needed because this writes to the gizmo renderables of the shared
    // cache; keys of 4 or more are hidden.
    cache.Lock();
    for (const auto& [key, renderable] : cache.List(RenderableCache::GizmoList)) {
        renderable->SetVisible(key < shown.size() && shown[key]);
    }
    cache.Unlock();
    BeginPass(commandBuffer, resources, pipelines->SceneRenderPass().Handle(), *frameBuffer, width,
              height, {Depth(0.0f), Color(0, 0, 0, 0)});
    DrawList(commandBuffer, resources, *pipelines, cache, RenderableCache::GizmoList,
             ListPass::Gizmo);
    EndPass(commandBuffer);
}

void CompositionCommandBuffer::Record(const VulkanShaderResources& resources,
                                      const Renderable& rectangle) {
    // Reads the scene, edge and gizmo colour targets bound to compositionRectangle in
    // recreateSizeDependent; like the edge pass it is recorded once per size.
    BeginPass(commandBuffer, resources, pipelines->CompositionRenderPass().Handle(), *frameBuffer,
              width, height, {Color(0, 0, 0, 0), Color(0, 0, 0, 0)});
    DrawRenderable(&rectangle, resources, commandBuffer, *pipelines, false);
    EndPass(commandBuffer);
}

void ObjectIdCommandBuffer::Record(const VulkanShaderResources& resources, RenderableCache& cache) {
    // The colour clear of 0 leaves every pixel without a pickable model at id 0.
    BeginPass(commandBuffer, resources, pipelines->ObjectIdRenderPass().Handle(), *frameBuffer,
              width, height, {Depth(0.0f), Color(0, 0, 0, 0)});
    DrawList(commandBuffer, resources, *pipelines, cache, RenderableCache::PickableList,
             ListPass::ObjectId);
    EndPass(commandBuffer);
}

// No frame buffers or command buffers are made here: sizeChanged starts true, so the first Render
// builds them.
VulkanRendererImpl::VulkanRendererImpl(uint32_t width, uint32_t height)
    : width(width), height(height) {
    // If any step throws, release() frees what was made so far; it skips null handles and resets
    // pointers, so a partial build is handled.
    try {
        shaderResources = std::make_unique<VulkanShaderResources>();
        pipelines = std::make_unique<VulkanPipelines>();
        sceneSemaphore = CreateSemaphore("Failed to create scene semaphore");
        maskSelectedSemaphore = CreateSemaphore("Failed to create mask selected semaphore");
        edgeRectangle = std::make_unique<MaskEdgeDetectionRectangle>();
        maskEdgeDetectionSemaphore =
            CreateSemaphore("Failed to create mask edge detection semaphore");
        gizmoSemaphore = CreateSemaphore("Failed to create gizmo semaphore");
        compositionRectangle = std::make_unique<CompositionRectangle>();
        VkFenceCreateInfo fenceInfo{};
        fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        // Created with no flags, hence unsignalled; each submit resets it before use.
        CheckVkResult(vkCreateFence(Context().Device(), &fenceInfo, nullptr, &renderFence),
                      "Failed to create render fence");
    } catch (...) {
        release();
        throw;
    }
}

VulkanRendererImpl::~VulkanRendererImpl() { release(); }

// Order: semaphores and fence, slice plane, command buffers, then the frame buffers they refer to,
// the rectangles, then pipelines, which supply the render passes, and shader resources last.
void VulkanRendererImpl::release() {
    VkDevice device = Context().Device();
    for (VkSemaphore* semaphore :
         {&gizmoSemaphore, &maskEdgeDetectionSemaphore, &maskSelectedSemaphore, &sceneSemaphore}) {
        if (*semaphore != VK_NULL_HANDLE) vkDestroySemaphore(device, *semaphore, nullptr);
        *semaphore = VK_NULL_HANDLE;
    }
    if (renderFence != VK_NULL_HANDLE) vkDestroyFence(device, renderFence, nullptr);
    renderFence = VK_NULL_HANDLE;
    slicePlane.reset();
    objectIdCommands.Free();
    compositionCommands.Free();
    gizmoCommands.Free();
    edgeCommands.Free();
    maskCommands.Free();
    sceneCommands.Free();
    objectIdFrameBuffer.Destroy();
    compositionFrameBuffer.Destroy();
    gizmoFrameBuffer.Destroy();
    edgeFrameBuffer.Destroy();
    maskFrameBuffer.Destroy();
    sceneFrameBuffer.Destroy();
    compositionRectangle.reset();
    edgeRectangle.reset();
    pipelines.reset();
    shaderResources.reset();
}

void VulkanRendererImpl::Resize(uint32_t newWidth, uint32_t newHeight) {
    // An equal size sets no flag, so the next Render rebuilds nothing.
    if (newWidth == width && newHeight == height) return;
    width = newWidth;
    height = newHeight;
    // Rebuilding is put off until the next Render; until then ReadImage and PickObjectId do
    // nothing, because sizeChanged is set.
    sizeChanged = true;
}

void VulkanRendererImpl::SetGizmoMode(int32_t mode) {
    if (mode == gizmoMode) return;
    gizmoMode = mode;
    // The one flag makes Render re-record scene and mask along with the gizmo.
    commandBuffersDirty = true;
}

void VulkanRendererImpl::recreateSizeDependent() {
    // Waits before anything the GPU may still read is replaced.
    vkDeviceWaitIdle(Context().Device());
    // Pipelines are created for the current width and height, so they are rebuilt with every size.
    pipelines->CreatePipelines(*shaderResources, width, height);
    const VulkanPipelines* p = pipelines.get();
    // Each frame buffer is created before the command buffer that refers to it, and the mask,
    // scene, edge and gizmo targets exist before the rectangles rebind their views.
    sceneFrameBuffer.Create(p->SceneRenderPass(), width, height);
    sceneCommands.Recreate(p, &sceneFrameBuffer, width, height);
    maskFrameBuffer.Create(p->MaskRenderPass(), width, height);
    maskCommands.Recreate(p, &maskFrameBuffer, width, height);
    edgeRectangle->Rebind(maskFrameBuffer.ColorTarget()->View());
    edgeFrameBuffer.Create(p->MaskRenderPass(), width, height);
    edgeCommands.Recreate(p, &edgeFrameBuffer, width, height);
    edgeCommands.Record(*shaderResources, *edgeRectangle);
    gizmoFrameBuffer.Create(p->SceneRenderPass(), width, height);
    gizmoCommands.Recreate(p, &gizmoFrameBuffer, width, height);
    compositionRectangle->Rebind(sceneFrameBuffer.ColorTarget()->View(),
                                 edgeFrameBuffer.ColorTarget()->View(),
                                 gizmoFrameBuffer.ColorTarget()->View());
    compositionFrameBuffer.Create(p->CompositionRenderPass(), width, height);
    compositionCommands.Recreate(p, &compositionFrameBuffer, width, height);
    compositionCommands.Record(*shaderResources, *compositionRectangle);
    objectIdFrameBuffer.Create(p->ObjectIdRenderPass(), width, height);
    objectIdCommands.Recreate(p, &objectIdFrameBuffer, width, height);
    // The new frame buffers invalidate every other recording; composed is cleared so reads and
    // picks wait for a frame of the new size.
    commandBuffersDirty = true;
    objectIdDirty = true;
    composed = false;
    sizeChanged = false;
}

void VulkanRendererImpl::Render(const VulkanRenderer::FrameParameters& parameters) {
    // Nothing happens without a camera or with a zero size; a pending resize then stays pending.
    if (width == 0 || height == 0 || parameters.camera == nullptr) return;
    if (sizeChanged) recreateSizeDependent();
    VulkanContext& context = Context();
    RenderableCache& cache = context.Cache();
    const Core::Camera& camera = *parameters.camera;
    const Eigen::Vector3f eye = camera.Eye();
    const Eigen::Vector3f target = camera.Target();

    // The gizmo renderables live in the cache held by the process-wide context, so each view
    // writes its own transform just before it submits.
    const TransformBlock gizmo = GizmoTransform(eye.data(), target.data(), gizmoPosition.data());
    cache.Lock();
    for (const auto& [key, renderable] : cache.List(RenderableCache::GizmoList)) {
        renderable->SetTransform(gizmo);
    }
    cache.Unlock();

    // When Update reports a change, the context's MarkRenderersDirty is called rather than setting
    // this view's flags directly.
    if (parameters.sceneGraph != nullptr && cache.Update(*parameters.sceneGraph)) {
        context.MarkRenderersDirty();
    }
    if (parameters.showSelectionOutline != selectionOutline) {
        selectionOutline = parameters.showSelectionOutline;
        commandBuffersDirty = true;
    }
    // Only scene, mask and gizmo are re-recorded here; edge and composition depend on the size
    // alone.
    if (commandBuffersDirty) {
        sceneCommands.Record(*shaderResources, cache, slicePlane.get());
        maskCommands.Record(*shaderResources, cache, selectionOutline);
        gizmoCommands.Record(*shaderResources, cache, gizmoMode);
        commandBuffersDirty = false;
    }
    // Re-recorded against the same cache state as the frame, though the id pass is submitted only
    // when a pick needs it.
    if (objectIdDirty) {
        objectIdCommands.Record(*shaderResources, cache);
        objectIdDirty = false;
    }
    writeFrameUniforms(parameters);
    submitFrame();
    // Any frame may have moved the camera or scene, so the id image is marked stale; PickObjectId
    // resubmits lazily, and frames without a pick cost no id pass.
    objectIdStale = true;
    composed = true;
}

void VulkanRendererImpl::writeFrameUniforms(const VulkanRenderer::FrameParameters& parameters) {
    VulkanShaderResources& resources = *shaderResources;
    const Core::Camera& camera = *parameters.camera;
    // Mode 0 is the normal frame; PickObjectId writes 1 before the id pass, and the next frame
    // writes 0 back here.
    const RenderModeBlock mode{0};
    resources.FrameUniform(0).Write(&mode);
    DisplayBlock display{};
    display.displayFlag0 = parameters.displayFlag0 ? 1 : 0;
    display.displayFlag1 = parameters.displayFlag1 ? 1 : 0;
    for (int i = 0; i < 3; ++i)
        display.backgroundColor[i] = SrgbToLinear(parameters.backgroundColor[i]);
    resources.FrameUniform(1).Write(&display);
    ViewProjectionBlock viewProjection{};
    camera.ViewProjectionMatrix(viewProjection.matrix);
    resources.FrameUniform(2).Write(&viewProjection);
    CameraBlock cameraBlock{};
    cameraBlock.perspective = camera.IsPerspective() ? 1 : 0;
    const Eigen::Vector3f eye = camera.Eye();
    const Eigen::Vector3f target = camera.Target();
    std::copy(eye.data(), eye.data() + 3, cameraBlock.eye);
    std::copy(target.data(), target.data() + 3, cameraBlock.target);
    resources.FrameUniform(3).Write(&cameraBlock);
    const ViewportProfile profile = ActiveViewportProfile();
    const TrayBlock tray{profile.buildVolume.min.x(), profile.buildVolume.min.y(),
                         profile.buildVolume.max.x(), profile.buildVolume.max.y()};
    resources.FrameUniform(4).Write(&tray);
    const GizmoBlock gizmo{{gizmoPosition[0], gizmoPosition[1], gizmoPosition[2]}, 0.0f};
    resources.FrameUniform(5).Write(&gizmo);
    // Fields: active flag, height, and the above and below switches; active stays 0 unless a plane
    // is set.
    SliceBlock slice{0, sliceHeight, parameters.showGeometryAboveSlice ? 1 : 0,
                     parameters.showGeometryBelowSlice ? 1 : 0};
    // FLT_MAX marks no slice plane; only with a plane are the material colours uploaded.
    if (sliceHeight != FLT_MAX) {
        MaterialColorsBlock colors{};
        // Profile colours beyond the block's size are dropped; with fewer, the remaining entries
        // stay zero from value initialisation.
        const size_t count = std::min(profile.materialColors.size(), MaterialColorCount);
        for (size_t m = 0; m < count; ++m) {
            for (int c = 0; c < 4; ++c)
                colors.colors[m][c] = SrgbToLinear(profile.materialColors[m][c]);
        }
        resources.FrameUniform(6).Write(&colors);
        slice.active = 1;
    }
    resources.FrameUniform(7).Write(&slice);
}

void VulkanRendererImpl::submitFrame() {
    VkDevice device = Context().Device();
    // The fence was signalled by the previous submit, or is still unsignalled from creation.
    CheckVkResult(vkResetFences(device, 1, &renderFence), "Failed to reset render fence");
    constexpr VkPipelineStageFlags fragment = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    // Later passes sample earlier images in fragment shaders, so waits target the fragment stage;
    // submit 2 uses the first entry, submit 4 all three.
    const std::array<VkPipelineStageFlags, 3> stages = {fragment, fragment, fragment};
    const std::array<VkSemaphore, 3> compositionWaits = {sceneSemaphore, maskEdgeDetectionSemaphore,
                                                         gizmoSemaphore};
    const std::array<VkCommandBuffer, 5> buffers = {sceneCommands.Handle(), maskCommands.Handle(),
                                                    edgeCommands.Handle(), gizmoCommands.Handle(),
                                                    compositionCommands.Handle()};
    std::array<VkSubmitInfo, 5> submits{};
    for (size_t i = 0; i < submits.size(); ++i) {
        submits[i].sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submits[i].commandBufferCount = 1;
        submits[i].pCommandBuffers = &buffers[i];
    }
    // Scene, mask and gizmo wait for nothing; edge waits for mask, and composition waits for
    // scene, edge and gizmo.
    submits[0].signalSemaphoreCount = 1;
    submits[0].pSignalSemaphores = &sceneSemaphore;
    submits[1].signalSemaphoreCount = 1;
    submits[1].pSignalSemaphores = &maskSelectedSemaphore;
    submits[2].waitSemaphoreCount = 1;
    submits[2].pWaitSemaphores = &maskSelectedSemaphore;
    submits[2].pWaitDstStageMask = stages.data();
    submits[2].signalSemaphoreCount = 1;
    submits[2].pSignalSemaphores = &maskEdgeDetectionSemaphore;
    submits[3].signalSemaphoreCount = 1;
    submits[3].pSignalSemaphores = &gizmoSemaphore;
    // Every binary semaphore is signalled once and waited once per frame, so all are unsignalled
    // again when the fence completes; a signal without a matching wait would break the next
    // frame's submit.
    submits[4].waitSemaphoreCount = 3;
    submits[4].pWaitSemaphores = compositionWaits.data();
    submits[4].pWaitDstStageMask = stages.data();
    CheckVkResult(vkQueueSubmit(Context().GraphicsQueue(), static_cast<uint32_t>(submits.size()),
                                submits.data(), renderFence),
                  "Failed to submit to graphics queue");
    // Blocks the GUI thread with no timeout until all five passes are done.
    CheckVkResult(vkWaitForFences(device, 1, &renderFence, VK_TRUE, UINT64_MAX),
                  "Failed to wait for render fence");
}

void VulkanRendererImpl::ReadImage(unsigned char* destination) {
    // After a resize the caller's buffer has the new size while the image still has the old one.
    VulkanImage* image = compositionFrameBuffer.ColorTarget();
    // Nothing is copied before the first frame of the current size is composed.
    if (!composed || sizeChanged || image == nullptr) return;
    image->Read(destination);
}

void VulkanRendererImpl::submitObjectIdPass(const ObjectIdCommandBuffer& commandBuffer) {
    VkDevice device = Context().Device();
    // Shares the frame fence; no semaphores are needed because the frame's fence wait already
    // finished before any pick.
    CheckVkResult(vkResetFences(device, 1, &renderFence), "Failed to reset render fence");
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    const VkCommandBuffer handle = commandBuffer.Handle();
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &handle;
    CheckVkResult(vkQueueSubmit(Context().GraphicsQueue(), 1, &submit, renderFence),
                  "Failed to submit to graphics queue");
    CheckVkResult(vkWaitForFences(device, 1, &renderFence, VK_TRUE, UINT64_MAX),
                  "Failed to wait for render fence");
    // Counts passes for the test accessor ObjectIdPassCount.
    ++objectIdPasses;
}

uint32_t VulkanRendererImpl::PickObjectId(uint32_t x, uint32_t y, uint8_t radius) {
    // Before a frame of the current size exists there is nothing to read, so the answer is none.
    if (width == 0 || height == 0 || sizeChanged || !composed ||
        objectIdCommands.Handle() == VK_NULL_HANDLE) {
        return 0;
    }
    const PickWindow window = PickWindowAround(x, y, radius, width, height);
    if (objectIdStale || objectIdDirty) {
        // Another view's cache update may have replaced renderables this recording refers to.
        if (objectIdDirty) {
            objectIdCommands.Record(*shaderResources, Context().Cache());
            objectIdDirty = false;
        }
        // The id pass uses the camera uniforms of the last Render, so ids match the last composed
        // frame.
        const RenderModeBlock mode{1};
        shaderResources->FrameUniform(0).Write(&mode);
        submitObjectIdPass(objectIdCommands);
        objectIdStale = false;
    }
    // Example: a rect from x 8 to 13 and y 4 to 9 gives 5 x 5 = 25 ids.
    const uint64_t count =
        (window.rect.maxX - window.rect.minX) * (window.rect.maxY - window.rect.minY);
    Core::BitmapImplementation<unsigned int, 1> ids(
        static_cast<size_t>(window.rect.maxX - window.rect.minX),
        static_cast<size_t>(window.rect.maxY - window.rect.minY), false);
    // Only the window is read back from the id image.
    objectIdFrameBuffer.ColorTarget()->ReadRegion(window.rect, ids.DataValues());
    const std::vector<uint32_t> values(ids.DataValues(), ids.DataValues() + count);
    return DecidePickedId(values, window);
}

void VulkanRendererImpl::SetSliceImage(const Core::Bitmap* labels,
                                       const std::array<float, 5>& plane) {
    if (labels == nullptr) {
        // Removing an absent plane returns before any device wait.
        if (!slicePlane) return;
        // The recorded scene commands refer to the old plane, so the GPU must be idle before it is
        // destroyed.
        vkDeviceWaitIdle(Context().Device());
        slicePlane.reset();
        sliceHeight = FLT_MAX;
        commandBuffersDirty = true;
        return;
    }
    const float x0 = plane[0], y0 = plane[1], z = plane[2], x1 = plane[3], y1 = plane[4];
    // Quad at height z facing +z, with texture coordinates from (0,0) at (x0, y0) to (1,1) at (x1,
    // y1). Example {0, 0, 5, 200, 100} gives corners (0,0,5) to (200,100,5).
    const std::array<Vertex, 4> vertices = {{
        {{x0, y0, z}, {0, 0, 1}, {0, 0, 0}, {0, 0}},
        {{x1, y0, z}, {0, 0, 1}, {0, 0, 0}, {1, 0}},
        {{x1, y1, z}, {0, 0, 1}, {0, 0, 0}, {1, 1}},
        {{x0, y1, z}, {0, 0, 1}, {0, 0, 0}, {0, 1}},
    }};
    // Two triangles, 0-1-2 and 0-2-3, cover the quad.
    const std::array<uint32_t, 6> indices = {0, 1, 2, 0, 2, 3};
    // Nearest filtering keeps label values from being blended between texels.
    const TextureDescription texture{labels, VK_FILTER_NEAREST, VK_FILTER_NEAREST, false};
    auto plane3d = std::make_unique<RenderableObject>(vertices.data(), vertices.size(),
                                                      indices.data(), indices.size(), texture,
                                                      RenderableType::SlicePlane, true);
    // The new plane is fully built before the wait and swap, so a throw during construction leaves
    // the old plane in place.
    vkDeviceWaitIdle(Context().Device());
    slicePlane = std::move(plane3d);
    // The height turns on the slice block and the material colours in the next frame's uniforms.
    sliceHeight = z;
    commandBuffersDirty = true;
}

VulkanRenderer::VulkanRenderer(uint32_t width, uint32_t height) {
    VulkanContext& context = Context();
    // The context is initialised before the implementation, whose constructor creates device
    // objects through it.
    context.Initialize();
    impl = std::make_unique<VulkanRendererImpl>(width, height);
    // Registered only after construction succeeds, so a throwing constructor leaves nothing
    // registered.
    context.RegisterRenderer(impl.get());
}

VulkanRenderer::~VulkanRenderer() {
    VulkanContext& context = Context();
    // Unregistered first so the context stops referring to this implementation.
    context.UnregisterRenderer(impl.get());
    if (context.Initialized())
        impl.reset();
    else
        impl.release();  // everything it held went with the context
}

// Each public call forwards unchanged to the implementation.
void VulkanRenderer::Render(const FrameParameters& parameters) { impl->Render(parameters); }
void VulkanRenderer::ReadImage(unsigned char* destination) { impl->ReadImage(destination); }
uint32_t VulkanRenderer::PickObjectId(uint32_t x, uint32_t y, uint8_t radius) {
    return impl->PickObjectId(x, y, radius);
}
void VulkanRenderer::Resize(uint32_t width, uint32_t height) { impl->Resize(width, height); }
void VulkanRenderer::SetGizmoPosition(const std::array<float, 3>& position) {
    impl->SetGizmoPosition(position);
}
void VulkanRenderer::SetGizmoMode(int32_t mode) { impl->SetGizmoMode(mode); }
void VulkanRenderer::SetSliceImage(const Core::Bitmap* labels, const std::array<float, 5>& plane) {
    impl->SetSliceImage(labels, plane);
}

void ShutdownRenderers() { Context().Shutdown(); }

}  // namespace Viewport
