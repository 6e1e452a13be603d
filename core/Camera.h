// Cameras of the interactive 3D views: eye, target and up, clip planes, field of view, aspect
// ratio, an orthographic size and a perspective switch, with view and projection matrices
// recomputed lazily by Update. Depth is mapped in reverse (near 1, far 0); neither projection
// flips y. The trackball camera orbits its target by yaw and pitch and zooms and fits boxes.
// Views own their cameras and drive them from mouse input; the viewport renderer reads the
// view-projection matrix, eye, target and perspective flag every frame.
#pragma once

#include <Eigen/Core>

#include "base/BoundingBox.h"

namespace Core {

// Pan, orbit and zoom sensitivity.
inline constexpr float PanSensitivity = 0.5f;
inline constexpr float OrbitSensitivity = 0.5f;
inline constexpr float ZoomSensitivity = 0.5f;

class alignas(32) Camera {
public:
    // Owners set every value before use; the matrices are dirty.
    Camera();
    // fieldOfView in degrees.
    Camera(const Eigen::Vector3f& eye, const Eigen::Vector3f& target, const Eigen::Vector3f& up,
           float fieldOfView, float aspectRatio, float nearPlane, float farPlane,
           float orthographicHeight, bool perspective);
    virtual ~Camera() = default;
    Camera(const Camera&) = default;
    Camera& operator=(const Camera&) = default;

    float AspectRatio() const { return aspectRatio; }
    float NearPlane() const { return nearPlane; }
    float FarPlane() const { return farPlane; }
    bool IsPerspective() const { return perspective; }
    const Eigen::Vector3f& Eye() const { return eye; }
    const Eigen::Vector3f& Target() const { return target; }
    const Eigen::Vector3f& Up() const { return up; }
    float OrthographicHeight() const { return orthographicHeight; }
    float FieldOfView() const { return fieldOfView; }  // radians
    // target - eye, not normalised.
    Eigen::Vector3f ViewVector() const { return target - eye; }
    Eigen::Vector3f Forward() const;
    Eigen::Vector3f Right() const;
    const Eigen::Matrix4f& ViewMatrix() const { return view; }
    const Eigen::Matrix4f& ProjectionMatrix() const { return projection; }

    void SetPosition(const Eigen::Vector3f& value);
    void SetTarget(const Eigen::Vector3f& value);
    void SetUp(const Eigen::Vector3f& value);
    void SetFieldOfView(float degrees);
    void SetAspectRatio(float value);
    void SetClipPlanes(float nearValue, float farValue);
    void SetPerspective(bool value);
    // Marks the projection dirty only on an orthographic camera.
    void SetOrthographicHeight(float value);
    void Translate(const Eigen::Vector3f& offset);

    void Update();
    // projection x view, column-major, from the matrices as they are (no update).
    void ViewProjectionMatrix(float* destination) const;

    void Dolly(float amount);
    void Pan(float dx, float dy);

protected:
    Eigen::Vector3f eye = Eigen::Vector3f::Zero();
    Eigen::Vector3f target = Eigen::Vector3f::Zero();
    Eigen::Vector3f up = Eigen::Vector3f::UnitZ();
    float nearPlane = 0.01f;
    float farPlane = 10000.0f;
    float fieldOfView = 0.0f;
    float aspectRatio = 1.0f;
    float orthographicHeight = 1.0f;
    Eigen::Matrix4f view = Eigen::Matrix4f::Zero();
    Eigen::Matrix4f projection = Eigen::Matrix4f::Zero();
    bool viewDirty = true;
    bool projectionDirty = true;
    bool perspective = true;
};

class TrackballCamera : public Camera {
public:
    TrackballCamera() = default;
    // Up +z, 45 degrees, aspect 16:9, clip 0.01 to 10000, perspective; yaw and pitch so that the
    // orbit keeps the given eye.
    TrackballCamera(const Eigen::Vector3f& eye, const Eigen::Vector3f& target);

    float Yaw() const { return yaw; }
    float Pitch() const { return pitch; }

    void Rotate(float dx, float dy);
    // Turns the eye around the target to the given angles, keeping its distance.
    void SetYawPitch(float yawValue, float pitchValue);
    void Zoom(float amount);
    // Keeps the viewing direction; nothing for a box without positive size.
    void FitToBoundingBox(const Base::BoundingBox<float, 3>& box);

    static constexpr float PitchLimit = 1.553343f;

private:
    void updatePosition();

    float yaw = 0.0f;
    float pitch = 0.0f;
};

}  // namespace Core
