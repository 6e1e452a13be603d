/*
 * Decides what a click hits in an id image. PickWindowAround clamps the click to the image and
 * cuts a half-open pixel rectangle around it. DecidePickedId then reads the texels read back for
 * that rectangle.
 */
#include "rendering/vulkan/Picking.h"

#include <algorithm>

namespace Viewport {

PickWindow PickWindowAround(uint32_t x, uint32_t y, uint8_t radius, uint32_t width,
                            uint32_t height) {
    PickWindow window;
    window.centerX = std::min(x, width - 1);
    window.centerY = std::min(y, height - 1);
    const int64_t r = radius;
    // Signed arithmetic keeps centerX - r from wrapping. For example, x 2, radius 3 and width 100
    // give columns [0, 6).
    window.rect.minX = static_cast<uint64_t>(std::max<int64_t>(window.centerX - r, 0));
    window.rect.maxX = static_cast<uint64_t>(std::min<int64_t>(window.centerX + r + 1, width));
    window.rect.minY = static_cast<uint64_t>(std::max<int64_t>(window.centerY - r, 0));
    window.rect.maxY = static_cast<uint64_t>(std::min<int64_t>(window.centerY + r + 1, height));
    return window;
}

uint32_t DecidePickedId(const std::vector<uint32_t>& ids, const PickWindow& window) {
    const uint64_t windowWidth = window.rect.maxX - window.rect.minX;
    const uint64_t center =
        (window.centerY - window.rect.minY) * windowWidth + (window.centerX - window.rect.minX);
    // The center's index is row-major within the window. Id 0 means nothing was drawn there.
    if (center < ids.size() && ids[center] != 0) return ids[center];
    uint32_t found = 0;
    for (uint32_t id : ids) {
        if (id == 0) continue;
        if (found == 0) {
            found = id;
        } else if (id != found) {
            // Two distinct ids, such as 5 and 7 around an empty center, make the pick ambiguous,
            // so nothing is picked.
            return 0;
        }
    }
    return found;
}

}  // namespace Viewport
