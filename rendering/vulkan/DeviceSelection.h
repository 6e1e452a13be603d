// The rules by which the viewport renderer picks its GPU and queues: a score per device, the
// graphics and transfer queue families, the queues to create, the MSAA sample count and the depth
// format. Pure functions of what the driver reports, so that they can be checked without a GPU.
#pragma once

#include <vulkan/vulkan.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace Viewport {

struct QueueFamilyIndices {
    std::optional<uint32_t> graphicsFamily;
    uint32_t graphicsQueueIndex = 0;
    std::optional<uint32_t> transferFamily;
    uint32_t transferQueueIndex = 0;

    bool IsComplete() const { return graphicsFamily.has_value() && transferFamily.has_value(); }
};

// Graphics: the first graphics family with two queues, else the last graphics family. Transfer:
// a separate transfer-capable family found first, else queue 1 of the graphics family when it has
// two queues, else the graphics family's queue 0.
QueueFamilyIndices FindQueueFamilies(const std::vector<VkQueueFamilyProperties>& families);

// INT_MIN for a device that does not qualify; else 100 for a discrete GPU plus 50 with wide lines.
int DeviceScore(bool qualifies, VkPhysicalDeviceType type, bool wideLines);

// Index of the device to use: the first with the strictly highest score; none when every device
// scores INT_MIN (or there is none).
std::optional<size_t> PickBestDevice(const std::vector<int>& scores);

struct QueueRequest {
    uint32_t family;
    uint32_t queueCount;
};
// One request per distinct family, counting the distinct (family, queue index) pairs of it.
std::vector<QueueRequest> QueueRequests(const QueueFamilyIndices& indices);

// The highest power of two not above requested (at most 64) that both the colour and the depth
// sample counts allow; 1 when none does.
uint32_t MaxUsableSampleCount(VkSampleCountFlags colorCounts, VkSampleCountFlags depthCounts,
                              uint32_t requested);

// The first depth format whose optimal-tiling features allow a depth attachment, in the order
// D32_S8, D32, D24_S8, D16_S8, D16; VK_FORMAT_UNDEFINED when none does.
VkFormat ChooseDepthFormat(const std::function<VkFormatFeatureFlags(VkFormat)>& optimalFeatures);

}  // namespace Viewport
