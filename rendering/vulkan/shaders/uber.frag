#version 450
// Fragment stage of every pass. Modes: 100 model surfaces (material colour from ratios or a
// gradient, or texture colour), 200 tray grid, 201 gizmo handles, 202 gizmo rings, 300 slice
// plane labels, 400 selection mask, 401 mask edges, 1000 composition. While the object-id pass
// runs every mode writes the pushed key as four little-endian bytes. A mode reads only the
// bindings its renderables fill.

#include "interface.glsl"

layout(set = 2, binding = 1) uniform ObjectStateBlock {
    int selected;
    int inTrayBounds;
    int materialKind;
} objectState;
layout(set = 2, binding = 2) uniform MaterialBlock {
    int colorMode;
    vec3 colorA;
    vec3 colorB;
    vec3 stop0Origin;
    vec3 stop1Origin;
    vec3 stop0Normal;
    vec3 stop1Normal;
} material;
layout(set = 2, binding = 3) uniform usampler2D labelTexture;
layout(set = 2, binding = 4) uniform sampler2D colorTexture;
layout(set = 2, binding = 5) uniform sampler2D secondInput;
layout(set = 2, binding = 6) uniform sampler2D thirdInput;

layout(push_constant) uniform ObjectPushConstants {
    uint key;
    vec3 color;
} object;

layout(location = 0) in vec3 worldPosition;
layout(location = 1) in vec3 worldNormal;
layout(location = 2) in vec3 vertexColor;
layout(location = 3) in vec2 texCoord;

layout(location = 0) out vec4 outColor;

const vec3 OutOfTrayColor = vec3(0.8, 0.05, 0.05);

// Geometry hidden by the slice view's switches.
bool cutBySlice() {
    if (slice.sliceActive == 0) return false;
    if (slice.showAbove == 0 && worldPosition.z > slice.height) return true;
    if (slice.showBelow == 0 && worldPosition.z < slice.height) return true;
    return false;
}

vec3 shade(vec3 base) {
    vec3 n = normalize(worldNormal);
    vec3 toEye = cameraBlock.perspective != 0 ? normalize(cameraBlock.eye - worldPosition)
                                              : normalize(cameraBlock.eye - cameraBlock.target);
    float lambert = abs(dot(n, toEye));
    if (any(isnan(n))) lambert = 1.0;
    return base * (0.25 + 0.75 * lambert);
}

vec3 materialColor() {
    if (material.colorMode != 1) return material.colorA;
    vec3 span = material.stop1Origin - material.stop0Origin;
    float along = dot(span, material.stop0Normal);
    float t = abs(along) > 1e-6 ? dot(worldPosition - material.stop0Origin, material.stop0Normal) / along
                                : 0.0;
    return mix(material.colorA, material.colorB, clamp(t, 0.0, 1.0));
}

vec4 modelColor() {
    if (cutBySlice()) discard;
    vec3 base = object.color;
    if (objectState.materialKind == 1) {
        base = materialColor();
    } else if (objectState.materialKind == 2) {
        base = texture(colorTexture, texCoord).rgb;
    }
    if (display.displayFlag1 != 0 && objectState.inTrayBounds == 0) {
        base = mix(base, OutOfTrayColor, 0.6);
    }
    return vec4(shade(base), 1.0);
}

vec4 maskEdges() {
    ivec2 size = textureSize(colorTexture, 0);
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    if (texelFetch(colorTexture, pixel, 0).a > 0.5) return vec4(0.0);
    const int reach = 2;
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            ivec2 neighbour = clamp(pixel + ivec2(dx, dy), ivec2(0), size - 1);
            if (texelFetch(colorTexture, neighbour, 0).a > 0.5) return vec4(1.0);
        }
    }
    return vec4(0.0);
}

vec4 composition() {
    vec4 scene = texture(colorTexture, texCoord);
    float edge = texture(secondInput, texCoord).a;
    vec4 handles = texture(thirdInput, texCoord);
    // The frame's colour slot holds the selection outline's colour (linear).
    vec3 color = mix(scene.rgb, display.backgroundColor, edge);
    color = mix(color, handles.rgb, handles.a);
    return vec4(color, 1.0);
}

void main() {
    if (renderModeBlock.renderMode == 1) {
        if (cutBySlice()) discard;
        uint key = object.key;
        outColor = vec4(float(key & 0xFFu), float((key >> 8) & 0xFFu), float((key >> 16) & 0xFFu),
                        float((key >> 24) & 0xFFu)) / 255.0;
        return;
    }
    int mode = typeModes.fragmentMode;
    if (mode == 100) {
        outColor = modelColor();
    } else if (mode == 200) {
        if (display.displayFlag0 == 0) discard;
        outColor = texture(colorTexture, texCoord);
    } else if (mode == 201 || mode == 202) {
        outColor = vec4(vertexColor, 1.0);
    } else if (mode == 300) {
        uint label = texture(labelTexture, texCoord).r;
        if (label == 255u) discard;
        outColor = label < 10u ? vec4(materialColors.colors[label].rgb, 1.0) : vec4(0.5, 0.5, 0.5, 1.0);
    } else if (mode == 400) {
        outColor = vec4(1.0);
    } else if (mode == 401) {
        outColor = maskEdges();
    } else if (mode == 1000) {
        outColor = composition();
    } else {
        outColor = vec4(1.0, 0.0, 1.0, 1.0);
    }
}
