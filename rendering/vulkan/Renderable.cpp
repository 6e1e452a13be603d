/*
 * Builds the GPU side of each drawable. The base class fills the vertex and index buffers,
 * allocates the object's descriptor set from a pool of its own and starts the transform at
 * identity. Each subclass then fills the set's bindings from the shader resources' template and
 * calls vkUpdateDescriptorSets once. TextureFormat and MipLevelCount decide how an object's bitmap
 * becomes a sampled image. The two full-screen rectangles re-aim their image bindings through
 * bindInputs whenever their inputs change.
 */
#include "rendering/vulkan/Renderable.h"

#include <cmath>
#include <typeindex>

#include "base/Logger.h"
#include "core/Bitmap.h"
#include "rendering/vulkan/BuiltInGeometry.h"
#include "rendering/vulkan/VulkanContext.h"
#include "rendering/vulkan/VulkanShaderResources.h"

namespace Viewport {

namespace {

VulkanBuffer FilledBuffer(const void* data, size_t bytes, VulkanBufferKind kind) {
    // An empty array yields a default VulkanBuffer rather than a buffer of size zero.
    if (bytes == 0) return VulkanBuffer();
    VulkanBuffer buffer(bytes, kind);
    buffer.Write(data);
    return buffer;
}

}  // namespace

VkFormat TextureFormat(RenderableType type, const Core::Bitmap& bitmap) {
    // Slice planes always get a single unsigned 8-bit channel, whatever the bitmap's element type
    // is.
    if (type == RenderableType::SlicePlane) return VK_FORMAT_R8_UINT;
    const size_t channels = bitmap.ChannelCount();
    if (channels < 1 || channels > 4) return VK_FORMAT_UNDEFINED;
    if (bitmap.ValueTypeId() == std::type_index(typeid(unsigned char))) {
        constexpr VkFormat formats[] = {VK_FORMAT_R8_SRGB, VK_FORMAT_R8G8_SRGB,
                                        VK_FORMAT_R8G8B8_SRGB, VK_FORMAT_R8G8B8A8_SRGB};
        // The channel count selects the table entry; for example, 3 channels give index 2, which
        // is R8G8B8_SRGB.
        return formats[channels - 1];
    }
    if (bitmap.ValueTypeId() == std::type_index(typeid(float))) {
        constexpr VkFormat formats[] = {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT,
                                        VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT};
        return formats[channels - 1];
    }
    return VK_FORMAT_UNDEFINED;
}

uint32_t MipLevelCount(size_t width, size_t height, bool mipmaps) {
    const size_t largest = std::max(width, height);
    if (!mipmaps || largest == 0) return 1;
    // For 1024 x 600, log2 1024 = 10, so there are 11 levels. For 1000 x 1000, floor(9.97) + 1
    // gives 10. A zero extent already returned 1 above, which keeps log2 away from 0.
    return static_cast<uint32_t>(std::floor(std::log2(static_cast<double>(largest)))) + 1;
}

Renderable::Renderable(const Vertex* vertices, size_t vertexCount, const uint32_t* indices,
                       size_t indexCount, RenderableType type, bool visible)
    : vertexBuffer(FilledBuffer(vertices, vertexCount * sizeof(Vertex), VulkanBufferKind::Vertex)),
      indexBuffer(FilledBuffer(indices, indexCount * sizeof(uint32_t), VulkanBufferKind::Index)),
      type(type),
      visible(visible) {
    pool = CreateDescriptorPool(3, 4, 1);
    // The pool is a bare handle. If a later step throws, the destructor never runs, so the pool is
    // destroyed here before rethrowing. The buffers and the transform are freed as members.
    try {
        objectSet =
            AllocateDescriptorSets(pool, 1, {Context().ShaderResources().ObjectLayout()})[0];
        transform = std::make_unique<VulkanUniformBufferResource>(sizeof(TransformBlock));
        const TransformBlock identity = IdentityTransformBlock();
        // Starting from identity means a draw before the first SetTransform places the object
        // untransformed.
        transform->Write(&identity);
    } catch (...) {
        DestroyDescriptorPool(pool);
        throw;
    }
}

Renderable::~Renderable() {
    // The transform buffer is released explicitly before the pool is destroyed, instead of after
    // the body as member destruction would do.
    transform.reset();
    DestroyDescriptorPool(pool);
}

RenderableObject::RenderableObject(const Vertex* vertices, size_t vertexCount,
                                   const uint32_t* indices, size_t indexCount,
                                   const TextureDescription& description, RenderableType type,
                                   bool visible)
    : Renderable(vertices, vertexCount, indices, indexCount, type, visible) {
    // This buffer must exist before SetState, which writes into it. Here state still holds its
    // defaults: selected 0, inTrayBounds 1, materialKind 0.
    stateBuffer = std::make_unique<VulkanUniformBufferResource>(sizeof(ObjectStateBlock));
    SetState(state);
    material = std::make_unique<VulkanUniformBufferResource>(sizeof(MaterialBlock));
    // The material block stays all zero until a SetMaterial call writes one.
    const MaterialBlock noMaterial{};
    material->Write(&noMaterial);
    VulkanShaderResources& resources = Context().ShaderResources();
    auto writes = resources.ObjectDescriptorWrites(ObjectSet());
    // Bindings 0 to 2 take the transform, state and material buffers. The infos array and
    // imageInfo must stay alive until vkUpdateDescriptorSets reads them, which is why both are
    // declared at this level.
    const VkDescriptorBufferInfo infos[3] = {transformInfo(), stateBuffer->BufferInfo(),
                                             material->BufferInfo()};
    for (int binding = 0; binding < 3; ++binding) writes[binding].pBufferInfo = &infos[binding];
    VkDescriptorImageInfo imageInfo{};
    const Core::Bitmap* bitmap = description.bitmap;
    const VkFormat format = bitmap != nullptr ? TextureFormat(type, *bitmap) : VK_FORMAT_UNDEFINED;
    // A bitmap with an unsupported element type or channel count is logged and dropped. The
    // template's image entries then stay in place.
    if (bitmap != nullptr && format == VK_FORMAT_UNDEFINED) {
        BaseLogger.Log(Base::Logger::Severity::Warning,
                       "Texture of an unsupported pixel type ignored.", "", 0);
    }
    // An empty bitmap also gets no texture, even when its format is supported.
    if (format != VK_FORMAT_UNDEFINED && bitmap->Width() > 0 && bitmap->Height() > 0) {
        const uint32_t levels =
            MipLevelCount(bitmap->Width(), bitmap->Height(), description.mipmaps);
        texture = std::make_unique<VulkanTextureCombinedImageSamplerResource>(
            ImageExtent{static_cast<uint32_t>(bitmap->Width()),
                        static_cast<uint32_t>(bitmap->Height()), 1},
            format, description.magnification, description.minification, levels);
        texture->Image().Upload(bitmap->DataVoid());
        imageInfo = texture->ImageInfo();
        // Slice planes sample their texture from binding 3; every other type samples from binding
        // 4.
        writes[type == RenderableType::SlicePlane ? 3 : 4].pImageInfo = &imageInfo;
    }
    vkUpdateDescriptorSets(Context().Device(), ObjectBindingCount, writes.data(), 0, nullptr);
}

RenderableObject::~RenderableObject() {
    // These are released in the body, before the base destructor destroys the descriptor pool.
    material.reset();
    stateBuffer.reset();
    texture.reset();
}

uint32_t RenderableObject::TextureMipLevels() const {
    return texture ? texture->Image().MipLevels() : 0;
}

void RenderableObject::SetState(const ObjectState& value) {
    state = value;
    // The block is built from the stored copy, so State() and the uniform buffer hold the same
    // values.
    const ObjectStateBlock block{state.selected, state.inTrayBounds, state.materialKind};
    stateBuffer->Write(&block);
}

RenderableSimpleObject::RenderableSimpleObject(const Vertex* vertices, size_t vertexCount,
                                               const uint32_t* indices, size_t indexCount,
                                               RenderableType type, bool visible)
    : Renderable(vertices, vertexCount, indices, indexCount, type, visible) {
    // Only binding 0 receives the transform; the other bindings keep the template's entries.
    auto writes = Context().ShaderResources().ObjectDescriptorWrites(ObjectSet());
    const VkDescriptorBufferInfo info = transformInfo();
    writes[0].pBufferInfo = &info;
    vkUpdateDescriptorSets(Context().Device(), ObjectBindingCount, writes.data(), 0, nullptr);
}

RenderableFrameRectangle::RenderableFrameRectangle(RenderableType type)
    : Renderable(FullScreenQuad().vertices.data(), FullScreenQuad().vertices.size(),
                 FullScreenQuad().indices.data(), FullScreenQuad().indices.size(), type, true) {
    // Every binding the shaders declare must hold a descriptor before the first draw, so the
    // set starts from the template like the other renderables'.
    auto writes = Context().ShaderResources().ObjectDescriptorWrites(ObjectSet());
    const VkDescriptorBufferInfo info = transformInfo();
    writes[0].pBufferInfo = &info;
    vkUpdateDescriptorSets(Context().Device(), ObjectBindingCount, writes.data(), 0, nullptr);
}

void RenderableFrameRectangle::bindInputs(const std::vector<VkDescriptorImageInfo>& inputs) {
    std::vector<VkWriteDescriptorSet> writes;
    for (uint32_t i = 0; i < inputs.size(); ++i) {
        VkWriteDescriptorSet write{};
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstSet = ObjectSet();
        // Input i lands at binding 4 + i. Edge detection puts the mask at 4, and composition puts
        // scene, edges and gizmo at 4, 5 and 6.
        write.dstBinding = 4 + i;
        write.descriptorCount = 1;
        write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        // This points into inputs, which must live until the update call below returns. The
        // temporary vector that Rebind builds lives that long.
        write.pImageInfo = &inputs[i];
        writes.push_back(write);
    }
    vkUpdateDescriptorSets(Context().Device(), static_cast<uint32_t>(writes.size()), writes.data(),
                           0, nullptr);
}

MaskEdgeDetectionRectangle::MaskEdgeDetectionRectangle()
    : RenderableFrameRectangle(RenderableType::MaskEdgeDetection),
      maskInput(VK_FILTER_NEAREST, VK_FILTER_NEAREST, 1, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE) {}

void MaskEdgeDetectionRectangle::Rebind(VkImageView mask) {
    bindInputs({maskInput.ImageInfo(mask, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)});
}

CompositionRectangle::CompositionRectangle()
    : RenderableFrameRectangle(RenderableType::Composition),
      sceneInput(VK_FILTER_NEAREST, VK_FILTER_NEAREST, 1, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE),
      edgeInput(VK_FILTER_LINEAR, VK_FILTER_LINEAR, 1, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE),
      gizmoInput(VK_FILTER_NEAREST, VK_FILTER_NEAREST, 1, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE) {}

void CompositionRectangle::Rebind(VkImageView scene, VkImageView edges, VkImageView gizmo) {
    constexpr VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    bindInputs({sceneInput.ImageInfo(scene, layout), edgeInput.ImageInfo(edges, layout),
                gizmoInput.ImageInfo(gizmo, layout)});
}

}  // namespace Viewport
