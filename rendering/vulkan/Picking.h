// The pick rule: the id at the clicked pixel wins; otherwise exactly one distinct object inside
// the window around it; otherwise none (0).
#pragma once

#include <cstdint>
#include <vector>

#include "rendering/vulkan/VulkanImage.h"

namespace Viewport {

struct PickWindow {
    PixelRect rect;
    uint32_t centerX = 0;  // clamped pixel, image coordinates
    uint32_t centerY = 0;
};

// The window of at most (2 radius + 1)^2 pixels around (x, y), clamped to the image; width and
// height are not 0.
PickWindow PickWindowAround(uint32_t x, uint32_t y, uint8_t radius, uint32_t width,
                            uint32_t height);

// ids holds the window's texels row by row.
uint32_t DecidePickedId(const std::vector<uint32_t>& ids, const PickWindow& window);

}  // namespace Viewport
