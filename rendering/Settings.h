// Plain records that describe a path-traced preview: the job-wide settings, the settings of the
// cameras, emitters and surfaces a preview rig holds, textures, and the record the renderer fills
// with its images. They carry no behaviour; other libraries build and read them field by field,
// so the order and types of the fields are fixed.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/Bitmap.h"
#include "materials/Material.h"

namespace Rendering {

// Linear RGB, unbounded.
using Color = Eigen::Vector3f;
// (x, y) or (width, height) in pixels.
using Vector2u64 = Eigen::Matrix<std::uint64_t, 2, 1>;

struct TextureSettings {
    std::filesystem::path filename;
    Eigen::Matrix3f toUv = Eigen::Matrix3f::Identity();  // applied to texture coordinates
};

struct GeneralSettings {
    // The four leading fields are carried and copied along; nothing in the preview reads them.
    bool reservedFlag = true;
    std::int32_t reservedValue0 = 0;
    std::int32_t reservedValue1 = 15;
    std::string reservedText;
    // "scalar_rgb", "llvm_rgb" or "cuda_rgb"; empty means "scalar_rgb".
    std::string variant;
    // Under which the optical properties of the materials are looked up.
    std::string illuminant = "D65";
    // The active printer profile's materials in label order: entry i of every ratio vector.
    std::vector<Materials::Material> materials;
    std::optional<std::uint64_t> threadCount;
    // Least time between two intermediate images while a pass renders.
    std::uint64_t intermediateImageInterval = 500;  // milliseconds
};

struct CropWindow {
    Vector2u64 offset = Vector2u64::Zero();  // first pixel of the window
    Vector2u64 size = Vector2u64::Zero();    // width, height
};

struct CommonCameraSettings {
    std::uint64_t width = 512;
    std::uint64_t height = 512;
    std::uint64_t sampleCount = 64;  // per pixel, for the whole render
    std::uint64_t seed = 0;
    bool hideEmitters = false;
    // When set only this window is rendered, and the image has the window's size.
    std::optional<CropWindow> crop;
};

// The size of the image a camera produces: the crop window's size when it has one, else the film.
Vector2u64 OutputImageSize(const CommonCameraSettings& common);

// Aligned for its vectorisable matrix; aligned new serves heap copies.
struct alignas(32) PerspectiveCameraSettings {
    PerspectiveCameraSettings();

    CommonCameraSettings common;
    // World to camera (the camera looks along its -z), as Core::LookAt builds it; the default
    // looks from the origin along +y with +z up.
    Eigen::Matrix4f toWorld;
    float nearClip = 0.001f;
    float farClip = 1000.0f;
    float fov = 45.0f;  // degrees
    std::string fovAxis = "x";
};

// Not rendered by the preview; only its common part is read.
struct SurfaceVoxelsCameraSettings {
    CommonCameraSettings common;
    // Carried and copied along; nothing reads them.
    float reservedScale = 1.0f;
    bool reservedFlag0 = false;
    bool reservedFlag1 = false;
};

using ColorOrTexture = std::variant<Color, TextureSettings>;
using FloatOrTexture = std::variant<float, TextureSettings>;

struct ConstantEmitterSettings {
    Color radiance = Color::Ones();
};

// Oriented by the transform of its emitter node.
struct EnvMapEmitterSettings {
    std::filesystem::path filename;
    float scale = 1.0f;
    Color tint = Color::Ones();
};

struct AreaEmitterSettings {
    ColorOrTexture radiance = Color::Ones();
};

struct DiffuseBSDFSettings {
    ColorOrTexture reflectance = Color::Zero();
};

// The boundary of a design object: smooth when the roughness is exactly 0, rough otherwise.
struct DielectricBSDFSettings {
    FloatOrTexture roughness = 0.0f;
};

struct ConductorBSDFSettings {
    std::string material = "none";  // the renderer's name of the metal
};

using CameraSettings = std::variant<PerspectiveCameraSettings, SurfaceVoxelsCameraSettings>;
using EnvEmitterSettings = std::variant<ConstantEmitterSettings, EnvMapEmitterSettings>;
using BSDFSettings =
    std::variant<DiffuseBSDFSettings, DielectricBSDFSettings, ConductorBSDFSettings>;

// What one preview render produces. The caller allocates both images at the output size before
// the render starts; copies share them.
struct Outputs {
    std::shared_ptr<Core::BitmapImplementation<float, 4>> image;
    std::shared_ptr<Core::BitmapImplementation<float, 4>> denoisedImage;
    std::uint64_t totalSampleCount = 0;  // samples per pixel completed so far
    std::uint64_t passSampleCount = 0;   // samples per pixel of the pass being rendered
};

}  // namespace Rendering
