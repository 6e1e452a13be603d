/*
 * Computes the image size a camera's common settings yield and gives perspective cameras their
 * default placement from Core::LookAt.
 */
#include "rendering/Settings.h"

#include "core/LookAt.h"

namespace Rendering {

Vector2u64 OutputImageSize(const CommonCameraSettings& common) {
    if (common.crop) {
        return common.crop->size;
    }
    return Vector2u64(common.width, common.height);
}

PerspectiveCameraSettings::PerspectiveCameraSettings()
    : toWorld(Core::LookAt(Eigen::Vector3f::Zero(), Eigen::Vector3f::UnitY(),
                           Eigen::Vector3f::UnitZ())) {}

}  // namespace Rendering
