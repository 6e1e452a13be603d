// The preview-render job: settings completed from the controller's state, output images sized
// before the job starts, the render itself done by the renderer back-end.
#include "Mitsuba3Wrapper/src/MitsubaRenderer.h"
#include "controller/Controller.h"
#include "controller/ControllerImpl.h"
#include "rendering/PreviewRigComponents.h"
#include "rendering/VolumetricObjects.h"
#include "scenegraph/ImmutableSceneGraph.h"

namespace Controller {

namespace {

// The rig's image size, or (0, 0) when it cannot be rendered at that size: no rig or camera, a
// crop window outside the film, or 2^30 pixels or more.
Rendering::Vector2u64 previewImageSize(const ::SceneGraph::ImmutableSceneGraph& scene, std::uint32_t rigId) {
    // The resolution is taken from the rig first; the lookups below only decide whether it is
    // usable, and a missing rig, rig component, camera node or camera component each gives (0, 0).
    const Rendering::Vector2u64 size = Rendering::PreviewRigResolution(scene, rigId);
    const ::SceneGraph::Node* rig = scene.NodeById(rigId);
    const auto* component = rig ? rig->GetComponent<Rendering::PreviewRigComponent>() : nullptr;
    const ::SceneGraph::Node* cameraNode = component ? scene.NodeById(component->currentCamera) : nullptr;
    const auto* camera = cameraNode ? cameraNode->GetComponent<Rendering::CameraComponent>() : nullptr;
    if (!camera)
        return Rendering::Vector2u64::Zero();
    const Rendering::CommonCameraSettings& common = std::visit(
        [](const auto& settings) -> const Rendering::CommonCameraSettings& { return settings.common; },
        camera->settings);
    // Each size is checked against what remains of the film after the offset: width 100, offset 60
    // and size 50 fail because 50 > 40, while an offset equal to the width passes with size 0.
    if (common.crop && (common.crop->offset.x() > common.width || common.crop->offset.y() > common.height ||
                        common.crop->size.x() > common.width - common.crop->offset.x() ||
                        common.crop->size.y() > common.height - common.crop->offset.y()))
        return Rendering::Vector2u64::Zero();
    // The product is tested by division, so x * y is never computed: with y = 32768, x may be at
    // most 32767, and 32768 x 32768 (2^30) fails. A zero height passes unchanged.
    constexpr std::uint64_t pixelLimit = (std::uint64_t(1) << 30) - 1;
    if (size.y() != 0 && size.x() > pixelLimit / size.y())
        return Rendering::Vector2u64::Zero();
    return size;
}

}  // namespace

Base::Job Controller::PreviewRender(PreviewRenderSettings settings, PreviewRenderOutput& output,
                                    OnFinished onFinished, OnProgress onProgress, OnSubJob onSubJob) {
    const Materials::MaterialList& active = impl->ActiveProfile().MaterialConfig().materials;
    // Materials always end up as the active profile's; the copy is skipped only when both already
    // name the same object.
    if (&settings.general.materials != &active)
        settings.general.materials = active;
    // A thread count of 0 is replaced by MaxThreadCount().
    if (!settings.general.threadCount)
        settings.general.threadCount = MaxThreadCount();
    if (settings.scene) {
        const Rendering::Vector2u64 size = previewImageSize(*settings.scene, settings.previewRigNodeId);
        // Both images are allocated at the checked size before the job starts, so an unusable rig
        // yields 0 x 0 images rather than none; without a scene the output is left as it was and
        // the worker fails.
        output.image = std::make_shared<Core::BitmapImplementation<float, 4>>(size.x(), size.y(), true);
        output.denoisedImage = std::make_shared<Core::BitmapImplementation<float, 4>>(size.x(), size.y(), true);
    }
    // The job keeps the raw Impl pointer and a reference to output, so both must outlive it;
    // settings is moved into the lambda.
    Impl* owner = impl.get();
    return impl->MakeJob(
        [owner, settings = std::move(settings), &output](Base::JobHandle handle) {
            return owner->PreviewRenderWorker(handle, settings, output);
        },
        std::move(onFinished), std::move(onProgress), std::move(onSubJob), Base::JobType::Previewing);
}

Base::JobEndIndicator Controller::Impl::PreviewRenderWorker(Base::JobHandle handle,
                                                            const PreviewRenderSettings& settings,
                                                            PreviewRenderOutput& output) {
    if (!settings.scene)
        return handle.Failed("No scene provided.");
    return renderer->Render(handle, *settings.scene, settings.previewRigNodeId, settings.general, output);
}

}  // namespace Controller
