// The process-wide Vulkan state every viewport shares: the instance, the chosen GPU and what was
// queried from it, one logical device with a graphics and a transfer queue, the memory allocator,
// three command pools, the uber shader pair, the shared shader resources, the renderable cache
// and the registry of live per-view renderers. Off screen only: no surface, no swap chain, no
// layers or extensions requested. The first renderer initialises it; main (or a test) calls
// Shutdown after the last view; the process-exit destructor only shuts down what is still up.
#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rendering/vulkan/DeviceAllocator.h"
#include "rendering/vulkan/DeviceSelection.h"

namespace Viewport {

class RenderableCache;
class VulkanShaderResources;
class VulkanRendererImpl;

enum class CommandPoolType : int32_t {
    Graphics = 0,
    GraphicsTransient = 1,
    Transfer = 2,
};

inline constexpr uint32_t FormatPropertiesCount = 131;  // VK_FORMAT_UNDEFINED .. D32_SFLOAT_S8_UINT

struct VulkanPhysicalDevice {
    VkPhysicalDevice handle = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties properties{};
    VkPhysicalDeviceFeatures features{};
    VkPhysicalDeviceMemoryProperties memoryProperties{};
    QueueFamilyIndices queueFamilies;
    std::vector<VkFormatProperties> formatProperties;
    VkFormat depthFormat = VK_FORMAT_UNDEFINED;
};

// A shader module loaded from a SPIR-V file in the "shaders" directory.
class VulkanShaderModule {
public:
    VulkanShaderModule(VkDevice device, const std::string& fileName);
    ~VulkanShaderModule();
    VulkanShaderModule(const VulkanShaderModule&) = delete;
    VulkanShaderModule& operator=(const VulkanShaderModule&) = delete;

    VkShaderModule Handle() const { return module; }

private:
    VkDevice device;
    VkShaderModule module = VK_NULL_HANDLE;
};

class VulkanContext {
public:
    static VulkanContext& Instance();

    ~VulkanContext();
    VulkanContext(const VulkanContext&) = delete;
    VulkanContext& operator=(const VulkanContext&) = delete;

    // Builds everything; does nothing when already initialised. On failure it releases what it
    // built and throws, and may be called again.
    void Initialize();
    // Waits for the device, then releases everything in reverse order; a no-op when not
    // initialised. Warns when renderers are still registered.
    void Shutdown();
    bool Initialized() const { return device != VK_NULL_HANDLE; }

    void RegisterRenderer(VulkanRendererImpl* renderer);
    void UnregisterRenderer(VulkanRendererImpl* renderer);
    void MarkRenderersDirty();
    size_t RendererCount() const { return renderers.size(); }

    VkCommandBuffer BeginTemporaryCommandBuffer(CommandPoolType type);
    // Ends, submits alone, waits and frees; every step is checked, and the buffer and fence are
    // freed whatever fails.
    void EndTemporaryCommandBuffer(VkCommandBuffer commandBuffer, CommandPoolType type);

    VkInstance InstanceHandle() const { return instance; }
    VkDevice Device() const { return device; }
    const VulkanPhysicalDevice& PhysicalDevice() const { return physicalDevice; }
    VkQueue GraphicsQueue() const { return graphicsQueue; }
    VkQueue TransferQueue() const { return transferQueue; }
    DeviceAllocator& Allocator() { return *allocator; }
    VkCommandPool CommandPool(CommandPoolType type) const {
        return commandPools[static_cast<size_t>(type)];
    }
    VkShaderModule VertexShader() const;
    VkShaderModule FragmentShader() const;
    VulkanShaderResources& ShaderResources() { return *shaderResources; }
    RenderableCache& Cache() { return *renderableCache; }
    uint32_t SampleCount() const { return sampleCount; }
    // The allocator's counters as they stood when the last shutdown released it.
    const AllocatorStatistics& LastShutdownStatistics() const { return lastShutdownStatistics; }
    VkFormatProperties FormatProperties(VkFormat format) const;

private:
    VulkanContext() = default;

    void createInstance();
    void createDevice();
    void createCommandPools();
    void registerBuiltInGeometry();
    void release();

    VkInstance instance = VK_NULL_HANDLE;
    VulkanPhysicalDevice physicalDevice;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue graphicsQueue = VK_NULL_HANDLE;
    VkQueue transferQueue = VK_NULL_HANDLE;
    std::unique_ptr<DeviceAllocator> allocator;
    std::array<VkCommandPool, 3> commandPools{};
    std::unique_ptr<VulkanShaderModule> vertexShader;
    std::unique_ptr<VulkanShaderModule> fragmentShader;
    std::unique_ptr<VulkanShaderResources> shaderResources;
    std::unique_ptr<RenderableCache> renderableCache;
    std::vector<VulkanRendererImpl*> renderers;
    uint32_t sampleCount = 1;
    AllocatorStatistics lastShutdownStatistics;
    std::mutex initializeMutex;
};

// The context, shorter.
inline VulkanContext& Context() { return VulkanContext::Instance(); }

}  // namespace Viewport
