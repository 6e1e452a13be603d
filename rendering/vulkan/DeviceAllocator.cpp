/*
 * Gives each buffer or image its own dedicated vkAllocateMemory block at offset 0, chosen by a
 * MemoryUsage policy, and keeps counts of allocations, live bytes and allocation time. Host-usage
 * blocks are mapped for their whole lifetime. CreateBuffer and CreateImage share one template.
 * That template creates the handle, queries requirements, allocates, then binds, undoing earlier
 * steps on failure. DestroyBuffer and DestroyImage destroy the handle before freeing its memory
 * and reset the allocation record.
 */
#include "rendering/vulkan/DeviceAllocator.h"

#include <chrono>
#include <functional>

#include "rendering/vulkan/VulkanCheck.h"

namespace Viewport {

namespace {

std::optional<uint32_t> FirstType(const VkPhysicalDeviceMemoryProperties& properties,
                                  uint32_t typeBits, VkMemoryPropertyFlags required) {
    for (uint32_t i = 0; i < properties.memoryTypeCount; ++i) {
        // Bit i of typeBits allows memory type i. The first allowed type, in index order, that has
        // every required flag wins.
        if ((typeBits & (1u << i)) == 0) continue;
        if ((properties.memoryTypes[i].propertyFlags & required) == required) return i;
    }
    return std::nullopt;
}

}  // namespace

DeviceAllocator::DeviceAllocator(VkPhysicalDevice physicalDevice, VkDevice device)
    : device(device) {
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memoryProperties);
}

DeviceAllocator::~DeviceAllocator() = default;

std::optional<uint32_t> DeviceAllocator::ChooseMemoryType(
    const VkPhysicalDeviceMemoryProperties& properties, uint32_t typeBits, MemoryUsage usage) {
    constexpr VkMemoryPropertyFlags hostCoherent =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    switch (usage) {
        case MemoryUsage::DeviceLocal:
            return FirstType(properties, typeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        case MemoryUsage::HostSequentialWrite:
            return FirstType(properties, typeBits, hostCoherent);
        case MemoryUsage::HostReadback: {
            auto cached =
                FirstType(properties, typeBits, hostCoherent | VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
            // Readback prefers cached host memory for faster CPU reads and falls back to plain
            // coherent host memory when none is allowed.
            return cached ? cached : FirstType(properties, typeBits, hostCoherent);
        }
    }
    // Reached only for a usage value outside the enum; the caller gets no type.
    return std::nullopt;
}

VkResult DeviceAllocator::allocate(const VkMemoryRequirements& requirements, MemoryUsage usage,
                                   DeviceAllocation& allocation) {
    auto type = ChooseMemoryType(memoryProperties, requirements.memoryTypeBits, usage);
    // A missing compatible type becomes FEATURE_NOT_PRESENT, so callers see it as an ordinary
    // VkResult failure.
    if (!type) return VK_ERROR_FEATURE_NOT_PRESENT;
    VkMemoryAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    info.allocationSize = requirements.size;
    info.memoryTypeIndex = *type;
    const auto start = std::chrono::steady_clock::now();
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkResult result = vkAllocateMemory(device, &info, nullptr, &memory);
    // Time is accumulated even when the allocation fails. deviceAllocations counts only successes.
    statistics.deviceAllocationSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result != VK_SUCCESS) return result;
    ++statistics.deviceAllocations;
    void* mapped = nullptr;
    if (usage != MemoryUsage::DeviceLocal) {
        // Host-usage memory stays mapped from offset 0 through the whole block, and `mapped` is
        // stored in the allocation for direct writes or reads.
        result = vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, &mapped);
        if (result != VK_SUCCESS) {
            // Map failure frees the block before returning, so the statistics never count it.
            vkFreeMemory(device, memory, nullptr);
            return result;
        }
    }
    allocation = {memory, 0, requirements.size, mapped};
    ++statistics.liveAllocations;
    statistics.liveBytes += requirements.size;
    return VK_SUCCESS;
}

void DeviceAllocator::release(DeviceAllocation& allocation) {
    if (allocation.memory == VK_NULL_HANDLE) return;
    // Freeing the memory also ends its mapping.
    vkFreeMemory(device, allocation.memory, nullptr);
    --statistics.liveAllocations;
    statistics.liveBytes -= allocation.size;
    // The record is reset, so releasing the same allocation again is a no-op and does not
    // double-count the statistics.
    allocation = {};
}

namespace {

// Creates the resource, gives it memory and binds it; on any failure releases what it made and
// throws through CheckVkResult with the caller's message.
template <class Handle, class Create, class Requirements, class Bind, class Destroy>
Handle createBound(Create create, Requirements requirements, Bind bind, Destroy destroy,
                   const std::function<VkResult(const VkMemoryRequirements&)>& allocate,
                   const std::function<void()>& release, const std::string& message) {
    Handle handle = VK_NULL_HANDLE;
    // If creation fails there is nothing to clean up, so the check comes straight after it.
    CheckVkResult(create(&handle), message);
    VkMemoryRequirements needed;
    requirements(handle, &needed);
    VkResult result = allocate(needed);
    if (result == VK_SUCCESS) {
        result = bind(handle);
        // A bind failure frees the memory here. Handle destruction below covers both allocation
        // and bind failures.
        if (result != VK_SUCCESS) release();
    }
    if (result != VK_SUCCESS) {
        destroy(handle);
        CheckVkResult(result, message);
    }
    return handle;
}

}  // namespace

VkBuffer DeviceAllocator::CreateBuffer(const VkBufferCreateInfo& info, MemoryUsage usage,
                                       DeviceAllocation& allocation, const std::string& message) {
    return createBound<VkBuffer>(
        [&](VkBuffer* buffer) { return vkCreateBuffer(device, &info, nullptr, buffer); },
        [&](VkBuffer buffer, VkMemoryRequirements* needed) {
            vkGetBufferMemoryRequirements(device, buffer, needed);
        },
        [&](VkBuffer buffer) {
            // `allocation` is captured by reference, so the bind sees the memory that the allocate
            // lambda just stored in it.
            return vkBindBufferMemory(device, buffer, allocation.memory, allocation.offset);
        },
        [&](VkBuffer buffer) { vkDestroyBuffer(device, buffer, nullptr); },
        [&](const VkMemoryRequirements& needed) { return allocate(needed, usage, allocation); },
        [&] { release(allocation); }, message);
}

VkImage DeviceAllocator::CreateImage(const VkImageCreateInfo& info, MemoryUsage usage,
                                     DeviceAllocation& allocation, const std::string& message) {
    return createBound<VkImage>(
        [&](VkImage* image) { return vkCreateImage(device, &info, nullptr, image); },
        [&](VkImage image, VkMemoryRequirements* needed) {
            vkGetImageMemoryRequirements(device, image, needed);
        },
        [&](VkImage image) {
            return vkBindImageMemory(device, image, allocation.memory, allocation.offset);
        },
        [&](VkImage image) { vkDestroyImage(device, image, nullptr); },
        [&](const VkMemoryRequirements& needed) { return allocate(needed, usage, allocation); },
        [&] { release(allocation); }, message);
}

void DeviceAllocator::DestroyBuffer(VkBuffer buffer, DeviceAllocation& allocation) {
    // The handle is destroyed before its memory is freed, so the memory is never freed while still
    // bound to a live object.
    if (buffer != VK_NULL_HANDLE) vkDestroyBuffer(device, buffer, nullptr);
    release(allocation);
}

void DeviceAllocator::DestroyImage(VkImage image, DeviceAllocation& allocation) {
    if (image != VK_NULL_HANDLE) vkDestroyImage(device, image, nullptr);
    release(allocation);
}

}  // namespace Viewport
