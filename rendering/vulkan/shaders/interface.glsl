// Blocks shared by uber.vert and uber.frag; the host's layouts are in ShaderInterface.h.

layout(set = 0, binding = 0) uniform RenderModeBlock { int renderMode; } renderModeBlock;
layout(set = 0, binding = 1) uniform DisplayBlock {
    int displayFlag0;
    int displayFlag1;
    vec3 backgroundColor;  // the selection outline is drawn in it
} display;
layout(set = 0, binding = 2) uniform ViewProjectionBlock { mat4 viewProjection; } vp;
layout(set = 0, binding = 3) uniform CameraBlock {
    int perspective;
    vec3 eye;
    vec3 target;
} cameraBlock;
layout(set = 0, binding = 4) uniform TrayBlock { vec4 minMax; } tray;
layout(set = 0, binding = 5) uniform GizmoBlock { vec3 pivot; } gizmo;
layout(set = 0, binding = 6) uniform MaterialColorsBlock { vec4 colors[10]; } materialColors;
layout(set = 0, binding = 7) uniform SliceBlock {
    int sliceActive;
    float height;
    int showAbove;
    int showBelow;
} slice;

layout(set = 1, binding = 0) uniform TypeModes {
    int vertexMode;
    int fragmentMode;
} typeModes;

layout(set = 2, binding = 0) uniform TransformBlock {
    mat4 model;
    mat4 normalMatrix;
    float sliceViewOffset;
} transform;
