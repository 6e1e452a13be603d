/*
 * Turns what the driver reports about queue families, device types, sample counts and format
 * features into the renderer's choices. These are free functions that make no Vulkan calls of
 * their own. FindQueueFamilies produces the indices that QueueRequests folds into one creation
 * request per family. The DeviceScore values for all devices go to PickBestDevice.
 */
#include "rendering/vulkan/DeviceSelection.h"

#include <algorithm>
#include <utility>

namespace Viewport {

QueueFamilyIndices FindQueueFamilies(const std::vector<VkQueueFamilyProperties>& families) {
    QueueFamilyIndices indices;
    for (uint32_t i = 0; i < families.size(); ++i) {
        // Each graphics family overwrites the previous pick, so when no family has two queues the
        // last graphics family stays chosen.
        if ((families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) == 0) continue;
        indices.graphicsFamily = i;
        indices.graphicsQueueIndex = 0;
        if (families[i].queueCount >= 2) break;
    }
    for (uint32_t i = 0; i < families.size(); ++i) {
        if ((families[i].queueFlags & VK_QUEUE_TRANSFER_BIT) == 0) continue;
        indices.transferFamily = i;
        indices.transferQueueIndex = 0;
        // A transfer family other than the chosen graphics family is taken at once. With families
        // [graphics and transfer, 1 queue] and [transfer, 1 queue], family 0 is passed over here
        // and family 1 wins with queue 0.
        if (!indices.graphicsFamily || i != *indices.graphicsFamily) break;
        // When transfer shares the graphics family, a second queue there gives transfer its own
        // queue 1. Otherwise the search goes on, and if nothing else turns up, the last transfer
        // family found is kept with queue 0.
        if (families[i].queueCount >= 2) {
            indices.transferQueueIndex = 1;
            break;
        }
    }
    return indices;
}

int DeviceScore(bool qualifies, VkPhysicalDeviceType type, bool wideLines) {
    if (!qualifies) return INT_MIN;
    int score = type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ? 100 : 0;
    if (wideLines) score += 50;
    return score;
}

std::optional<size_t> PickBestDevice(const std::vector<int>& scores) {
    int best = INT_MIN;
    std::optional<size_t> chosen;
    for (size_t i = 0; i < scores.size(); ++i) {
        // The comparison is strictly greater, so ties keep the earlier device. INT_MIN never beats
        // the starting value, so a device that does not qualify is never chosen.
        if (scores[i] > best) {
            best = scores[i];
            chosen = i;
        }
    }
    return chosen;
}

std::vector<QueueRequest> QueueRequests(const QueueFamilyIndices& indices) {
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    auto add = [&pairs](uint32_t family, uint32_t index) {
        if (std::find(pairs.begin(), pairs.end(), std::make_pair(family, index)) == pairs.end()) {
            pairs.emplace_back(family, index);
        }
    };
    if (indices.graphicsFamily) add(*indices.graphicsFamily, indices.graphicsQueueIndex);
    if (indices.transferFamily) add(*indices.transferFamily, indices.transferQueueIndex);
    std::vector<QueueRequest> requests;
    // Graphics at (0, 0) and transfer at (0, 1) give one request {0, 2}. If both sit at (0, 0),
    // the pair is deduplicated above and the result is {0, 1}.
    for (const auto& [family, index] : pairs) {
        auto found =
            std::find_if(requests.begin(), requests.end(),
                         [family = family](const QueueRequest& r) { return r.family == family; });
        if (found == requests.end()) {
            requests.push_back({family, 1});
        } else {
            ++found->queueCount;
        }
    }
    return requests;
}

uint32_t MaxUsableSampleCount(VkSampleCountFlags colorCounts, VkSampleCountFlags depthCounts,
                              uint32_t requested) {
    // This is the largest power of two not above requested, capped at 64. Requested 6 gives 4, and
    // requested 0 gives 1.
    uint32_t candidate = 64;
    if (requested < 64) {
        candidate = 1;
        while (candidate * 2 <= requested) candidate *= 2;
    }
    const VkSampleCountFlags both = colorCounts & depthCounts;
    // Vulkan's sample-count flag bits equal their counts, so candidate serves directly as the mask
    // bit.
    for (; candidate > 1; candidate /= 2) {
        if ((both & candidate) != 0) return candidate;
    }
    return 1;
}

VkFormat ChooseDepthFormat(const std::function<VkFormatFeatureFlags(VkFormat)>& optimalFeatures) {
    for (VkFormat format :
         {VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_D32_SFLOAT, VK_FORMAT_D24_UNORM_S8_UINT,
          VK_FORMAT_D16_UNORM_S8_UINT, VK_FORMAT_D16_UNORM}) {
        if (optimalFeatures(format) & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) return format;
    }
    return VK_FORMAT_UNDEFINED;
}

}  // namespace Viewport
