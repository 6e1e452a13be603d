// One drawable thing of the viewport renderer: device-local vertex and index buffers, its own
// descriptor set (object set 2) with its uniform buffers and textures, a renderable type and a
// visibility flag. Objects carry state and material blocks and an optional texture; simple
// objects (gizmo parts) only a transform; the two full-screen rectangles sample render targets
// that change with every resize. Created whole; afterwards only visibility and uniform contents
// change.
#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <memory>
#include <vector>

#include "base/Singleton.h"
#include "rendering/vulkan/Descriptors.h"
#include "rendering/vulkan/ShaderInterface.h"
#include "rendering/vulkan/VulkanBuffer.h"

namespace Core {
class Bitmap;
}

namespace Viewport {

struct TextureDescription {
    const Core::Bitmap* bitmap = nullptr;  // none: the placeholders are sampled
    VkFilter magnification = VK_FILTER_LINEAR;
    VkFilter minification = VK_FILTER_LINEAR;
    bool mipmaps = false;
};

// R8_UINT for a slice plane; else by element type and channel count (8-bit: R8..R8G8B8A8 SRGB,
// float: R32..R32G32B32A32 SFLOAT); VK_FORMAT_UNDEFINED for anything else.
VkFormat TextureFormat(RenderableType type, const Core::Bitmap& bitmap);
// 1, or floor(log2(max(width, height))) + 1 with mipmaps.
uint32_t MipLevelCount(size_t width, size_t height, bool mipmaps);

class Renderable : public Base::Noncopyable {
public:
    Renderable(const Vertex* vertices, size_t vertexCount, const uint32_t* indices,
               size_t indexCount, RenderableType type, bool visible);
    virtual ~Renderable();

    bool Visible() const { return visible; }
    void SetVisible(bool value) { visible = value; }
    RenderableType Type() const { return type; }
    VkBuffer VertexBuffer() const { return vertexBuffer.Handle(); }
    VkBuffer IndexBuffer() const { return indexBuffer.Handle(); }
    VkDeviceSize IndexBufferSize() const { return indexBuffer.Size(); }
    VkDescriptorSet ObjectSet() const { return objectSet; }

    void SetTransform(const TransformBlock& block) { transform->Write(&block); }

protected:
    VkDescriptorBufferInfo transformInfo() const { return transform->BufferInfo(); }

private:
    VulkanBuffer vertexBuffer;
    VulkanBuffer indexBuffer;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet objectSet = VK_NULL_HANDLE;
    RenderableType type;
    std::unique_ptr<VulkanUniformBufferResource> transform;
    bool visible;
};

struct ObjectState {
    int32_t selected = 0;
    int32_t inTrayBounds = 1;
    int32_t materialKind = 0;
};

class RenderableObject : public Renderable {
public:
    RenderableObject(const Vertex* vertices, size_t vertexCount, const uint32_t* indices,
                     size_t indexCount, const TextureDescription& texture, RenderableType type,
                     bool visible);
    ~RenderableObject() override;

    void SetState(const ObjectState& value);
    const ObjectState& State() const { return state; }
    void SetMaterial(const MaterialBlock& block) { material->Write(&block); }
    const std::array<float, 3>& Color() const { return color; }
    bool HasTexture() const { return texture != nullptr; }
    // 0 without a texture.
    uint32_t TextureMipLevels() const;

private:
    std::unique_ptr<VulkanTextureCombinedImageSamplerResource> texture;
    std::unique_ptr<VulkanUniformBufferResource> stateBuffer;
    ObjectState state;
    std::unique_ptr<VulkanUniformBufferResource> material;
    std::array<float, 3> color = {1.0f, 1.0f, 1.0f};
};

class RenderableSimpleObject : public Renderable {
public:
    RenderableSimpleObject(const Vertex* vertices, size_t vertexCount, const uint32_t* indices,
                           size_t indexCount, RenderableType type, bool visible);
};

// The full-screen quad: (-1, -1) to (1, 1) with texture coordinates (0, 0) to (1, 1).
class RenderableFrameRectangle : public Renderable {
public:
    explicit RenderableFrameRectangle(RenderableType type);

protected:
    // Aims bindings 4, 5, ... at the given inputs in shader-read layout, in one update.
    void bindInputs(const std::vector<VkDescriptorImageInfo>& inputs);
};

class MaskEdgeDetectionRectangle : public RenderableFrameRectangle {
public:
    MaskEdgeDetectionRectangle();
    void Rebind(VkImageView mask);

private:
    VulkanDynamicCombinedImageSamplerResource maskInput;
};

class CompositionRectangle : public RenderableFrameRectangle {
public:
    CompositionRectangle();
    void Rebind(VkImageView scene, VkImageView edges, VkImageView gizmo);

private:
    VulkanDynamicCombinedImageSamplerResource sceneInput;
    VulkanDynamicCombinedImageSamplerResource edgeInput;
    VulkanDynamicCombinedImageSamplerResource gizmoInput;
};

}  // namespace Viewport
