/*
 * Packs integer rectangles into a bin whose free space is a multimap of disjoint rectangles keyed
 * by area. The constructor precomputes six index orders, each sorted largest-first by its own key.
 * TryPack runs these orders in turn; each tryOrder resets the free space to the whole bin and
 * places the rectangles one by one. A rectangle goes into the smallest-area free space that holds
 * it, upright first and then turned, and SplitFreeSpace supplies the pieces that replace the used
 * space. SetBinSize must come before TryPack. An order that fails leaves behind the positions it
 * had already written.
 */
#include "printer/RectanglePacker.h"

#include <algorithm>
#include <functional>

namespace Printer {

namespace {

// Keys are 64-bit so that large rectangles cannot overflow them.
std::int64_t Area(std::int64_t width, std::int64_t depth) { return width * depth; }

}  // namespace

// Rectangles with zero or negative width or depth appear in no order, so packing never moves them,
// and HasWork is false when every rectangle is empty.
RectanglePacker::RectanglePacker(RectangleSet& set) : set(set) {
    std::vector<std::size_t> base;
    for (std::size_t i = 0; i < set.rectangles.size(); ++i) {
        const PackRect& rect = set.rectangles[i];
        if (rect.width > 0 && rect.depth > 0) {
            base.push_back(i);
        }
    }
    // The keys are volume, area, perimeter, longest side, width and depth, each sorted descending.
    // Height only matters through the volume key, since placement ignores it.
    const std::array<std::function<std::int64_t(const PackRect&)>, 6> keys = {
        [](const PackRect& r) { return Area(r.width, r.depth) * r.height; },
        [](const PackRect& r) { return Area(r.width, r.depth); },
        [](const PackRect& r) { return 2 * (std::int64_t(r.width) + r.depth); },
        [](const PackRect& r) { return std::int64_t(std::max(r.width, r.depth)); },
        [](const PackRect& r) { return std::int64_t(r.width); },
        [](const PackRect& r) { return std::int64_t(r.depth); },
    };
    for (std::size_t k = 0; k < keys.size(); ++k) {
        orders[k] = base;
        const auto& key = keys[k];
        // Stable, so that equal keys keep the object order and results are reproducible.
        std::stable_sort(orders[k].begin(), orders[k].end(), [&](std::size_t a, std::size_t b) {
            return key(set.rectangles[a]) > key(set.rectangles[b]);
        });
    }
}

// Example: a 10 by 6 space taking 4 by 2 leaves dw 6 and dd 4. That gives a 6 by 6 piece to the
// right of the rectangle and a 4 by 4 piece beyond it in y.
bool RectanglePacker::SplitFreeSpace(const FreeSpace& free, std::int32_t width, std::int32_t depth,
                                     std::vector<FreeSpace>& pieces) {
    pieces.clear();
    const std::int32_t dw = free.width - width;
    const std::int32_t dd = free.depth - depth;
    if (dw < 0 || dd < 0) {
        return false;
    }
    // An exact fit consumes the whole space and leaves no pieces.
    if (dw == 0 && dd == 0) {
        return true;
    }
    if (dw == 0) {
        pieces.push_back({free.width, dd, free.x, free.y + depth});
    } else if (dd == 0) {
        pieces.push_back({dw, free.depth, free.x + width, free.y});
    } else if (dw > dd) {
        // Cut along the shorter leftover side: the larger piece keeps the full depth.
        pieces.push_back({dw, free.depth, free.x + width, free.y});
        pieces.push_back({width, dd, free.x, free.y + depth});
    } else {
        // When dd is at least dw, the strip beyond the rectangle in y keeps the full width, and
        // the piece beside it is only as deep as the rectangle.
        pieces.push_back({free.width, dd, free.x, free.y + depth});
        pieces.push_back({dw, depth, free.x + width, free.y});
    }
    return true;
}

void RectanglePacker::insertFree(const FreeSpace& space) {
    // A multimap inserts after the existing elements of equal key.
    freeSpaces.emplace(Area(space.width, space.depth), space);
}

// Among spaces of equal area, the one inserted earliest is tried first. The first space that fits
// wins, and the rectangle's minimum corner goes to that space's minimum corner.
bool RectanglePacker::place(PackRect& rect, std::int32_t width, std::int32_t depth) {
    // Spaces smaller in area than the rectangle cannot hold it; start the scan past them.
    for (auto it = freeSpaces.lower_bound(Area(width, depth)); it != freeSpaces.end(); ++it) {
        const FreeSpace space = it->second;
        if (!SplitFreeSpace(space, width, depth, pieces)) {
            continue;
        }
        rect.x = space.x;
        rect.y = space.y;
        // The erase comes before the inserts, and the function returns straight after them, so the
        // erased iterator is never advanced.
        freeSpaces.erase(it);
        for (const FreeSpace& piece : pieces) {
            insertFree(piece);
        }
        return true;
    }
    return false;
}

bool RectanglePacker::tryOrder(const std::vector<std::size_t>& order) {
    freeSpaces.clear();
    // Each order starts from the empty bin, so a failed order leaves no free-space state for the
    // next one.
    insertFree({bin[0], bin[1], 0, 0});
    for (const std::size_t index : order) {
        PackRect& rect = set.rectangles[index];
        if (place(rect, rect.width, rect.depth)) {
            rect.rotated = false;
        } else if (rect.rotatable && place(rect, rect.depth, rect.width)) {
            rect.rotated = true;
        } else {
            // One rectangle that fits nowhere ends this order, and the rectangles placed before it
            // keep their positions.
            return false;
        }
    }
    return true;
}

bool RectanglePacker::TryPack() {
    // With nothing to place, any bin succeeds, even 0 by 0.
    if (!HasWork()) {
        return true;
    }
    for (const auto& order : orders) {
        if (tryOrder(order)) {
            return true;
        }
    }
    return false;
}

}  // namespace Printer
