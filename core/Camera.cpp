/*
 * Implements the lazily updated cameras. Setters store values and mark the view or projection
 * dirty, and Update rebuilds only the dirty matrices: the view from LookAt and a reverse-depth
 * projection. Dolly and Pan move eye and target together and update at once. The trackball camera
 * keeps yaw and pitch, and after each rotate, zoom or angle change it places the eye back on its
 * orbit at the current eye-target distance. ViewProjectionMatrix reads the stored matrices, so
 * after a setter that does not update by itself, callers must call Update first.
 */
#include "core/Camera.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>

#include "core/LookAt.h"

namespace Core {

namespace {

constexpr float DegreesToRadians = 0.017453292f;

// A zero vector comes back unchanged instead of being divided by zero, so a degenerate up or view
// direction yields zeros, not NaN.
Eigen::Vector3f NormalisedOrSame(const Eigen::Vector3f& v) {
    const float length = v.norm();
    return length > 0.0f ? Eigen::Vector3f(v / length) : v;
}

}  // namespace

// Only the last row of view is set. The matrices stay dirty until Update runs.
Camera::Camera() { view.row(3) << 0.0f, 0.0f, 0.0f, 1.0f; }

Camera::Camera(const Eigen::Vector3f& eye, const Eigen::Vector3f& target, const Eigen::Vector3f& up,
               float fieldOfView, float aspectRatio, float nearPlane, float farPlane,
               float orthographicHeight, bool perspective)
    : eye(eye),
      target(target),
      up(NormalisedOrSame(up)),
      nearPlane(nearPlane),
      farPlane(farPlane),
      fieldOfView(fieldOfView * DegreesToRadians),
      aspectRatio(aspectRatio),
      orthographicHeight(orthographicHeight),
      perspective(perspective) {
    Update();
}

Eigen::Vector3f Camera::Forward() const { return NormalisedOrSame(target - eye); }

Eigen::Vector3f Camera::Right() const { return NormalisedOrSame(Forward().cross(up)); }

void Camera::SetPosition(const Eigen::Vector3f& value) {
    eye = value;
    viewDirty = true;
}

void Camera::SetTarget(const Eigen::Vector3f& value) {
    target = value;
    viewDirty = true;
}

void Camera::SetUp(const Eigen::Vector3f& value) {
    up = NormalisedOrSame(value);
    viewDirty = true;
}

void Camera::SetFieldOfView(float degrees) {
    fieldOfView = degrees * DegreesToRadians;
    projectionDirty = true;
}

void Camera::SetAspectRatio(float value) {
    aspectRatio = value;
    projectionDirty = true;
}

void Camera::SetClipPlanes(float nearValue, float farValue) {
    nearPlane = nearValue;
    farPlane = farValue;
    projectionDirty = true;
}

void Camera::SetPerspective(bool value) {
    perspective = value;
    projectionDirty = true;
}

void Camera::SetOrthographicHeight(float value) {
    // A perspective projection does not use the height. SetPerspective marks the projection dirty
    // anyway when switching later.
    orthographicHeight = value;
    if (!perspective) projectionDirty = true;
}

void Camera::Translate(const Eigen::Vector3f& offset) {
    eye += offset;
    target += offset;
    viewDirty = true;
}

void Camera::Update() {
    if (viewDirty) {
        view = LookAt(eye, target, up);
        viewDirty = false;
    }
    if (!projectionDirty) return;
    projection.setZero();
    if (perspective) {
        // Reverse depth: clip z = n z / (f - n) + n f / (f - n) and w = -z. At z = -n, depth z/w
        // is 1; at z = -f, it is 0.
        const float t = 1.0f / std::tan(fieldOfView * 0.5f);
        const float n = nearPlane;
        const float f = farPlane;
        projection(0, 0) = t / aspectRatio;
        projection(1, 1) = t;
        projection(2, 2) = n / (f - n);
        projection(3, 2) = -1.0f;
        projection(2, 3) = n * f / (f - n);
    } else {
        // The visible half-height is h and the half-width is h * aspect, since 2 / (2h) = 1/h.
        // Depth is z / (2 far) + 0.5, so z = -far maps to 0, z = 0 to 0.5 and z = far to 1.
        const float h = orthographicHeight;
        const float a = aspectRatio;
        projection(0, 0) = 2.0f / (2.0f * h * a);
        projection(1, 1) = 2.0f / (2.0f * h);
        projection(2, 2) = 1.0f / (2.0f * farPlane);
        projection(2, 3) = 0.5f;
        projection(3, 3) = 1.0f;
    }
    projectionDirty = false;
}

void Camera::ViewProjectionMatrix(float* destination) const {
    Eigen::Map<Eigen::Matrix4f>{destination} = projection * view;
}

void Camera::Dolly(float amount) {
    // Moves by a fraction of target - eye, keeping the distance. With ZoomSensitivity 0.5 and
    // amount 1, both points move an eighth of the eye-target distance.
    const Eigen::Vector3f delta = (target - eye) * amount * ZoomSensitivity * 0.25f;
    eye += delta;
    target += delta;
    viewDirty = true;
    Update();
}

void Camera::Pan(float dx, float dy) {
    const float distance = (target - eye).norm();
    const Eigen::Vector3f forward = Forward();
    const Eigen::Vector3f right = Right();
    // Scaled by the distance to the target, so the same mouse motion pans in proportion at any
    // zoom. Example: dx 10 at distance 20 gives a = -0.2. right x forward is the screen-up
    // direction.
    const float a = -dx * PanSensitivity * 0.002f * distance;
    const float b = -dy * PanSensitivity * 0.002f * distance;
    const Eigen::Vector3f delta = right * a + right.cross(forward) * b;
    eye += delta;
    target += delta;
    viewDirty = true;
    Update();
}

TrackballCamera::TrackballCamera(const Eigen::Vector3f& eyePosition,
                                 const Eigen::Vector3f& targetPosition) {
    SetPosition(eyePosition);
    SetTarget(targetPosition);
    SetUp(Eigen::Vector3f::UnitZ());
    SetFieldOfView(45.0f);
    SetAspectRatio(16.0f / 9.0f);
    SetClipPlanes(0.01f, 10000.0f);
    SetPerspective(true);
    // Pitch is the elevation of the eye-to-target direction and yaw is minus its azimuth.
    // updatePosition builds w from cos(yaw) and -sin(yaw), so target - distance * w gives back the
    // given eye. At distance 0 both angles stay 0.
    const Eigen::Vector3f d = target - eye;
    const float distance = d.norm();
    if (distance > 0.0f) {
        pitch = std::asin(d.z() / distance);
        yaw = -std::atan2(d.y() / distance, d.x() / distance);
    }
    // Zoom and FitToBoundingBox use the same divisor 2.4.
    SetOrthographicHeight(distance / 2.4f);
    updatePosition();
}

void TrackballCamera::updatePosition() {
    Eigen::Vector3f w(std::cos(yaw) * std::cos(pitch), -std::sin(yaw) * std::cos(pitch),
                      std::sin(pitch));
    w = NormalisedOrSame(w);
    const float distance = (target - eye).norm();
    eye = target - distance * w;
    viewDirty = true;
    Update();
}

void TrackballCamera::Rotate(float dx, float dy) {
    yaw += dx * OrbitSensitivity * 0.01f;
    pitch = std::clamp(pitch + dy * OrbitSensitivity * 0.01f, -PitchLimit, PitchLimit);
    updatePosition();
}

void TrackballCamera::SetYawPitch(float yawValue, float pitchValue) {
    yaw = yawValue;
    pitch = pitchValue;
    updatePosition();
}

void TrackballCamera::Zoom(float amount) {
    const float distance = (target - eye).norm();
    const Eigen::Vector3f forward = distance > 0.0f ? Eigen::Vector3f((target - eye) / distance)
                                                    : Eigen::Vector3f(target - eye);
    // Example: distance 10, amount 1 gives 10 - 1.25 = 8.75, and the eye moves 1.25 toward the
    // target. The result is clamped to 0.01..1000.
    const float newDistance =
        std::clamp(distance - amount * ZoomSensitivity * 0.25f * distance, 0.01f, 1000.0f);
    eye = eye - (newDistance - distance) * forward;
    SetOrthographicHeight(newDistance / 2.4f);
    updatePosition();
}

void TrackballCamera::FitToBoundingBox(const Base::BoundingBox<float, 3>& box) {
    const Eigen::Vector3f extent = box.max - box.min;
    // Distance beyond the near plane: the diagonal plus the smallest side, so a 2 x 2 x 1 box
    // gives 3 + 1 = 4. The negated test also rejects NaN.
    const float d = extent.norm() + extent.minCoeff();
    if (!(d > 0.0f)) return;
    // Read before the target moves, so the viewing direction is kept.
    const Eigen::Vector3f forward = Forward();
    target = box.min + 0.5f * extent;
    eye = target - (nearPlane + d) * forward;
    viewDirty = true;
    SetOrthographicHeight((target - eye).norm() / 2.4f);
    Update();
}

}  // namespace Core
