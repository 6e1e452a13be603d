// Device memory for the viewport renderer's buffers and images. Each resource gets memory of one
// of three kinds from the first memory type that fits: device-local; host-visible and coherent,
// mapped for the lifetime of the memory (uploads, uniforms); host-visible for read-back, cached
// when the device offers it. Counts live allocations and bytes so that tests can prove that
// everything was released, and counts and times the driver's memory allocations for the
// benchmarks. Used from the GUI thread only, like the rest of the renderer.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <optional>
#include <string>

namespace Viewport {

enum class MemoryUsage : int32_t {
    DeviceLocal = 0,
    HostSequentialWrite = 1,
    HostReadback = 2,
};

struct DeviceAllocation {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    void* mapped = nullptr;  // host-visible kinds only
};

struct AllocatorStatistics {
    uint64_t liveAllocations = 0;
    uint64_t liveBytes = 0;
    uint64_t deviceAllocations = 0;  // vkAllocateMemory calls since creation
    double deviceAllocationSeconds = 0.0;
};

class DeviceAllocator {
public:
    DeviceAllocator(VkPhysicalDevice physicalDevice, VkDevice device);
    ~DeviceAllocator();
    DeviceAllocator(const DeviceAllocator&) = delete;
    DeviceAllocator& operator=(const DeviceAllocator&) = delete;

    // A buffer or image with bound memory; a failure is reported through the error rule with
    // message, and nothing is left behind.
    VkBuffer CreateBuffer(const VkBufferCreateInfo& info, MemoryUsage usage,
                          DeviceAllocation& allocation, const std::string& message);
    VkImage CreateImage(const VkImageCreateInfo& info, MemoryUsage usage,
                        DeviceAllocation& allocation, const std::string& message);
    void DestroyBuffer(VkBuffer buffer, DeviceAllocation& allocation);
    void DestroyImage(VkImage image, DeviceAllocation& allocation);

    AllocatorStatistics Statistics() const { return statistics; }

    // The first memory type allowed by typeBits with the properties the usage needs (for
    // read-back the cached types first); none when no type fits.
    static std::optional<uint32_t> ChooseMemoryType(
        const VkPhysicalDeviceMemoryProperties& properties, uint32_t typeBits, MemoryUsage usage);

private:
    VkResult allocate(const VkMemoryRequirements& requirements, MemoryUsage usage,
                      DeviceAllocation& allocation);
    void release(DeviceAllocation& allocation);

    VkDevice device;
    VkPhysicalDeviceMemoryProperties memoryProperties{};
    AllocatorStatistics statistics;
};

}  // namespace Viewport
