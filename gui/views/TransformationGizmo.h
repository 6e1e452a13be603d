// The one set of translate, rotate and scale handles of the design workspace. It follows the
// scene explorer's selection and the checked design tool, keeps the pivot its handles stand at
// (the centre of the selected nodes' world origins), finds the handle under the cursor with ray
// tests against the shapes the renderer draws, and turns a right-button drag in the design view
// into one committed edit of the master scene graph per mouse step; the release puts objects
// back onto the tray floor and moves the pivot to their new origins.
//
// Signals: GizmoInteractionStarted after a handle was grabbed, GizmoManipulated after each
// committed step, GizmoReleased after the release commit, GizmoRenderRequired whenever the drawn
// gizmo or the scene under it changed. The design workspace connects its selection, tool and
// editor signals to the three slots.
#pragma once

#include <Eigen/Core>
#include <QObject>
#include <QPointF>
#include <QVector>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "gui/kit/InterfaceUiClass.h"

class QAction;

namespace Core {
class Camera;
}

namespace Gui {

class TransformationGizmo : public QObject, public InterfaceUiClass {
    Q_OBJECT

public:
    enum GizmoType : int { Translate = 0, Rotate = 1, Scale = 2, None = 4 };
    static constexpr int NoAxis = 3;

    explicit TransformationGizmo(QObject* parent = nullptr);
    ~TransformationGizmo() override;

    int Mode() const { return type; }
    int RenderMode() const { return visible ? type : None; }
    std::array<float, 3> Position() const { return {pivot.x(), pivot.y(), pivot.z()}; }
    bool IsInteracting() const { return activeAxis != NoAxis; }
    bool IsVisible() const { return visible; }
    const QVector<uint32_t>& Nodes() const { return nodes; }
    int ActiveAxis() const { return activeAxis; }

    // Right button in the design view. The press keeps a share of the view's camera for the
    // whole drag, so that the view may replace its own camera meanwhile.
    void MousePressed(std::shared_ptr<const Core::Camera> camera, const QPointF& position,
                      const QPointF& normalized);
    void MouseMoved(const QPointF& position, const QPointF& normalized);
    void MouseReleased();

    // The handle a ray (origin, unit direction) meets first, for a gizmo sized s per centimetre;
    // sets the active axis (NoAxis for none) and the grab point, returns the axis.
    int pickHandle(const Eigen::Vector3f& origin, const Eigen::Vector3f& direction, float s);

    void ConnectSignals() override;

signals:
    void GizmoInteractionStarted();
    void GizmoManipulated();
    void GizmoReleased();
    void GizmoRenderRequired();

public slots:
    void onSelectionChanged();
    void onGizmoTypeChanged(QAction* action);
    void onGizmoUpdateNeeded();

private:
    // Both express a world-axis vector in a node's parent frame.
    struct NodeFrames {
        Eigen::Matrix3f rotation;  // transpose of the rotation factor of the parent's world matrix
        Eigen::Matrix3f linear;    // inverse of its linear part
    };

    void updateVisibility();
    void updatePlacement();
    void pickHandleAtCursor();
    void beginInteraction();
    void manipulate(float amount);
    void release();

    Eigen::Vector3f pivot = Eigen::Vector3f::Zero();
    bool visible = false;
    int type = None;
    QVector<uint32_t> nodes;
    std::vector<NodeFrames> nodeFrames;
    int activeAxis = NoAxis;
    Eigen::Vector3f grabPoint = Eigen::Vector3f::Zero();
    std::shared_ptr<const Core::Camera> camera;
    Eigen::Vector2f lastPosition = Eigen::Vector2f::Zero();
    Eigen::Vector2f lastNormalized = Eigen::Vector2f::Zero();
    Eigen::Vector2f screenCentre = Eigen::Vector2f::Zero();
    Eigen::Vector2f dragDirection = Eigen::Vector2f::Zero();
    bool rotationFlip = false;
};

}  // namespace Gui
