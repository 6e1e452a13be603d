// Places objects on a rectangular build tray. FindPlacement picks the spot of least overlap
// for one new object (the tray centre first, then a 10 mm grid); PackFootprints arranges all
// objects at once by packing their footprints, enlarged by the object spacing, into a bin whose
// width is the usable width of the tray. The distributor is immutable after construction:
// every call keeps its state to itself, so trays may share one distributor across threads.
#pragma once

#include <Eigen/Core>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/BoundingBox.h"
#include "printer/RectanglePacker.h"

namespace Printer {

class RectangularTrayDistributor {
public:
    struct Footprint {
        Eigen::Vector3f min = Eigen::Vector3f::Zero();
        Eigen::Vector3f max = Eigen::Vector3f::Zero();
        bool rotatable = false;  // may be turned about the vertical axis
    };

    struct Placement {
        Eigen::Vector3f position = Eigen::Vector3f::Zero();  // new minimum corner of the box
        bool rotated = false;  // turn by -90 degrees about the vertical axis before moving
    };

    // position: minimum corner of the tray; extent: tray size in x and y; fillAxis: 0 = x,
    // 1 = y, the bin side that starts at the usable width; step, spacing, margin in mm.
    RectangularTrayDistributor(const Eigen::Vector3f& position, const Eigen::Vector2f& extent,
                               std::int32_t fillAxis, float step, float spacing, float margin);
    ~RectangularTrayDistributor();
    RectangularTrayDistributor(const RectangularTrayDistributor&) = delete;
    RectangularTrayDistributor& operator=(const RectangularTrayDistributor&) = delete;

    // New minimum corner for box among the occupied boxes.
    Eigen::Vector3f FindPlacement(const Base::BoundingBox<float, 3>& box,
                                  const std::vector<Base::BoundingBox<float, 3>>& occupied) const;

    // One placement per footprint, in the same order.
    std::vector<Placement> PackFootprints(const std::vector<Footprint>& footprints) const;

    // The steps of PackFootprints.
    RectangleSet BuildRectangles(const std::vector<Footprint>& footprints) const;
    // Packs the set into the smallest bin the search finds and returns that bin's size; the
    // rectangles receive their positions. Always terminates with every rectangle placed.
    std::array<std::int32_t, 2> FindBinSize(RectangleSet& set) const;
    std::vector<Placement> ComputePlacements(const RectangleSet& set,
                                             const std::vector<Footprint>& footprints) const;

    // Derived values: usable size in x and y (tray less the margins, plus one spacing), the
    // integer spacing and margin.
    std::array<std::int32_t, 2> UsableSize() const;
    std::int32_t IntegerSpacing() const;
    std::int32_t IntegerMargin() const;

private:
    struct Impl;
    std::unique_ptr<const Impl> impl;
};

}  // namespace Printer
