// The renderer of one interactive 3D view (design, slice, preview, slice-export thumbnails): it
// draws a scene-graph snapshot off screen with Vulkan (models in material colours on the tray
// grid, the selection outline, the gizmo, the slice plane), composes one 8-bit sRGB RGBA image
// that the widget copies with ReadImage, and answers which object lies under a pixel. Every call
// runs on the GUI thread and waits for the GPU. The first renderer initialises the process-wide
// context; main calls ShutdownRenderers after the last view is gone.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace SceneGraph {
class ImmutableSceneGraph;
}
namespace Core {
class Camera;
class Bitmap;
}  // namespace Core

namespace Viewport {

class VulkanRendererImpl;

class VulkanRenderer {
public:
    // Design view: flags 1, 1; preview and slice views: 1, 0; slice-export thumbnails: 0, 0.
    struct FrameParameters {
        const SceneGraph::ImmutableSceneGraph* sceneGraph = nullptr;
        const Core::Camera* camera = nullptr;  // updated by its owner; no frame without one
        bool displayFlag0 = true;              // the shaders draw the tray grid
        bool displayFlag1 = true;              // the shaders tint objects outside the tray
        // sRGB, 0..1: the colour the shaders draw the selection outline in (the views pass
        // their style sheet's selection outline colour); the scene keeps its own background.
        std::array<float, 3> backgroundColor = {0.0f, 0.0f, 0.0f};
        bool showGeometryAboveSlice = false;  // slice view: geometry above the plane
        bool showGeometryBelowSlice = true;   // slice view: geometry below the plane
        bool showSelectionOutline = true;     // pictures of the print leave the selection out
    };

    VulkanRenderer(uint32_t width, uint32_t height);
    ~VulkanRenderer();
    VulkanRenderer(const VulkanRenderer&) = delete;
    VulkanRenderer& operator=(const VulkanRenderer&) = delete;

    // Returns at once while the width or height is 0.
    void Render(const FrameParameters& parameters);
    // width x height x 4 bytes, rows top first; left untouched while no frame was composed.
    void ReadImage(unsigned char* destination);
    // The id of the object under (x, y), searched within radius; 0 for none.
    uint32_t PickObjectId(uint32_t x, uint32_t y, uint8_t radius);
    void Resize(uint32_t width, uint32_t height);
    void SetGizmoPosition(const std::array<float, 3>& position);
    // 0 translate, 1 rotate, 2 scale; any other value hides the gizmo.
    void SetGizmoMode(int32_t mode);
    // A one-channel 8-bit label bitmap shown on the plane rectangle {min x, min y, z, max x,
    // max y} (millimetres), or none to remove the plane.
    void SetSliceImage(const Core::Bitmap* labels, const std::array<float, 5>& plane);

    VulkanRendererImpl& Impl() { return *impl; }

private:
    std::unique_ptr<VulkanRendererImpl> impl;
};

// Waits for the GPU and releases the process-wide Vulkan state; for main after the last view,
// and for tests. A later renderer initialises it again.
void ShutdownRenderers();

}  // namespace Viewport
