// Geometry the viewport renderer builds in code: the tray grid with its generated texture, the
// four gizmo parts (axes, arrow heads, scale boxes, rotation rings) and the full-screen quad of
// the two image-processing passes. Lengths use one centimetre (10 mm) as the gizmo unit.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Bitmap.h"
#include "rendering/vulkan/ShaderInterface.h"

namespace Viewport {

class RenderableCache;

struct BuiltInMesh {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
};

// 400 x 400 RGBA: an opaque 10-texel frame, half-transparent 4-texel lines between 10 x 10
// cells, transparent cells.
Core::BitmapImplementation<unsigned char, 4> GridBitmap();
BuiltInMesh TrayGridMesh();
BuiltInMesh GizmoAxesMesh();
BuiltInMesh GizmoArrowHeadsMesh();
BuiltInMesh GizmoScaleBoxesMesh();
BuiltInMesh GizmoRingsMesh();
const BuiltInMesh& FullScreenQuad();

// Registers the tray grid (list 0, key 0) and the gizmo parts (list 2, keys 0 to 3).
void RegisterBuiltInGeometry(RenderableCache& cache);

}  // namespace Viewport
