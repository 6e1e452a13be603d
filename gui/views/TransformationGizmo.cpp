/*
 * Shows a translate, rotate or scale handle for the explorer's selection and turns mouse drags on
 * it into transform edits of the master scene graph. Selection and tool signals fill `nodes` and
 * `type`, and updateVisibility and updatePlacement decide whether the gizmo shows and where its
 * pivot sits. MousePressed picks the handle under the cursor and caches one parent frame per node.
 * Each MouseMoved projects the mouse motion onto a screen direction and commits one edit, and
 * MouseReleased propagates transforms and updates tray placement. The camera captured at press is
 * held only while a handle is being dragged.
 */
#include "gui/views/TransformationGizmo.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <Eigen/SVD>
#include <QAction>
#include <QActionGroup>
#include <cmath>
#include <exception>

#include "base/LengthUnits.h"
#include "base/Logger.h"
#include "base/StringUtils.h"
#include "components/BoundingBoxes.h"
#include "components/GradientComponent.h"
#include "components/NodeQueries.h"
#include "components/TransformHandler.h"
#include "components/VoxelGridStatus.h"
#include "controller/Controller.h"
#include "core/Camera.h"
#include "geometry/Raycast.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/views/ViewLinks.h"
#include "scenegraph/MasterSceneGraph.h"

namespace Gui {

namespace {

constexpr float HalfPi = 1.5707964f;

// A zero vector comes back unchanged instead of being divided by zero, so a cursor exactly on the
// pivot's screen position gives a zero drag amount.
Eigen::Vector2f NormalisedOrSame(const Eigen::Vector2f& v) {
    const float length = v.norm();
    return length > 0.0f ? Eigen::Vector2f(v / length) : v;
}

Eigen::Vector2f ToVector(const QPointF& point) {
    return {static_cast<float>(point.x()), static_cast<float>(point.y())};
}

// The camera writes into the matrix's own storage, which is read in Eigen's default column-major
// order.
Eigen::Matrix4f ViewProjectionOf(const Core::Camera& camera) {
    Eigen::Matrix4f matrix;
    camera.ViewProjectionMatrix(matrix.data());
    return matrix;
}

// The rotation factor R of the polar decomposition linear = R * S, a proper rotation.
Eigen::Matrix3f RotationFactor(const Eigen::Matrix3f& linear) {
    const Eigen::JacobiSVD<Eigen::Matrix3f> svd(linear, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3f u = svd.matrixU();
    const Eigen::Matrix3f v = svd.matrixV();
    // If U*V^T is a reflection (determinant -1), negating U's last column makes it a rotation.
    // JacobiSVD sorts singular values in decreasing order, so the flipped column belongs to the
    // smallest one.
    if ((u * v.transpose()).determinant() < 0.0f) u.col(2) = -u.col(2);
    return u * v.transpose();
}

bool IsEmptyBox(const Base::BoundingBox<float, 3>& box) {
    return box == Base::BoundingBox<float, 3>{};
}

// No exception leaves the mouse handlers: a failed step is logged and the drag goes on.
template <class Step>
void Guarded(const char* what, Step&& step) {
    try {
        step();
    } catch (const std::exception& exception) {
        // Only std::exception is caught, and the log names the step that failed.
        BaseLogger.Log(Base::Logger::Severity::Error,
                       Base::Format("Transformation gizmo: %s failed: %s", what, exception.what()),
                       "", 0);
    }
}

}  // namespace

TransformationGizmo::TransformationGizmo(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("TransformationGizmo"));
}

TransformationGizmo::~TransformationGizmo() = default;

// Without a tool action group in the links nothing is connected, so tool changes never reach
// onGizmoTypeChanged.
void TransformationGizmo::ConnectSignals() {
    if (QActionGroup* tools = Links().toolActionGroup ? Links().toolActionGroup() : nullptr)
        connect(tools, &QActionGroup::triggered, this, &TransformationGizmo::onGizmoTypeChanged);
}

// The handled nodes normally follow the explorer selection. When exactly one selected node has a
// MaterialGradientComponent and the focused node has a TransformComponent, only the focused node
// is moved. A focusedNode value of 0 counts as no focus.
void TransformationGizmo::onSelectionChanged() {
    nodes.clear();
    const std::vector<uint32_t> selected = SelectedNodesOfExplorer();
    const uint32_t focused = Links().focusedNode ? Links().focusedNode() : 0;
    const SceneGraph::ImmutableSceneGraph snapshot = ControllerSingleton.SceneGraph().Read();
    bool gradientStop = false;
    if (selected.size() == 1 && focused != 0) {
        const SceneGraph::Node* model = snapshot.NodeById(selected.front());
        const SceneGraph::Node* stop = snapshot.NodeById(focused);
        gradientStop = model != nullptr && stop != nullptr &&
                       model->HasComponent<Component::MaterialGradientComponent>() &&
                       stop->HasComponent<Component::TransformComponent>();
    }
    if (gradientStop)
        nodes.push_back(focused);
    else
        for (const uint32_t id : selected) nodes.push_back(id);
    updateVisibility();
}

// Any action other than the three tool actions, including a null action or a missing toolAction
// link, selects None. Choosing the current type again returns without a redraw.
void TransformationGizmo::onGizmoTypeChanged(QAction* action) {
    int newType = None;
    if (Links().toolAction) {
        for (const int candidate : {Translate, Rotate, Scale})
            if (action != nullptr && action == Links().toolAction(candidate)) newType = candidate;
    }
    if (newType == type) return;
    type = newType;
    updateVisibility();
}

// Does nothing while hidden, since updateVisibility recomputes the placement when the gizmo shows
// again.
void TransformationGizmo::onGizmoUpdateNeeded() {
    if (!visible) return;
    updatePlacement();
    emit GizmoRenderRequired();
}

// Showing needs a tool, a non-empty explorer selection and no frozen items; a missing link
// function counts as false. updatePlacement can still switch visibility off.
void TransformationGizmo::updateVisibility() {
    const bool frozen = Links().selectionHasFrozenItems && Links().selectionHasFrozenItems();
    const bool imported = Links().selectionHasImportedNodes && Links().selectionHasImportedNodes();
    // Objects imported from slice stacks can only be translated.
    visible = type != None && !SelectedNodesOfExplorer().empty() && !frozen &&
              !(imported && type != Translate);
    updatePlacement();
    emit GizmoRenderRequired();
}

// The pivot is the centre of the box around the world origins of the counted nodes.
void TransformationGizmo::updatePlacement() {
    const SceneGraph::ImmutableSceneGraph snapshot = ControllerSingleton.SceneGraph().Read();
    Base::BoundingBox<float, 3> box;
    for (const uint32_t id : nodes) {
        const SceneGraph::Node* node = snapshot.NodeById(id);
        if (node == nullptr) continue;
        bool hidden = false;
        // A node counts as hidden when it or any ancestor up to the root has a VisibilityComponent
        // that is off. The walk ends at the root id or at an unresolved parent.
        for (const SceneGraph::Node* walk = node; walk != nullptr && !hidden;
             walk = walk->Id() == snapshot.RootId() ? nullptr : snapshot.NodeById(walk->Parent())) {
            const auto* visibility = walk->GetComponent<Component::VisibilityComponent>();
            hidden = visibility != nullptr && !visibility->visible;
        }
        if (hidden) continue;
        // Assemblies without a bounding box or with an empty one add no origin, and neither do
        // nodes without a TransformComponent.
        if (Component::IsAssembly(*node)) {
            const auto* bbox = node->GetComponent<Component::BBoxComponent>();
            if (bbox == nullptr || IsEmptyBox(bbox->box)) continue;
        }
        if (!node->HasComponent<Component::TransformComponent>()) continue;
        box.Extend(Eigen::Vector3f(Component::WorldTransform(node, snapshot).translation()));
    }
    // With no counted node the gizmo hides and the previous pivot is kept.
    if (box.IsEmpty()) {
        visible = false;
        return;
    }
    // For example, origins (0,0,0) and (10,4,2) give the pivot (5,2,1).
    pivot = box.min + (box.max - box.min) * 0.5f;
}

// The gizmo keeps the camera for the drag. A press that hits no handle drops it at once, and
// activeAxis stays NoAxis, so MouseMoved and MouseReleased ignore the gesture.
void TransformationGizmo::MousePressed(std::shared_ptr<const Core::Camera> pressCamera,
                                       const QPointF& position, const QPointF& normalized) {
    if (!visible || !pressCamera) return;
    camera = std::move(pressCamera);
    lastPosition = ToVector(position);
    lastNormalized = ToVector(normalized);
    pickHandleAtCursor();
    if (activeAxis == NoAxis) {
        camera.reset();
        return;
    }
    Guarded("starting a drag", [&] { beginInteraction(); });
    emit GizmoInteractionStarted();
}

// Builds a world ray through the cursor. For perspective it unprojects the normalized point at
// clip depth 0 and aims from the eye through it. For orthographic it offsets the eye across the
// view plane by the half extents and keeps the forward direction.
void TransformationGizmo::pickHandleAtCursor() {
    const Eigen::Vector3f eye = camera->Eye();
    Eigen::Vector3f origin;
    Eigen::Vector3f direction;
    if (camera->IsPerspective()) {
        const Eigen::Matrix4d inverse = ViewProjectionOf(*camera).cast<double>().inverse();
        Eigen::Vector4d q =
            inverse * Eigen::Vector4d(lastNormalized.x(), lastNormalized.y(), 0.0, 1.0);
        q /= q.w();
        origin = eye;
        direction = q.head<3>().cast<float>() - eye;
        const float length = direction.norm();
        if (length > 0.0f) direction /= length;
    } else {
        const float h = camera->OrthographicHeight();
        const float w = h * camera->AspectRatio();
        const Eigen::Vector3f forward = camera->Forward();
        const Eigen::Vector3f right = camera->Right();
        const Eigen::Vector3f up = right.cross(forward);
        origin = eye + right * (lastNormalized.x() * w) + up * (lastNormalized.y() * h);
        direction = forward;
    }
    const Eigen::Vector3f view = camera->ViewVector();
    // The handle size grows with the pivot's depth along the view vector, so the gizmo keeps a
    // similar screen size. A zero view vector gives size 0.
    const float depth = view.norm() > 0.0f ? (pivot - eye).dot(view) / view.norm() : 0.0f;
    pickHandle(origin, direction, Raycast::GizmoSizePerDepth() * depth);
}

int TransformationGizmo::pickHandle(const Eigen::Vector3f& origin, const Eigen::Vector3f& direction,
                                    float s) {
    const float g = s * Base::LengthUnitConverter::GetConversionFactor(Base::LengthUnitType::CM,
                                                                       Base::LengthUnitType::MM);
    // The tube or bar thickness t is 8% of the handle size g.
    const float t = 0.08f * g;
    const Eigen::Translation3f atPivot(pivot);
    // These are frames at the pivot, one per axis: two are given a quarter turn about Z or X, and
    // the middle one is left unrotated.
    std::array<Eigen::Affine3f, 3> frames = {
        Eigen::Affine3f(atPivot * Eigen::AngleAxisf(HalfPi, Eigen::Vector3f::UnitZ())),
        Eigen::Affine3f(atPivot),
        Eigen::Affine3f(atPivot * Eigen::AngleAxisf(HalfPi, Eigen::Vector3f::UnitX()))};
    std::array<float, 3> hit = {-1.0f, -1.0f, -1.0f};
    if (type == Rotate) {
        const Raycast::Torus ring(g, t);
        // A ring point x satisfies |x-origin|² = |origin-pivot|² + g² exactly when x-pivot is
        // perpendicular to pivot-origin. The limit therefore cuts each ring at the plane through
        // the pivot facing the ray origin, with 1% slack, treating the hit parameter as a
        // distance.
        const float limit = 1.01f * ((origin - pivot).squaredNorm() + g * g);
        for (int a = 0; a < 3; ++a) {
            hit[a] = Raycast::IntersectTransformed(ring, frames[a], origin, direction);
            // Only the half of each ring that faces the viewer can be grabbed.
            if (hit[a] * hit[a] > limit) hit[a] = -1.0f;
        }
    } else {
        const float k = type == Translate ? 0.15f : 0.08f;
        // For example, a translate handle with g = 10 has t = 0.8 and length = 10 + 1.5 - 0.8 =
        // 10.7. The next line then centres the bar 6.15 along its axis, spanning 0.8 to 11.5 from
        // the pivot.
        const float length = g + g * k - t;
        const Raycast::Box bar(t, length, t);
        for (int a = 0; a < 3; ++a) {
            frames[a].translation()[a] += t + length / 2.0f;
            hit[a] = Raycast::IntersectTransformed(bar, frames[a], origin, direction);
        }
    }
    // The nearest handle wins; on equal distances the later axis.
    int axis = NoAxis;
    float nearest = -1.0f;
    for (int a = 0; a < 3; ++a) {
        // The negated test also rejects NaN hits.
        if (!(hit[a] > 0.0f)) continue;
        bool nearestOfAll = true;
        for (int b = 0; b < 3; ++b)
            if (b != a && !(hit[b] >= hit[a] || hit[b] == -1.0f)) nearestOfAll = false;
        if (nearestOfAll) {
            axis = a;
            nearest = hit[a];
        }
    }
    activeAxis = axis;
    // The grab point is the hit position on the ray, used later for the drag speed and the
    // rotation sense.
    if (axis != NoAxis) grabPoint = origin + nearest * direction;
    return axis;
}

void TransformationGizmo::beginInteraction() {
    // screenCentre is the pivot in normalized device coordinates. For translate and scale the drag
    // direction stays fixed at the unit vector from the press point toward it.
    const Eigen::Vector4f c = ViewProjectionOf(*camera) * pivot.homogeneous();
    screenCentre = Eigen::Vector2f(c.x() / c.w(), c.y() / c.w());
    dragDirection = NormalisedOrSame(screenCentre - lastNormalized);
    // Records whether the grab point lies below the eye along the active world axis; MouseMoved
    // uses this to pick the tangent's sense.
    if (type == Rotate) rotationFlip = grabPoint[activeAxis] - camera->Eye()[activeAxis] < 0.0f;
    const SceneGraph::ImmutableSceneGraph snapshot = ControllerSingleton.SceneGraph().Read();
    nodeFrames.clear();
    for (const uint32_t id : nodes) {
        const SceneGraph::Node* node = snapshot.NodeById(id);
        const SceneGraph::Node* parent =
            node != nullptr ? snapshot.NodeById(node->Parent()) : nullptr;
        // Per node, the frame stores the transpose of the parent's world rotation factor and the
        // inverse of the parent's world linear part. These carry world-axis steps into the
        // parent's space, and the entries line up with `nodes` by index.
        const Eigen::Matrix3f linear = Component::WorldTransform(parent, snapshot).linear();
        nodeFrames.push_back({RotationFactor(linear).transpose(), linear.inverse()});
    }
}

void TransformationGizmo::MouseMoved(const QPointF& position, const QPointF& normalized) {
    if (activeAxis == NoAxis) return;
    const Eigen::Vector2f p = ToVector(position);
    const Eigen::Vector2f n = ToVector(normalized);
    if (type == Rotate) {
        // A tangent of the circle around the pivot on screen.
        const Eigen::Vector2f r = NormalisedOrSame(n - screenCentre);
        dragDirection =
            rotationFlip ? Eigen::Vector2f(r.y(), -r.x()) : Eigen::Vector2f(-r.y(), r.x());
    }
    // Screen y grows downward: D is the mouse motion reversed in an upward-y frame.
    const Eigen::Vector2f motion(lastPosition.x() - p.x(), p.y() - lastPosition.y());
    const float distance = (camera->Eye() - grabPoint).norm();
    lastPosition = p;
    lastNormalized = n;
    // For example, translating with dragDirection (1,0) and the eye 200 from the grab point: a
    // 10-pixel move left gives motion (10,0), amount 10 and a step of 0.001*200*10 = 2.
    const float amount = motion.dot(dragDirection);
    const float factor = type == Rotate  ? 0.25f
                         : type == Scale ? 0.001f * std::pow(distance, 0.25f)
                                         : 0.001f * distance;
    Guarded("a drag step", [&] { manipulate(factor * amount); });
}

void TransformationGizmo::manipulate(float amount) {
    // The step always runs along the world axis activeAxis. Translation also moves the pivot, so
    // the gizmo follows the nodes.
    const Eigen::Vector3f v = amount * Eigen::Vector3f::Unit(activeAxis);
    if (type == Translate) pivot += v;
    SceneGraph::MasterSceneGraph& master = ControllerSingleton.SceneGraph();
    const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
    // All nodes are edited in one MutableSceneGraph made from a single snapshot and committed
    // once, so each step lands as a single change.
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    const bool uniform =
        type == Scale && Links().isUniformScaling && Links().isUniformScaling(nodes);
    // The bound checks both vectors because onSelectionChanged can refill `nodes` after nodeFrames
    // was built.
    for (int i = 0; i < nodes.size() && i < static_cast<int>(nodeFrames.size()); ++i) {
        // A node deleted during the drag is skipped.
        if (snapshot.NodeById(nodes[i]) == nullptr) continue;
        SceneGraph::Node& node = edit.EditNode(nodes[i]);
        Component::TransformHandler handler(node);
        const bool object = Component::IsModelOrAssembly(node);
        if (type == Translate) {
            handler.Translate(nodeFrames[i].linear * v);
            // Translation invalidates only the ancestors' voxel grids, while rotation and scale
            // invalidate the whole subtree's.
            if (object) Component::InvalidateAncestorVoxelGrids(node, snapshot, edit);
        } else if (type == Rotate) {
            handler.Rotate(Eigen::Vector3f(nodeFrames[i].rotation * v));
            if (object) Component::InvalidateSubtreeVoxelGrids(node, snapshot, edit);
        } else if (type == Scale) {
            Eigen::Vector3f f = Eigen::Vector3f::Constant(amount);
            // Uniform scaling applies amount on all three axes. Otherwise the world step is
            // rotated into the parent frame, and its absolute components take the sign of amount.
            // For example, amount 0.1 on X under an unrotated parent gives factors (1.1, 1, 1).
            if (!uniform) {
                const Eigen::Vector3f w = (nodeFrames[i].rotation * v).cwiseAbs();
                f = amount > 0.0f ? w : Eigen::Vector3f(-w);
            }
            // A step past the pivot shrinks to the smallest factor; handed on as it is, its
            // negative factor would come back as a mirrored growth.
            handler.ScaleGlobal((Eigen::Vector3f::Ones() + f).cwiseMax(0.0f));
            const Eigen::Vector3f scale = node.GetComponent<Component::TransformComponent>()->scale;
            const Eigen::Vector3f clamped = ClampScaleFactors(scale);
            // The clamped scale is written back only when ClampScaleFactors changed something.
            if (clamped != scale) handler.SetScale(clamped);
            if (object) Component::InvalidateSubtreeVoxelGrids(node, snapshot, edit);
        }
    }
    master.Commit(edit);
    emit GizmoManipulated();
    emit GizmoRenderRequired();
}

void TransformationGizmo::MouseReleased() {
    if (activeAxis == NoAxis) return;
    // activeAxis is cleared first, so a release that throws still ends the drag.
    activeAxis = NoAxis;
    Guarded("finishing a drag", [&] { release(); });
    camera.reset();
    emit GizmoRenderRequired();
    emit GizmoReleased();
}

// Only nodes still present that are models or assemblies get their transform pushed to their
// children and their tray placement updated, all in one commit. The pivot is then recomputed from
// the new origins.
void TransformationGizmo::release() {
    SceneGraph::MasterSceneGraph& master = ControllerSingleton.SceneGraph();
    const SceneGraph::ImmutableSceneGraph snapshot = master.Read();
    SceneGraph::MutableSceneGraph edit = snapshot.Edit();
    for (const uint32_t id : nodes) {
        const SceneGraph::Node* current = snapshot.NodeById(id);
        if (current == nullptr || !Component::IsModelOrAssembly(*current)) continue;
        SceneGraph::Node& node = edit.EditNode(id);
        Component::PropagateTransformToChildren(node, snapshot, edit);
        UpdateTrayPlacementOf(node, snapshot, edit);
    }
    master.Commit(edit);
    updatePlacement();
}

}  // namespace Gui
