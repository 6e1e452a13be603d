/*
 * Checks the default values of the rendering settings types and preview-rig components, how a crop
 * window sets the output image size, and how texture settings and the colour-or-texture union
 * behave under copy and move. The defaults test turns each numeric field into a double in a table
 * of cases and compares them one by one under a trace label. Strings and the default camera matrix
 * are compared separately. The later tests build values by hand and follow them through copy and
 * move construction and assignment.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/LookAt.h"
#include "rendering/PreviewRigComponents.h"
#include "rendering/Settings.h"

namespace {

using namespace Rendering;

TEST(RenderingSettings, Defaults) {
    const GeneralSettings general;
    const PerspectiveCameraSettings perspective;
    const SurfaceVoxelsCameraSettings voxels;
    const EnvMapEmitterSettings envMap;
    const DielectricBSDFSettings dielectric;
    const CameraComponent camera;
    const EnvEmitterComponent emitter;
    const BSDFComponent bsdf;
    const ObjectReferenceComponent reference;
    const Outputs outputs;
    // Every value is widened to double so that bools, sizes, floats and integers fit in one table.
    // A bool or has_value() result becomes 0 or 1.
    struct Case {
        const char* field;
        double actual;
        double expected;
    };
    // The float near clip is compared against the float literal 0.001f, so both sides widen from
    // the same float and equality is exact. A colour sum of 3 checks the total, not each channel,
    // whereas cwiseAbs().sum() of 0 does prove that every channel is 0. An index() of 0 means the
    // union holds its first alternative.
    const std::vector<Case> cases = {
        {"general: reserved flag", double(general.reservedFlag), 1},
        {"general: reserved value 0", double(general.reservedValue0), 0},
        {"general: reserved value 1", double(general.reservedValue1), 15},
        {"general: materials", double(general.materials.size()), 0},
        {"general: thread count unset", double(general.threadCount.has_value()), 0},
        {"general: image interval", double(general.intermediateImageInterval), 500},
        {"camera: width", double(perspective.common.width), 512},
        {"camera: height", double(perspective.common.height), 512},
        {"camera: samples", double(perspective.common.sampleCount), 64},
        {"camera: seed", double(perspective.common.seed), 0},
        {"camera: emitters visible", double(perspective.common.hideEmitters), 0},
        {"camera: no crop", double(perspective.common.crop.has_value()), 0},
        {"camera: near clip", perspective.nearClip, 0.001f},
        {"camera: far clip", perspective.farClip, 1000},
        {"camera: fov", perspective.fov, 45},
        {"voxels camera: width", double(voxels.common.width), 512},
        {"voxels camera: reserved scale", voxels.reservedScale, 1},
        {"voxels camera: reserved flags",
         double(voxels.reservedFlag0) + double(voxels.reservedFlag1), 0},
        {"env map: scale", envMap.scale, 1},
        {"env map: tint", envMap.tint.sum(), 3},
        {"env map: no file", double(envMap.filename.empty()), 1},
        {"constant emitter: radiance", ConstantEmitterSettings().radiance.sum(), 3},
        {"area emitter: radiance (1, 1, 1)", std::get<Color>(AreaEmitterSettings().radiance).sum(),
         3},
        {"diffuse: black", std::get<Color>(DiffuseBSDFSettings().reflectance).cwiseAbs().sum(), 0},
        {"dielectric: smooth", std::get<float>(dielectric.roughness), 0},
        {"camera component: perspective", double(camera.settings.index()), 0},
        {"env emitter component: constant", double(emitter.settings.index()), 0},
        {"env emitter component: radiance",
         std::get<ConstantEmitterSettings>(emitter.settings).radiance.sum(), 3},
        {"bsdf component: diffuse", double(bsdf.settings.index()), 0},
        {"reference: no design object", double(reference.designObjectId), 0},
        {"reference: enabled", double(reference.enabled), 1},
        {"outputs: no images", double(!outputs.image && !outputs.denoisedImage), 1},
        {"outputs: samples", double(outputs.totalSampleCount + outputs.passSampleCount), 0},
    };
    // The trace puts the case's field name into any failure message, so the failing row can be
    // told apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(c.actual, c.expected);
    }
    // String fields are kept out of the double table and compared directly.
    EXPECT_EQ(general.variant, "");
    EXPECT_EQ(general.illuminant, "D65");
    EXPECT_EQ(general.reservedText, "");
    EXPECT_EQ(perspective.fovAxis, "x");
    EXPECT_EQ(ConductorBSDFSettings().material, "none");
    // Looking from the origin along +y with +z up.
    Eigen::Matrix4f expected;
    // The comma initializer fills the matrix row by row. Its columns send local x to (1, 0, 0),
    // local y to (0, 0, -1) and local z to (0, 1, 0), the viewing direction +y.
    expected << 1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1;
    EXPECT_EQ(perspective.toWorld, expected);
    // The same matrix, built by LookAt from the origin toward +y with +z up, ties the default to
    // LookAt's convention.
    EXPECT_EQ(perspective.toWorld, Core::LookAt(Eigen::Vector3f::Zero(), Eigen::Vector3f::UnitY(),
                                                Eigen::Vector3f::UnitZ()));
}

// Without a crop, the width and height decide the size: 640 by 480. With a crop at offset (10, 20)
// and size (100, 50), the crop's size decides. Setting the width to 20, below the crop's extent,
// still gives 100 by 50, so the size is not clamped.
TEST(RenderingSettings, CropWindowDecidesTheOutputSize) {
    PerspectiveCameraSettings camera;
    camera.common.width = 640;
    camera.common.height = 480;
    EXPECT_EQ(OutputImageSize(camera.common), Vector2u64(640, 480));
    camera.common.crop = CropWindow{Vector2u64(10, 20), Vector2u64(100, 50)};
    EXPECT_EQ(OutputImageSize(camera.common), Vector2u64(100, 50));
    camera.common.width = 20;
    EXPECT_EQ(OutputImageSize(camera.common), Vector2u64(100, 50));
}

TEST(RenderingSettings, MovingATextureEmptiesItsFileNameOnly) {
    TextureSettings source;
    source.filename = "textures/wood.png";
    // Changing one entry makes the later checks compare a value that was set here.
    source.toUv(0, 2) = 0.5f;
    const Eigen::Matrix3f toUv = source.toUv;
    TextureSettings moved(std::move(source));
    EXPECT_EQ(moved.filename, "textures/wood.png");
    EXPECT_EQ(moved.toUv, toUv);
    // A moved-from std::string need not be empty, so this asserts the type's own move behaviour.
    // The fixed-size toUv matrix keeps its value in the source.
    EXPECT_TRUE(source.filename.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(source.toUv, toUv);

    // Moving a union keeps the source's alternative, now with an empty file name.
    AreaEmitterSettings textured;
    textured.radiance = moved;
    // Moving a std::variant leaves the source holding the same alternative, index 1 here. That
    // alternative has gone through TextureSettings' move.
    AreaEmitterSettings target(std::move(textured));
    ASSERT_EQ(textured.radiance.index(), 1u);
    EXPECT_TRUE(std::get<TextureSettings>(textured.radiance).filename.empty());
    EXPECT_EQ(std::get<TextureSettings>(target.radiance).filename, "textures/wood.png");
}

TEST(RenderingSettings, AssigningAColourOverATexture) {
    AreaEmitterSettings textured;
    textured.radiance = TextureSettings{"emission.png", Eigen::Matrix3f::Identity()};
    AreaEmitterSettings coloured;
    coloured.radiance = Color(0.25f, 0.5f, 2.0f);

    // Copied from `textured` first, so the following assignment replaces a texture with a colour.
    AreaEmitterSettings copyAssigned = textured;
    copyAssigned = coloured;
    ASSERT_EQ(copyAssigned.radiance.index(), 0u);
    EXPECT_EQ(std::get<Color>(copyAssigned.radiance), Color(0.25f, 0.5f, 2.0f));

    // Move assignment switches the alternative to Color just as the copy did.
    textured = std::move(coloured);
    ASSERT_EQ(textured.radiance.index(), 0u);
    EXPECT_EQ(std::get<Color>(textured.radiance), Color(0.25f, 0.5f, 2.0f));
    // A reader that asks for the texture now fails.
    EXPECT_THROW((void)std::get<TextureSettings>(textured.radiance), std::bad_variant_access);
}

}  // namespace
