// Integer rectangle packing behind the Arrange action of the tray: rectangles in whole
// millimetres (already enlarged by the object spacing) go into a bin whose free space is a set
// of disjoint rectangles cut guillotine-fashion; each rectangle takes the smallest free space
// that holds it, optionally turned by 90 degrees, and six sort orders are tried in turn.
// The bin size search around it lives in RectangularTrayDistributor::FindBinSize.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace Printer {

struct PackRect {
    std::int32_t width = 0;  // along x
    std::int32_t depth = 0;  // along y
    std::int32_t x = 0;      // minimum corner in the bin, written by packing
    std::int32_t y = 0;
    std::int32_t height = 0;  // along z with spacing; a sort key only
    bool rotatable = false;
    bool rotated = false;  // written by packing: placed turned (depth along x, width along y)
};

struct FreeSpace {
    std::int32_t width = 0;
    std::int32_t depth = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct ClampedRect {
    std::size_t index = 0;
    bool clampedX = false;
    bool clampedY = false;
};

struct RectangleSet {
    std::vector<PackRect> rectangles;
    std::vector<std::size_t> preTurned;
    std::vector<ClampedRect> clamped;
    std::int64_t totalArea = 0;    // sum of width * depth
    std::int32_t longestSide = 0;  // largest width or depth
};

// State of one packing: created for one bin-size search and dropped after it.
class RectanglePacker {
public:
    // Builds the six sort orders over the rectangles of positive area.
    explicit RectanglePacker(RectangleSet& set);

    void SetBinSize(std::int32_t width, std::int32_t depth) { bin = {width, depth}; }
    const std::array<std::int32_t, 2>& BinSize() const { return bin; }

    // True when the rectangles of positive area take part in packing at all.
    bool HasWork() const { return !orders[0].empty(); }

    // Tries the six orders into the current bin; on success the rectangles hold the positions
    // of the first order that placed everything.
    bool TryPack();

    // Places the rectangle into the minimum corner of free; returns false when it does not fit
    // and otherwise writes the zero, one or two remaining pieces to pieces.
    static bool SplitFreeSpace(const FreeSpace& free, std::int32_t width, std::int32_t depth,
                               std::vector<FreeSpace>& pieces);

private:
    using FreeSpaces = std::multimap<std::int64_t, FreeSpace>;

    bool tryOrder(const std::vector<std::size_t>& order);
    bool place(PackRect& rect, std::int32_t width, std::int32_t depth);
    void insertFree(const FreeSpace& space);

    FreeSpaces freeSpaces;  // by area; equal areas keep their insertion order
    std::array<std::int32_t, 2> bin{0, 0};
    RectangleSet& set;
    std::array<std::vector<std::size_t>, 6> orders;
    std::vector<FreeSpace> pieces;
};

}  // namespace Printer
