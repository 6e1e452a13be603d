/*
 * Builds the viewport's fixed meshes and the grid texture in code, and registers the tray grid and
 * gizmo parts with a RenderableCache. The arrow heads and scale boxes are modelled once along y,
 * and ThreeAxes copies them onto x and z with per-axis colours and shifted indices. Gizmo sizes
 * scale with the centimetre-to-millimetre factor from Unit(). RegisterBuiltInGeometry builds the
 * grid bitmap first, because the tray's texture description points at it during registration.
 * FullScreenQuad is built once on first call and is not registered.
 */
#include "rendering/vulkan/BuiltInGeometry.h"

#include <array>
#include <cmath>
#include <utility>

#include "base/LengthUnits.h"
#include "rendering/vulkan/RenderableCache.h"

namespace Viewport {

namespace {

using Color = std::array<float, 3>;
constexpr Color Red = {0.8227857f, 0.0395462f, 0.0221739f};
constexpr Color Green = {0.0021247f, 0.3864294f, 0.0152085f};
constexpr Color Blue = {0.0069954f, 0.1946178f, 0.8962694f};
constexpr float Pi = 3.14159265358979f;

float Unit() {
    // The factor that converts centimetres to millimetres; every gizmo length is a multiple of it.
    return Base::LengthUnitConverter::GetConversionFactor(Base::LengthUnitType::CM,
                                                          Base::LengthUnitType::MM);
}

Vertex ColoredVertex(float x, float y, float z, const Color& color) {
    // Normal and texture coordinates are zero; only position and colour carry data.
    return Vertex{{x, y, z}, {0, 0, 0}, {color[0], color[1], color[2]}, {0, 0}};
}

// The y-axis part, then its copies along x (x and y swapped) and along z (y and z swapped).
BuiltInMesh ThreeAxes(const std::vector<std::array<float, 3>>& alongY,
                      const std::vector<uint32_t>& indices) {
    // Vertices of copy `part` start at part * count, so each copy's indices are shifted by that
    // amount. For the 18-vertex cone, index 16 becomes 52 in the blue copy.
    BuiltInMesh mesh;
    const uint32_t count = static_cast<uint32_t>(alongY.size());
    const std::array<Color, 3> colors = {Green, Red, Blue};
    for (int part = 0; part < 3; ++part) {
        for (const auto& p : alongY) {
            if (part == 0) mesh.vertices.push_back(ColoredVertex(p[0], p[1], p[2], colors[part]));
            if (part == 1) mesh.vertices.push_back(ColoredVertex(p[1], p[0], p[2], colors[part]));
            if (part == 2) mesh.vertices.push_back(ColoredVertex(p[0], p[2], p[1], colors[part]));
        }
        for (uint32_t index : indices) mesh.indices.push_back(index + part * count);
    }
    return mesh;
}

}  // namespace

Core::BitmapImplementation<unsigned char, 4> GridBitmap() {
    constexpr size_t size = 400;
    Core::BitmapImplementation<unsigned char, 4> bitmap(size, size, false);
    for (size_t j = 0; j < size; ++j) {
        for (size_t i = 0; i < size; ++i) {
            auto& pixel = bitmap(i, j);
            // Four texels of every 40 lie on a line (residues 38, 39, 0 and 1). For example, 40
            // and 78 are on a line, but 42 is not.
            const auto onLine = [](size_t v) {
                const size_t m = v % 40;
                return m <= 1 || m >= 38;
            };
            // The frame test comes first, so the frame stays opaque where grid lines cross it.
            if (i < 10 || i > 389 || j < 10 || j > 389) {
                pixel << 39, 39, 39, 255;
            } else if (onLine(i) || onLine(j)) {
                pixel << 42, 42, 42, 128;
            } else {
                pixel << 60, 60, 60, 0;
            }
        }
    }
    return bitmap;
}

BuiltInMesh TrayGridMesh() {
    BuiltInMesh mesh;
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& c : corners) {
        // A unit square in the z = 0 plane facing +z, with texture coordinates equal to its x and
        // y.
        mesh.vertices.push_back(Vertex{{c[0], c[1], 0}, {0, 0, 1}, {0, 0, 0}, {c[0], c[1]}});
    }
    mesh.indices = {0, 1, 2, 0, 2, 3};
    return mesh;
}

BuiltInMesh GizmoAxesMesh() {
    const float u = Unit();
    BuiltInMesh mesh;
    // Each axis has its own origin vertex because colour is stored per vertex; a shared origin
    // would have one colour for all three axes. Index pairs give three separate segments.
    mesh.vertices = {ColoredVertex(0, 0, 0, Red),   ColoredVertex(u, 0, 0, Red),
                     ColoredVertex(0, 0, 0, Green), ColoredVertex(0, u, 0, Green),
                     ColoredVertex(0, 0, 0, Blue),  ColoredVertex(0, 0, u, Blue)};
    mesh.indices = {0, 1, 2, 3, 4, 5};
    return mesh;
}

BuiltInMesh GizmoArrowHeadsMesh() {
    const float u = Unit();
    const float radius = 0.04f * u;
    std::vector<std::array<float, 3>> cone;
    // Sixteen rim points on a circle of radius 0.04u at height u. Index 16 is the base centre and
    // index 17 is the tip at 1.15u.
    for (int i = 0; i < 16; ++i) {
        const float phi = static_cast<float>(i) * 2.0f * Pi / 16.0f;
        cone.push_back({radius * std::cos(phi), u, radius * std::sin(phi)});
    }
    cone.push_back({0, u, 0});
    cone.push_back({0, 1.15f * u, 0});
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t next = (i + 1) % 16;
        // Each step adds a base-cap triangle (i, next, 16) and a side triangle (i, 17, next). The
        // modulo closes the cone: i = 15 pairs with 0.
        indices.insert(indices.end(), {i, next, 16, i, 17, next});
    }
    return ThreeAxes(cone, indices);
}

BuiltInMesh GizmoScaleBoxesMesh() {
    const float u = Unit();
    const float a = 0.04f * u;
    // A cube of side 2a that sits on the axis end at height u. Vertices 0 to 3 are the bottom face
    // and 4 to 7 the top face.
    const std::vector<std::array<float, 3>> box = {
        {-a, u, -a},         {a, u, -a},         {a, u, a},         {-a, u, a},
        {-a, u + 2 * a, -a}, {a, u + 2 * a, -a}, {a, u + 2 * a, a}, {-a, u + 2 * a, a}};
    const std::vector<uint32_t> indices = {0, 1, 4, 1, 5, 4, 1, 2, 5, 2, 6, 5, 2, 3, 6, 3, 7, 6,
                                           3, 0, 7, 0, 4, 7, 3, 2, 0, 2, 1, 0, 4, 5, 7, 5, 6, 7};
    return ThreeAxes(box, indices);
}

BuiltInMesh GizmoRingsMesh() {
    const float u = Unit();
    BuiltInMesh mesh;
    for (int ring = 0; ring < 3; ++ring) {
        const uint32_t first = static_cast<uint32_t>(mesh.vertices.size());
        // The 121 vertices span -Pi to Pi in 120 equal steps, so the last vertex repeats the first
        // position and closes the ring without wrapping an index.
        for (int i = 0; i <= 120; ++i) {
            const float theta = static_cast<float>(i) * 0.05235988f - Pi;
            const float c = u * std::cos(theta);
            const float s = u * std::sin(theta);
            // Ring 0 lies in the x = 0 plane, ring 1 in y = 0 and ring 2 in z = 0. Each is
            // coloured for the axis it turns around.
            if (ring == 0) mesh.vertices.push_back(ColoredVertex(0, c, s, Red));
            if (ring == 1) mesh.vertices.push_back(ColoredVertex(s, 0, c, Green));
            if (ring == 2) mesh.vertices.push_back(ColoredVertex(-c, s, 0, Blue));
        }
        // 120 index pairs, each joining consecutive vertices of this ring and offset by `first`.
        for (uint32_t k = 0; k < 120; ++k) {
            mesh.indices.push_back(first + k);
            mesh.indices.push_back(first + k + 1);
        }
    }
    return mesh;
}

const BuiltInMesh& FullScreenQuad() {
    // A function-local static, so the mesh is built once, even with concurrent first calls, and
    // the returned reference stays valid for the program's life.
    static const BuiltInMesh quad = [] {
        BuiltInMesh mesh;
        const float corners[4][4] = {{-1, -1, 0, 0}, {-1, 1, 0, 1}, {1, 1, 1, 1}, {1, -1, 1, 0}};
        for (const auto& c : corners) {
            // Positions cover clip space from -1 to 1, with texture coordinates from 0 to 1.
            mesh.vertices.push_back(Vertex{{c[0], c[1], 0}, {0, 0, -1}, {0, 0, 0}, {c[2], c[3]}});
        }
        mesh.indices = {0, 1, 2, 0, 2, 3};
        return mesh;
    }();
    return quad;
}

void RegisterBuiltInGeometry(RenderableCache& cache) {
    const auto grid = GridBitmap();
    const BuiltInMesh tray = TrayGridMesh();
    // The description holds a pointer to `grid`, so the bitmap must outlive the RegisterTextured
    // call.
    TextureDescription texture{&grid, VK_FILTER_NEAREST, VK_FILTER_LINEAR, true};
    cache.RegisterTextured(0, tray.vertices, tray.indices, texture, RenderableType::TrayGrid, true);
    // Arrow heads and scale boxes share the GizmoHandles type but are registered as separate
    // entries.
    const std::pair<BuiltInMesh, RenderableType> gizmo[] = {
        {GizmoAxesMesh(), RenderableType::GizmoAxes},
        {GizmoArrowHeadsMesh(), RenderableType::GizmoHandles},
        {GizmoScaleBoxesMesh(), RenderableType::GizmoHandles},
        {GizmoRingsMesh(), RenderableType::GizmoRings},
    };
    for (const auto& [mesh, type] : gizmo) {
        cache.RegisterSimple(2, mesh.vertices, mesh.indices, type, false);
    }
}

}  // namespace Viewport
