/*
 * Turns a VkResult into a readable message and raises it on failure. A static table built on first
 * use maps known result codes to short texts. VkResultText looks a code up. VkResultMessage
 * formats that text or, for a code missing from the table, its number. CheckVkResult logs the
 * message at Error and throws it for any result other than VK_SUCCESS.
 */
#include "rendering/vulkan/VulkanCheck.h"

#include <stdexcept>
#include <unordered_map>

#include "base/Logger.h"
#include "base/StringUtils.h"

namespace Viewport {

namespace {

const std::unordered_map<int, const char*>& ResultTexts() {
    // Keys are stored as int, so lookups cast the VkResult before searching.
    static const std::unordered_map<int, const char*> texts = {
        {VK_NOT_READY, "not ready"},
        {VK_TIMEOUT, "timeout"},
        {VK_EVENT_SET, "event set"},
        {VK_EVENT_RESET, "event reset"},
        {VK_INCOMPLETE, "incomplete"},
        {VK_ERROR_OUT_OF_HOST_MEMORY, "out of host memory"},
        {VK_ERROR_OUT_OF_DEVICE_MEMORY, "out of device memory"},
        {VK_ERROR_INITIALIZATION_FAILED, "initialization failed"},
        {VK_ERROR_DEVICE_LOST, "device lost"},
        {VK_ERROR_MEMORY_MAP_FAILED, "memory map failed"},
        {VK_ERROR_LAYER_NOT_PRESENT, "layer not present"},
        {VK_ERROR_EXTENSION_NOT_PRESENT, "extension not present"},
        {VK_ERROR_FEATURE_NOT_PRESENT, "feature not present"},
        {VK_ERROR_INCOMPATIBLE_DRIVER, "incompatible driver"},
        {VK_ERROR_TOO_MANY_OBJECTS, "too many objects"},
        {VK_ERROR_FORMAT_NOT_SUPPORTED, "format not supported"},
        {VK_ERROR_FRAGMENTED_POOL, "fragmented pool"},
        {VK_ERROR_OUT_OF_POOL_MEMORY, "out of pool memory"},
        {VK_ERROR_INVALID_EXTERNAL_HANDLE, "invalid external handle"},
        {VK_ERROR_SURFACE_LOST_KHR, "surface lost"},
        {VK_ERROR_NATIVE_WINDOW_IN_USE_KHR, "native window in use"},
        {VK_SUBOPTIMAL_KHR, "suboptimal"},
        {VK_ERROR_OUT_OF_DATE_KHR, "out of date"},
        {VK_ERROR_INCOMPATIBLE_DISPLAY_KHR, "incompatible display"},
        {VK_ERROR_VALIDATION_FAILED_EXT, "validation failed"},
        {VK_ERROR_INVALID_SHADER_NV, "invalid shader"},
        {VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT,
         "invalid drm format modifier plane layout"},
        {VK_ERROR_FRAGMENTATION, "fragmentation"},
        {VK_ERROR_NOT_PERMITTED_EXT, "not permitted"},
        {VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS, "invalid device address"},
    };
    return texts;
}

}  // namespace

const char* VkResultText(VkResult result) {
    auto found = ResultTexts().find(static_cast<int>(result));
    return found == ResultTexts().end() ? nullptr : found->second;
}

std::string VkResultMessage(VkResult result, const std::string& message) {
    // Example: VK_ERROR_DEVICE_LOST with message "Submit" gives Vulkan (device lost): "Submit";
    // VK_SUCCESS is not in the table and gives the numeric form, Vulkan (0): "Submit".
    if (const char* text = VkResultText(result)) {
        return Base::Format("Vulkan (%s): \"%s\"", text, message.c_str());
    }
    return Base::Format("Vulkan (%i): \"%s\"", static_cast<int>(result), message.c_str());
}

void CheckVkResult(VkResult result, const std::string& message) {
    // Success returns before any formatting; every other code counts as failure here, including
    // positive ones such as VK_SUBOPTIMAL_KHR or VK_INCOMPLETE.
    if (result == VK_SUCCESS) return;
    std::string text = VkResultMessage(result, message);
    BaseLogger.Log(Base::Logger::Severity::Error, text, "", 0);
    // The thrown text equals the logged one, so catch-and-rethrow sites such as Initialize pass
    // the same message upward.
    throw std::runtime_error(text);
}

}  // namespace Viewport
