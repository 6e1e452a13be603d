/*
 * Owns the single process-wide Vulkan state of the viewport: instance, chosen physical device,
 * logical device with graphics and transfer queues, memory allocator, three command pools, the
 * uber shader modules, shader resources and the renderable cache. Initialize builds these in
 * dependency order under a mutex; if any step throws, release tears down whatever exists and the
 * exception propagates. Shutdown and the destructor also go through release, which waits for the
 * device to go idle and destroys in reverse order. Renderers register so MarkRenderersDirty can
 * reach each one, and temporary command buffers give blocking one-off submissions.
 */
#include "rendering/vulkan/VulkanContext.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "base/Logger.h"
#include "base/PathManager.h"
#include "base/StringUtils.h"
#include "rendering/vulkan/BuiltInGeometry.h"
#include "rendering/vulkan/DeviceAllocator.h"
#include "rendering/vulkan/RenderableCache.h"
#include "rendering/vulkan/VulkanCheck.h"
#include "rendering/vulkan/VulkanRendererImpl.h"
#include "rendering/vulkan/VulkanShaderResources.h"

namespace Viewport {

namespace {

using Severity = Base::Logger::Severity;

void Log(Severity severity, const std::string& text) { BaseLogger.Log(severity, text, "", 0); }

// Neither list holds anything: the renderer draws off screen with core Vulkan 1.2.
const std::vector<const char*> RequiredInstanceExtensions;
const std::vector<const char*> RequiredDeviceExtensions;

// Compares by string content, since extensionName is a fixed char array and name a separate
// pointer.
bool HasExtension(const std::vector<VkExtensionProperties>& available, const char* name) {
    return std::any_of(available.begin(), available.end(), [name](const auto& extension) {
        return std::string(extension.extensionName) == name;
    });
}

// Uses the two-call enumeration: first the count, then the data. With the required list empty the
// loop never runs, so qualification rests on the queue families alone.
bool DeviceQualifies(VkPhysicalDevice device, const QueueFamilyIndices& families) {
    uint32_t count = 0;
    vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> available(count);
    vkEnumerateDeviceExtensionProperties(device, nullptr, &count, available.data());
    for (const char* name : RequiredDeviceExtensions) {
        if (!HasExtension(available, name)) return false;
    }
    return families.IsComplete();
}

std::vector<VkQueueFamilyProperties> QueueFamilyProperties(VkPhysicalDevice device) {
    uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(device, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(device, &count, families.data());
    return families;
}

// Scores every device and returns the best one, or VK_NULL_HANDLE when PickBestDevice finds none.
VkPhysicalDevice PickPhysicalDevice(VkInstance instance) {
    uint32_t count = 0;
    VkResult result = vkEnumeratePhysicalDevices(instance, &count, nullptr);
    if (result == VK_ERROR_INITIALIZATION_FAILED || count == 0) {
        Log(Severity::Fatal, "Failed to find GPUs with Vulkan support.");
    }
    std::vector<VkPhysicalDevice> devices(count);
    // With a count of 0 the second enumeration is skipped and the scoring loop sees no devices.
    if (count > 0) vkEnumeratePhysicalDevices(instance, &count, devices.data());
    std::vector<int> scores;
    for (VkPhysicalDevice device : devices) {
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(device, &properties);
        VkPhysicalDeviceFeatures features;
        vkGetPhysicalDeviceFeatures(device, &features);
        const bool qualifies =
            DeviceQualifies(device, FindQueueFamilies(QueueFamilyProperties(device)));
        // The score weighs whether the device qualifies, its type and wide-line support; these
        // features are what the device offers, not what is enabled later.
        scores.push_back(
            DeviceScore(qualifies, properties.deviceType, features.wideLines == VK_TRUE));
        Log(Severity::Debug, Base::Format("Considering device %s with score %i",
                                          properties.deviceName, scores.back()));
    }
    // Scores are pushed in enumeration order, so the returned index selects from devices directly.
    auto best = PickBestDevice(scores);
    if (!best) {
        Log(Severity::Fatal, "Could not find a suitable device.");
        return VK_NULL_HANDLE;
    }
    return devices[*best];
}

// Reads a SPIR-V file from the shaders directory into 32-bit words. Trailing bytes beyond a
// multiple of 4 are dropped, so a 10-byte file yields 2 words. A missing file or a read error
// yields an empty vector, which the module constructor rejects.
std::vector<uint32_t> ReadShaderCode(const std::string& fileName) {
    const std::filesystem::path path = PathManager.AbsolutePath("shaders") / fileName;
    std::vector<uint32_t> code;
    if (!std::filesystem::is_regular_file(path)) {
        Log(Severity::Error, Base::Format("Shader file %s not found.", path.c_str()));
        return code;
    }
    try {
        std::ifstream stream(path, std::ios::binary);
        // Only badbit throws; reading to the end sets eofbit and failbit, which must not raise
        // here.
        stream.exceptions(std::ios::badbit);
        std::vector<char> bytes((std::istreambuf_iterator<char>(stream)),
                                std::istreambuf_iterator<char>());
        code.resize(bytes.size() / sizeof(uint32_t));
        std::copy(bytes.begin(), bytes.begin() + code.size() * sizeof(uint32_t),
                  reinterpret_cast<char*>(code.data()));
    } catch (const std::exception&) {
        Log(Severity::Error, "Failed to load shader code.");
        code.clear();
    }
    return code;
}

}  // namespace

// Construction either yields a module created by the driver or throws through CheckVkResult.
VulkanShaderModule::VulkanShaderModule(VkDevice device, const std::string& fileName)
    : device(device) {
    const std::vector<uint32_t> code = ReadShaderCode(fileName);
    // Empty code is refused here; the driver is never handed it.
    if (code.empty())
        CheckVkResult(VK_ERROR_INITIALIZATION_FAILED, "Failed to create shader module.");
    VkShaderModuleCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    info.codeSize = code.size() * sizeof(uint32_t);
    info.pCode = code.data();
    CheckVkResult(vkCreateShaderModule(device, &info, nullptr, &module),
                  "Failed to create shader module.");
}

VulkanShaderModule::~VulkanShaderModule() {
    if (module != VK_NULL_HANDLE) vkDestroyShaderModule(device, module, nullptr);
}

// Function-local static: created on first call and destroyed at program exit, when the destructor
// runs Shutdown.
VulkanContext& VulkanContext::Instance() {
    static VulkanContext context;
    return context;
}

VulkanContext::~VulkanContext() { Shutdown(); }

// Requires a successful Initialize: the module pointers are null before it and after release.
VkShaderModule VulkanContext::VertexShader() const { return vertexShader->Handle(); }
VkShaderModule VulkanContext::FragmentShader() const { return fragmentShader->Handle(); }

// Formats below the cached table's size come from the table filled in createDevice; larger enum
// values are queried from the device, and with no device the result has all flags zero.
VkFormatProperties VulkanContext::FormatProperties(VkFormat format) const {
    const auto index = static_cast<size_t>(format);
    if (index < physicalDevice.formatProperties.size())
        return physicalDevice.formatProperties[index];
    VkFormatProperties properties{};
    if (physicalDevice.handle != VK_NULL_HANDLE) {
        vkGetPhysicalDeviceFormatProperties(physicalDevice.handle, format, &properties);
    }
    return properties;
}

// Initialized is checked under the lock, so repeated or concurrent calls build everything once.
// The order matters: the allocator needs the device, the command pools need the queue families,
// and built-in geometry is registered into the cache, so the cache must exist first.
void VulkanContext::Initialize() {
    std::lock_guard lock(initializeMutex);
    if (Initialized()) return;
    try {
        createInstance();
        createDevice();
        allocator = std::make_unique<DeviceAllocator>(physicalDevice.handle, device);
        createCommandPools();
        vertexShader = std::make_unique<VulkanShaderModule>(device, "uber.vert.spv");
        fragmentShader = std::make_unique<VulkanShaderModule>(device, "uber.frag.spv");
        shaderResources = std::make_unique<VulkanShaderResources>();
        renderableCache = std::make_unique<RenderableCache>();
        registerBuiltInGeometry();
    } catch (...) {
        // release copes with a partly built state, since each member is checked or reset on its
        // own; the original exception is then rethrown.
        release();
        throw;
    }
}

void VulkanContext::createInstance() {
    uint32_t count = 0;
    // Two-call enumeration again; with the required list empty the check loop does not run.
    vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> available(count);
    vkEnumerateInstanceExtensionProperties(nullptr, &count, available.data());
    for (const char* name : RequiredInstanceExtensions) {
        if (!HasExtension(available, name)) {
            Log(Severity::Fatal, Base::Format("Required extension %s not available.", name));
        }
    }
    VkApplicationInfo application{};
    application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    // Vulkan 1.2 is requested because the device creation below enables its timeline semaphore
    // feature.
    application.apiVersion = VK_API_VERSION_1_2;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &application;
    info.enabledExtensionCount = static_cast<uint32_t>(RequiredInstanceExtensions.size());
    info.ppEnabledExtensionNames = RequiredInstanceExtensions.data();
    CheckVkResult(vkCreateInstance(&info, nullptr, &instance),
                  "Could not create a Vulkan instance.");
}

void VulkanContext::createDevice() {
    VulkanPhysicalDevice chosen;
    chosen.handle = PickPhysicalDevice(instance);
    // PickPhysicalDevice only logs when nothing fits; this throw makes Initialize release and
    // rethrow.
    if (chosen.handle == VK_NULL_HANDLE)
        throw std::runtime_error("Could not find a suitable device.");
    chosen.queueFamilies = FindQueueFamilies(QueueFamilyProperties(chosen.handle));
    vkGetPhysicalDeviceProperties(chosen.handle, &chosen.properties);
    vkGetPhysicalDeviceFeatures(chosen.handle, &chosen.features);
    vkGetPhysicalDeviceMemoryProperties(chosen.handle, &chosen.memoryProperties);
    // Caches properties for every format value below FormatPropertiesCount, so later lookups need
    // no driver call.
    chosen.formatProperties.resize(FormatPropertiesCount);
    for (uint32_t format = 0; format < FormatPropertiesCount; ++format) {
        vkGetPhysicalDeviceFormatProperties(chosen.handle, static_cast<VkFormat>(format),
                                            &chosen.formatProperties[format]);
    }
    // The depth format is chosen from the cached optimal-tiling features, so the table must be
    // filled first.
    chosen.depthFormat = ChooseDepthFormat([&chosen](VkFormat format) {
        return chosen.formatProperties[static_cast<size_t>(format)].optimalTilingFeatures;
    });
    // Moved into the member before the queue setup, which reads the families through
    // physicalDevice.
    physicalDevice = std::move(chosen);

    const QueueFamilyIndices& families = physicalDevice.queueFamilies;
    const std::vector<QueueRequest> requests = QueueRequests(families);
    // Each queue request reads its priorities from this array of two equal values, so a request's
    // queueCount must stay within 2.
    static const std::array<float, 2> priorities = {1.0f, 1.0f};
    std::vector<VkDeviceQueueCreateInfo> queueInfos;
    for (const QueueRequest& request : requests) {
        VkDeviceQueueCreateInfo queueInfo{};
        queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        queueInfo.queueFamilyIndex = request.family;
        queueInfo.queueCount = request.queueCount;
        queueInfo.pQueuePriorities = priorities.data();
        queueInfos.push_back(queueInfo);
    }
    // Each flag is copied from what the device reports, so only supported features are requested;
    // every other feature stays off.
    VkPhysicalDeviceFeatures enabled{};
    enabled.sampleRateShading = physicalDevice.features.sampleRateShading;
    enabled.wideLines = physicalDevice.features.wideLines;
    enabled.samplerAnisotropy = physicalDevice.features.samplerAnisotropy;
    // What the device offers is also what the pipelines and samplers may use.
    physicalDevice.features = enabled;
    VkPhysicalDeviceVulkan12Features features12{};
    features12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    features12.timelineSemaphore = VK_TRUE;
    VkDeviceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    // features12 is chained through pNext so timeline semaphores are enabled with the core
    // features.
    info.pNext = &features12;
    info.queueCreateInfoCount = static_cast<uint32_t>(queueInfos.size());
    info.pQueueCreateInfos = queueInfos.data();
    info.pEnabledFeatures = &enabled;
    CheckVkResult(vkCreateDevice(physicalDevice.handle, &info, nullptr, &device),
                  "Failed to create logical device.");
    vkGetDeviceQueue(device, *families.graphicsFamily, families.graphicsQueueIndex, &graphicsQueue);
    vkGetDeviceQueue(device, *families.transferFamily, families.transferQueueIndex, &transferQueue);

    const VkPhysicalDeviceLimits& limits = physicalDevice.properties.limits;
    // The sample count takes both the colour and depth framebuffer limits into account, with 4 as
    // the requested cap.
    sampleCount = MaxUsableSampleCount(limits.framebufferColorSampleCounts,
                                       limits.framebufferDepthSampleCounts, 4);
    Log(Severity::Message,
        Base::Format("Active Vulkan device: %s (%d spp).", physicalDevice.properties.deviceName,
                     static_cast<int>(sampleCount)));
}

void VulkanContext::createCommandPools() {
    const QueueFamilyIndices& families = physicalDevice.queueFamilies;
    // Three pools in a fixed order, which is the order of commandPools: resettable graphics,
    // transient graphics and transient transfer.
    const std::array<std::pair<uint32_t, VkCommandPoolCreateFlags>, 3> pools = {{
        {*families.graphicsFamily, VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT},
        {*families.graphicsFamily, VK_COMMAND_POOL_CREATE_TRANSIENT_BIT},
        {*families.transferFamily, VK_COMMAND_POOL_CREATE_TRANSIENT_BIT},
    }};
    for (size_t i = 0; i < pools.size(); ++i) {
        // A pool left from an earlier call is destroyed before its replacement is created.
        if (commandPools[i] != VK_NULL_HANDLE)
            vkDestroyCommandPool(device, commandPools[i], nullptr);
        commandPools[i] = VK_NULL_HANDLE;
        VkCommandPoolCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        info.queueFamilyIndex = pools[i].first;
        info.flags = pools[i].second;
        CheckVkResult(vkCreateCommandPool(device, &info, nullptr, &commandPools[i]),
                      "Failed to create a command pool.");
    }
}

void VulkanContext::registerBuiltInGeometry() { RegisterBuiltInGeometry(*renderableCache); }

// Locks the same mutex as Initialize; a null instance means nothing exists, so a second Shutdown,
// such as the one from the destructor, does nothing.
void VulkanContext::Shutdown() {
    std::lock_guard lock(initializeMutex);
    if (instance == VK_NULL_HANDLE) return;
    // Registered renderers are only warned about; release drops their pointers without notifying
    // them.
    if (!renderers.empty()) Log(Severity::Warning, "Shutting down with windows registered.");
    release();
}

void VulkanContext::release() {
    // Waits for the GPU before destroying anything it may still use; destruction then runs in
    // reverse creation order: cache and shader objects, command pools, allocator, device,
    // instance.
    if (device != VK_NULL_HANDLE) vkDeviceWaitIdle(device);
    renderableCache.reset();
    shaderResources.reset();
    fragmentShader.reset();
    vertexShader.reset();
    for (VkCommandPool& pool : commandPools) {
        if (pool != VK_NULL_HANDLE) vkDestroyCommandPool(device, pool, nullptr);
        pool = VK_NULL_HANDLE;
    }
    if (allocator) {
        // Statistics are kept in a member so they remain readable after the allocator is gone.
        lastShutdownStatistics = allocator->Statistics();
        if (lastShutdownStatistics.liveAllocations != 0) {
            Log(Severity::Warning,
                Base::Format(
                    "Device memory still allocated at shutdown: %llu allocations.",
                    static_cast<unsigned long long>(lastShutdownStatistics.liveAllocations)));
        }
    }
    allocator.reset();
    if (device != VK_NULL_HANDLE) vkDestroyDevice(device, nullptr);
    device = VK_NULL_HANDLE;
    graphicsQueue = transferQueue = VK_NULL_HANDLE;
    // Resetting to a default record empties the format table, so FormatProperties falls back to a
    // device query, which returns zeroes with no handle.
    physicalDevice = VulkanPhysicalDevice{};
    if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
    instance = VK_NULL_HANDLE;
    renderers.clear();
    renderers.shrink_to_fit();
    sampleCount = 1;
}

// There is no duplicate check: registering twice adds two entries, and UnregisterRenderer removes
// one per call.
void VulkanContext::RegisterRenderer(VulkanRendererImpl* renderer) {
    renderers.push_back(renderer);
}

void VulkanContext::UnregisterRenderer(VulkanRendererImpl* renderer) {
    auto found = std::find(renderers.begin(), renderers.end(), renderer);
    if (found != renderers.end()) renderers.erase(found);
}

// Calls through every stored pointer, so a renderer must unregister before it is destroyed.
void VulkanContext::MarkRenderersDirty() {
    for (VulkanRendererImpl* renderer : renderers) renderer->MarkDirty();
}

// Allocates one primary buffer from the pool of the given type and begins it for a single
// submission. If beginning fails, the buffer is freed before the error is thrown, so the caller
// owns a buffer only on success. Pair it with EndTemporaryCommandBuffer using the same type, which
// frees it into the same pool.
VkCommandBuffer VulkanContext::BeginTemporaryCommandBuffer(CommandPoolType type) {
    VkCommandBufferAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    info.commandPool = CommandPool(type);
    info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    info.commandBufferCount = 1;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    CheckVkResult(vkAllocateCommandBuffers(device, &info, &commandBuffer),
                  "Could not allocate temporary command buffer.");
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    VkResult result = vkBeginCommandBuffer(commandBuffer, &begin);
    if (result != VK_SUCCESS) {
        vkFreeCommandBuffers(device, info.commandPool, 1, &commandBuffer);
        CheckVkResult(result, "Could not begin temporary command buffer.");
    }
    return commandBuffer;
}

// Submits to the queue that matches the pool type and blocks on a fence until the GPU finishes, so
// data the commands read, such as a staging buffer, may be released right after return. On success
// and on any thrown error, the fence is destroyed and the buffer freed, and errors are rethrown
// after that cleanup.
void VulkanContext::EndTemporaryCommandBuffer(VkCommandBuffer commandBuffer, CommandPoolType type) {
    VkQueue queue = VK_NULL_HANDLE;
    switch (type) {
        case CommandPoolType::Graphics:
        case CommandPoolType::GraphicsTransient:
            queue = graphicsQueue;
            break;
        case CommandPoolType::Transfer:
            queue = transferQueue;
            break;
        // An unrecognised type logs an error and returns without submitting.
        default:
            Log(Severity::Error, "Unknown command pool type.");
            return;
    }
    VkFence fence = VK_NULL_HANDLE;
    auto release = [&]() {
        if (fence != VK_NULL_HANDLE) vkDestroyFence(device, fence, nullptr);
        vkFreeCommandBuffers(device, CommandPool(type), 1, &commandBuffer);
    };
    try {
        CheckVkResult(vkEndCommandBuffer(commandBuffer), "Failed to end temporary command buffer.");
        VkFenceCreateInfo fenceInfo{};
        fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        CheckVkResult(vkCreateFence(device, &fenceInfo, nullptr, &fence),
                      "Failed to create temporary command buffer fence.");
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &commandBuffer;
        CheckVkResult(vkQueueSubmit(queue, 1, &submit, fence),
                      "Failed to submit temporary command buffer.");
        // UINT64_MAX waits with no time limit.
        CheckVkResult(vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX),
                      "Failed to wait for temporary command buffer.");
    } catch (...) {
        release();
        throw;
    }
    release();
}

}  // namespace Viewport
