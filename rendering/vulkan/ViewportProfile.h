// What the viewport renderer reads of the active printer profile at the moment of use: the
// tray's build volume and the display colours of the materials, in the list's order (the order
// of material ratios and labels). The document's owner installs a source once; until then the
// renderer sees an empty tray and no materials.
#pragma once

#include <Eigen/Core>
#include <functional>
#include <vector>

#include "base/BoundingBox.h"

namespace Printer {
class ProfileData;
}

namespace Viewport {

struct ViewportProfile {
    Base::BoundingBox<float, 3> buildVolume{Eigen::Vector3f::Zero(), Eigen::Vector3f::Zero()};
    std::vector<Eigen::Vector4f> materialColors;  // sRGB-encoded red, green, blue, alpha in 0..1
};

using ViewportProfileSource = std::function<ViewportProfile()>;

// Installs the source (an empty function removes it). GUI thread, like every renderer call.
void SetViewportProfileSource(ViewportProfileSource source);
ViewportProfile ActiveViewportProfile();
ViewportProfile ViewportProfileOf(const Printer::ProfileData& profile);

}  // namespace Viewport
