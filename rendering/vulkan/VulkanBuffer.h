// Every buffer of the viewport renderer: vertex and index buffers of renderables, uniform
// buffers, and the staging and read-back buffers of image upload and read-back. Host-visible
// kinds stay mapped for their lifetime; device-local kinds are filled through a staging buffer.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>

#include "rendering/vulkan/DeviceAllocator.h"

namespace Viewport {

enum class VulkanBufferKind : int32_t {
    HostVertex = 0,
    HostIndex = 1,
    Vertex = 2,
    Index = 3,
    Staging = 4,
    Readback = 5,
    Uniform = 6,
};

struct BufferKindProperties {
    VkBufferUsageFlags usage = 0;
    MemoryUsage memory = MemoryUsage::DeviceLocal;
    bool known = false;
};
// Usage and memory of a kind; `known` is false for a value outside the enumeration.
BufferKindProperties PropertiesOfKind(VulkanBufferKind kind);

class VulkanBuffer {
public:
    VulkanBuffer() = default;
    // An unknown kind logs "Unrecognized buffer type." at Fatal and creates nothing.
    VulkanBuffer(VkDeviceSize size, VulkanBufferKind kind);
    ~VulkanBuffer() { Destroy(); }
    VulkanBuffer(VulkanBuffer&& other) noexcept;
    VulkanBuffer& operator=(VulkanBuffer&& other) noexcept;
    VulkanBuffer(const VulkanBuffer&) = delete;
    VulkanBuffer& operator=(const VulkanBuffer&) = delete;

    // Writes the whole buffer from source (Size() bytes).
    void Write(const void* source);
    // Copies the whole mapped buffer into destination (host-visible kinds only).
    void Read(void* destination) const;
    void Destroy();

    VkBuffer Handle() const { return buffer; }
    VkDeviceSize Size() const { return size; }
    VulkanBufferKind Kind() const { return kind; }
    void* Mapped() const { return allocation.mapped; }

private:
    VkBuffer buffer = VK_NULL_HANDLE;
    VulkanBufferKind kind = VulkanBufferKind::Uniform;
    VkDeviceSize size = 0;
    DeviceAllocation allocation;
};

}  // namespace Viewport
