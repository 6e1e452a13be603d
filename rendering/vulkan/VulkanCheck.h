// The one rule by which the viewport renderer reports a failing Vulkan call: the result's text
// (or its number) and the operation's message are logged at Error and thrown as
// std::runtime_error with the same text.
#pragma once

#include <vulkan/vulkan.h>

#include <string>

namespace Viewport {

// "Vulkan (<text>): \"<message>\"" with the short text of a known result, else
// "Vulkan (<number>): \"<message>\"".
std::string VkResultMessage(VkResult result, const std::string& message);
// The short text of a result, or null when the table has none.
const char* VkResultText(VkResult result);

// Nothing for VK_SUCCESS; otherwise logs and throws.
void CheckVkResult(VkResult result, const std::string& message);

}  // namespace Viewport
