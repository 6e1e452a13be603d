/*
 * Maps each buffer kind to Vulkan usage flags and a memory class, creates the buffer through the
 * context's allocator, and moves data in or out. Host-visible kinds are written and read with a
 * plain copy of their mapped memory. Vertex and Index kinds, which are device-local, are written
 * by filling a temporary Staging buffer and copying it over on the transfer queue, which blocks
 * until the copy ends. Moves hand over the handle, size and allocation and leave the source with a
 * null handle, so its destructor does nothing.
 */
#include "rendering/vulkan/VulkanBuffer.h"

#include <cstring>
#include <utility>

#include "base/Logger.h"
#include "rendering/vulkan/VulkanContext.h"

namespace Viewport {

// Every enumerator returns known = true; the default-constructed result after the switch, with
// known false, is reached only by a value cast into the enum from outside its range.
BufferKindProperties PropertiesOfKind(VulkanBufferKind kind) {
    switch (kind) {
        case VulkanBufferKind::HostVertex:
            return {VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, MemoryUsage::HostSequentialWrite, true};
        case VulkanBufferKind::HostIndex:
            return {VK_BUFFER_USAGE_INDEX_BUFFER_BIT, MemoryUsage::HostSequentialWrite, true};
        case VulkanBufferKind::Vertex:
            // Device-local kinds add TRANSFER_DST because Write fills them by copying from a
            // staging buffer.
            return {VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                    MemoryUsage::DeviceLocal, true};
        case VulkanBufferKind::Index:
            return {VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                    MemoryUsage::DeviceLocal, true};
        case VulkanBufferKind::Staging:
            return {VK_BUFFER_USAGE_TRANSFER_SRC_BIT, MemoryUsage::HostSequentialWrite, true};
        case VulkanBufferKind::Readback:
            return {VK_BUFFER_USAGE_TRANSFER_DST_BIT, MemoryUsage::HostReadback, true};
        case VulkanBufferKind::Uniform:
            return {VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, MemoryUsage::HostSequentialWrite, true};
    }
    return {};
}

VulkanBuffer::VulkanBuffer(VkDeviceSize size, VulkanBufferKind kind) : kind(kind), size(size) {
    const BufferKindProperties properties = PropertiesOfKind(kind);
    if (!properties.known) {
        BaseLogger.Log(Base::Logger::Severity::Fatal, "Unrecognized buffer type.", "", 0);
        // A size of zero makes Write and Read return without touching memory for this object.
        this->size = 0;
        return;
    }
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = properties.usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    buffer = Context().Allocator().CreateBuffer(info, properties.memory, allocation,
                                                "Failed to create buffer.");
}

VulkanBuffer::VulkanBuffer(VulkanBuffer&& other) noexcept
    : buffer(std::exchange(other.buffer, VK_NULL_HANDLE)),
      kind(other.kind),
      size(std::exchange(other.size, 0)),
      allocation(std::exchange(other.allocation, {})) {}

VulkanBuffer& VulkanBuffer::operator=(VulkanBuffer&& other) noexcept {
    if (this != &other) {
        // Releases this object's own buffer before taking over the other's; the self check keeps a
        // self-move from destroying the buffer it would then keep.
        Destroy();
        buffer = std::exchange(other.buffer, VK_NULL_HANDLE);
        kind = other.kind;
        size = std::exchange(other.size, 0);
        allocation = std::exchange(other.allocation, {});
    }
    return *this;
}

void VulkanBuffer::Write(const void* source) {
    if (buffer == VK_NULL_HANDLE || size == 0) return;
    // The staging buffer has the same size and is written through its mapping;
    // EndTemporaryCommandBuffer waits on a fence, so staging can be destroyed as it leaves scope.
    if (kind == VulkanBufferKind::Vertex || kind == VulkanBufferKind::Index) {
        VulkanBuffer staging(size, VulkanBufferKind::Staging);
        staging.Write(source);
        VulkanContext& context = Context();
        VkCommandBuffer commands = context.BeginTemporaryCommandBuffer(CommandPoolType::Transfer);
        VkBufferCopy region{0, 0, size};
        vkCmdCopyBuffer(commands, staging.Handle(), buffer, 1, &region);
        context.EndTemporaryCommandBuffer(commands, CommandPoolType::Transfer);
        return;
    }
    // Host-visible kinds rely on the allocation staying mapped; source must hold at least Size()
    // bytes.
    std::memcpy(allocation.mapped, source, size);
}

void VulkanBuffer::Read(void* destination) const {
    // A null mapping leaves destination untouched.
    if (allocation.mapped == nullptr || size == 0) return;
    std::memcpy(destination, allocation.mapped, size);
}

void VulkanBuffer::Destroy() {
    if (buffer == VK_NULL_HANDLE) return;
    Context().Allocator().DestroyBuffer(buffer, allocation);
    // Clearing buffer and size is what the guards of Write, Read and a second Destroy test.
    buffer = VK_NULL_HANDLE;
    size = 0;
}

}  // namespace Viewport
