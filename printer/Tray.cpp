#include "printer/Tray.h"

namespace Printer {

namespace {

constexpr std::int32_t FillAxisX = 0;
constexpr float PackingStep = 100.0f;
constexpr float PackingMargin = 1.0f;

}  // namespace

Tray::Tray() { updateDistributor(); }

Tray::Tray(const Base::BoundingBox<float, 3>& buildVolume) : buildVolume(buildVolume) {
    updateDistributor();
}

void Tray::SetObjectSpacing(float spacing) {
    objectSpacing = spacing;
    updateDistributor();
}

void Tray::updateDistributor() {
    const Eigen::Vector2f extent(buildVolume.max.x() - buildVolume.min.x(),
                                 buildVolume.max.y() - buildVolume.min.y());
    distributor = std::make_shared<const RectangularTrayDistributor>(
        buildVolume.min, extent, FillAxisX, PackingStep, objectSpacing, PackingMargin);
}

}  // namespace Printer
