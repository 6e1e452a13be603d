// Turns a resolved preview rig into renderer objects: plugin property sets for the sensor,
// integrator, environment, rig objects and design-object volumes, nested into one scene.
#pragma once

#include <Eigen/Core>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "pathtracer/Render.h"
#include "rendering/Settings.h"
#include "rendering/VolumetricObjects.h"

namespace Geometry {
class ParametricGeometry;
class Mesh;
class ModelMergedGeometry;
}  // namespace Geometry

namespace MitsubaWrapper {

struct SurfaceObjectDescription {
    std::variant<const Geometry::ParametricGeometry*, const Geometry::Mesh*, std::filesystem::path> geometry;
    Eigen::Matrix4f transform = Eigen::Matrix4f::Identity();
    const Rendering::BSDFSettings* bsdf = nullptr;
    const Rendering::AreaEmitterSettings* areaEmitter = nullptr;
};

struct SceneDescription {
    const Rendering::CameraSettings* camera = nullptr;
    const Rendering::GeneralSettings* generalSettings = nullptr;
    std::variant<std::monostate, const Rendering::ConstantEmitterSettings*, const Rendering::EnvMapEmitterSettings*>
        environmentEmitter;
    Eigen::Matrix4f environmentTransform = Eigen::Matrix4f::Identity();
    std::vector<SurfaceObjectDescription> surfaceObjects;
    std::vector<Rendering::VolumetricObjectData> volumetricObjects;
};

using ObjectRef = pathtracer::ref<pathtracer::Object>;

// The variant picks the renderer classes; throws the unsupported-variant error for other names.
ObjectRef buildScene(const SceneDescription& description, const std::string& variant);
ObjectRef buildSensor(const SceneDescription& description, const std::string& variant);
ObjectRef buildIntegrator(const SceneDescription& description, const std::string& variant);
ObjectRef buildEnvironmentEmitter(const SceneDescription& description, const std::string& variant);
ObjectRef buildSurfaceObject(const SceneDescription& description, const SurfaceObjectDescription& object,
                             const std::string& variant);
ObjectRef buildVolumetricObject(const SceneDescription& description, const Rendering::VolumetricObjectData& object,
                                const std::string& variant);
ObjectRef buildMedium(const SceneDescription& description, const Rendering::VolumetricObjectData& object,
                      const std::string& variant);
ObjectRef buildTexture(const Rendering::ColorOrTexture* value, bool unbounded, const std::string& variant);
ObjectRef createObject(const pathtracer::Properties& properties, const std::string& variant);
void setUniqueObject(pathtracer::Properties& sceneProperties, const std::string& baseName, const ObjectRef& object,
                     size_t maxAttempts);

// Observes every property set before its object is created (tests record the builds with it).
using PropertiesObserver = std::function<void(const pathtracer::Properties&)>;
void SetPropertiesObserver(PropertiesObserver observer);

}  // namespace MitsubaWrapper
