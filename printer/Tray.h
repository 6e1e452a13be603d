// The build tray of a printer profile: the build volume in millimetres, the spacing kept between
// objects and the distributor that finds places for them. Trays are values; copies share their
// (immutable) distributor.
#pragma once

#include <Eigen/Core>
#include <memory>

#include "base/BoundingBox.h"
#include "printer/RectangularTrayDistributor.h"

namespace Printer {

class Tray {
public:
    // The empty box: no object is ever in such a tray.
    Tray();
    explicit Tray(const Base::BoundingBox<float, 3>& buildVolume);

    const Base::BoundingBox<float, 3>& BuildVolume() const { return buildVolume; }
    Eigen::Vector3f Position() const { return buildVolume.min; }
    Eigen::Vector3f Size() const { return buildVolume.max - buildVolume.min; }

    float ObjectSpacing() const { return objectSpacing; }
    // Stores the value without a test; the tray gets a distributor of its own.
    void SetObjectSpacing(float spacing);

    const std::shared_ptr<const RectangularTrayDistributor>& Distributor() const {
        return distributor;
    }

private:
    void updateDistributor();

    Base::BoundingBox<float, 3> buildVolume;
    float objectSpacing = 5.0f;
    std::shared_ptr<const RectangularTrayDistributor> distributor;
};

}  // namespace Printer
