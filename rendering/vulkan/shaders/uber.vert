#version 450
// Vertex stage of every pass. Modes: 0 objects in world space (the model matrix, and in a slice
// view the object's slice-view offset), 10 the tray grid stretched over the tray's footprint,
// 100 full-screen rectangles. Clip y is negated so that image rows, framebuffer rows and pick
// coordinates agree.

#include "interface.glsl"

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec3 inColor;
layout(location = 3) in vec2 inTexCoord;

layout(location = 0) out vec3 worldPosition;
layout(location = 1) out vec3 worldNormal;
layout(location = 2) out vec3 vertexColor;
layout(location = 3) out vec2 texCoord;

void main() {
    vertexColor = inColor;
    texCoord = inTexCoord;
    int mode = typeModes.vertexMode;
    if (mode == 100) {
        worldPosition = inPosition;
        worldNormal = inNormal;
        gl_Position = vec4(inPosition.xy, 0.0, 1.0);
        return;
    }
    vec4 world;
    if (mode == 10) {
        vec2 lower = tray.minMax.xy;
        vec2 upper = tray.minMax.zw;
        world = vec4(mix(lower, upper, inPosition.xy), 0.0, 1.0);
        // The grid texture's ten cells and frame span the tray.
        worldNormal = vec3(0.0, 0.0, 1.0);
    } else {
        world = transform.model * vec4(inPosition, 1.0);
        if (slice.sliceActive != 0) world.z += transform.sliceViewOffset;
        worldNormal = mat3(transform.normalMatrix) * inNormal;
    }
    worldPosition = world.xyz;
    gl_Position = vp.viewProjection * world;
    gl_Position.y = -gl_Position.y;
}
