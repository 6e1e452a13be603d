// The contract between the host and the uber shader pair (shaders/uber.vert, uber.frag): the
// vertex record, the renderable types with the vertex and fragment mode each hands to the
// shaders, and the byte layout of every uniform block and of the push constants. The shaders
// declare the same blocks (std140 uniforms, std430 push constants); the asserts below pin the
// host side.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Viewport {

struct Vertex {
    float position[3];
    float normal[3];
    float color[3];  // linear RGB
    float texCoord[2];
};
static_assert(sizeof(Vertex) == 44);
static_assert(offsetof(Vertex, normal) == 12 && offsetof(Vertex, color) == 24 &&
              offsetof(Vertex, texCoord) == 36);

enum class RenderableType : uint32_t {
    TrayGrid = 0,
    GizmoAxes = 1,
    GizmoHandles = 2,
    GizmoRings = 3,
    Model = 4,
    SlicePlane = 5,
    SelectionMask = 6,
    MaskEdgeDetection = 7,
    Composition = 8,
};
inline constexpr uint32_t RenderableTypeCount = 9;

struct TypeModes {
    int32_t vertexMode;
    int32_t fragmentMode;
};
static_assert(sizeof(TypeModes) == 8);

// Indexed by RenderableType.
inline constexpr std::array<TypeModes, RenderableTypeCount> TypeModeTable = {{
    {10, 200},
    {0, 201},
    {0, 201},
    {0, 202},
    {0, 100},
    {0, 300},
    {0, 400},
    {100, 401},
    {100, 1000},
}};

// Frame set (set 0), bindings 0 to 7.
struct RenderModeBlock {
    int32_t mode;  // 0 frame passes, 1 object-id pass
};
struct DisplayBlock {
    int32_t displayFlag0;
    int32_t displayFlag1;
    int32_t pad0[2];
    float backgroundColor[3];  // linear; the selection outline's colour
    float pad1;
};
struct ViewProjectionBlock {
    float matrix[16];  // column-major
};
struct CameraBlock {
    int32_t perspective;
    int32_t pad0[3];
    float eye[3];
    float pad1;
    float target[3];
    float pad2;
};
struct TrayBlock {
    float minX, minY, maxX, maxY;
};
struct GizmoBlock {
    float pivot[3];
    float pad;
};
inline constexpr size_t MaterialColorCount = 10;
struct MaterialColorsBlock {
    float colors[MaterialColorCount][4];  // linear RGBA
};
struct SliceBlock {
    int32_t active;
    float height;
    int32_t showAbove;
    int32_t showBelow;
};
static_assert(sizeof(RenderModeBlock) == 4);
static_assert(sizeof(DisplayBlock) == 32 && offsetof(DisplayBlock, backgroundColor) == 16);
static_assert(sizeof(ViewProjectionBlock) == 64);
static_assert(sizeof(CameraBlock) == 48 && offsetof(CameraBlock, eye) == 16 &&
              offsetof(CameraBlock, target) == 32);
static_assert(sizeof(TrayBlock) == 16);
static_assert(sizeof(GizmoBlock) == 16);
static_assert(sizeof(MaterialColorsBlock) == 160);
static_assert(sizeof(SliceBlock) == 16 && offsetof(SliceBlock, showBelow) == 12);

inline constexpr std::array<uint32_t, 8> FrameBlockSizes = {4, 32, 64, 48, 16, 16, 160, 16};

// Object set (set 2), bindings 0 to 2; 3 label texture, 4 colour texture (first input of a
// full-screen rectangle), 5 and 6 further inputs.
struct TransformBlock {
    float model[16];   // column-major
    float normal[16];  // inverse transpose of the model's 3 x 3, as a 4 x 4
    float sliceViewOffset;
    float pad[7];
};
struct ObjectStateBlock {
    int32_t selected;
    int32_t inTrayBounds;
    int32_t materialKind;  // 0 none, 1 material colour, 2 texture colour
};
struct MaterialBlock {
    int32_t colorMode;  // 0 ratios of a model, 1 gradient, 2 ratios of another node
    int32_t pad0[3];
    float colorA[3];
    float pad1;
    float colorB[3];
    float pad2;
    float stop0Origin[3];
    float pad3;
    float stop1Origin[3];
    float pad4;
    float stop0Normal[3];
    float pad5;
    float stop1Normal[3];
    float pad6;
};
static_assert(sizeof(TransformBlock) == 160 && offsetof(TransformBlock, normal) == 64 &&
              offsetof(TransformBlock, sliceViewOffset) == 128);
static_assert(sizeof(ObjectStateBlock) == 12);
static_assert(sizeof(MaterialBlock) == 112 && offsetof(MaterialBlock, colorA) == 16 &&
              offsetof(MaterialBlock, colorB) == 32 && offsetof(MaterialBlock, stop0Origin) == 48 &&
              offsetof(MaterialBlock, stop1Origin) == 64 &&
              offsetof(MaterialBlock, stop0Normal) == 80 &&
              offsetof(MaterialBlock, stop1Normal) == 96);

struct ObjectPushConstants {
    uint32_t key;  // written into the id image by the object-id pass
    uint32_t pad0[3];
    float color[3];
    float pad1;
};
static_assert(sizeof(ObjectPushConstants) == 32 && offsetof(ObjectPushConstants, color) == 16);

// Identity model and normal matrices, offset 0.
TransformBlock IdentityTransformBlock();

}  // namespace Viewport
