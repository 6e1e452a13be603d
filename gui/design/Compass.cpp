/*
 * Draws a small round axis gizmo that follows a shared trackball camera and steers it: clicking an
 * axis tip, or pressing the shortcut for a view, aligns the camera, and dragging rotates it.
 * updateAxes projects the tips into unit widget coordinates and sorts a draw order by their size,
 * caching the camera's forward vector. updateHover picks the tip nearest the mouse, and paintEvent
 * draws the tips back to front from that state. Every camera change emits CameraUpdated.
 * resizeEvent fills the cached content rect, diameter and centre that the hover test and painting
 * read.
 */
#include "gui/design/Compass.h"

#include <Eigen/Geometry>
#include <QApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "core/Camera.h"
#include "gui/kit/Globals.h"

namespace Gui {

namespace {

constexpr float Pi = 3.1415927f;
constexpr float HalfPi = 1.5707964f;
constexpr float PoleLimit = 1.553343f;

// CompassViews holds each axis as a positive entry followed by its negative, so a negative entry's
// opposite is the one before it and a positive entry's is the one after.
int OppositeAxis(int index) { return CompassViews[index].negative ? index - 1 : index + 1; }

}  // namespace

Compass::Compass(std::shared_ptr<Core::TrackballCamera> sharedCamera, QWidget* parent)
    : QFrame(parent), camera(std::move(sharedCamera)), axes(6), drawOrder(6, 0) {
    setObjectName(QStringLiteral("Compass"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_MouseTracking);
    for (int i = 0; i < int(CompassViews.size()); ++i) {
        // One window-wide shortcut per view, each aligning the camera just as clicking that view's
        // tip does.
        auto* shortcut = new QShortcut(CompassViews[i].shortcut, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this,
                [this, i] { AlignCamera(CompassViews[i].axis, CompassViews[i].negative != 0); });
        shortcuts.append(shortcut);
    }
}

Compass::~Compass() = default;

void Compass::SetCamera(std::shared_ptr<Core::TrackballCamera> newCamera) {
    camera = std::move(newCamera);
    // The new camera can face another way, so the tips, the hover and the repaint are all
    // refreshed.
    updateAxes();
    updateHover();
    update();
    emit CameraUpdated();
}

void Compass::AlignCamera(int axis, bool negative) {
    float yaw = 0.0f;
    float pitch = 0.0f;
    // Axis 0 and 1 turn only the yaw; axis 2 uses a yaw of -HalfPi with a pitch of ±PoleLimit. Any
    // other axis value returns without touching the camera or emitting.
    switch (axis) {
    case 0: yaw = negative ? 0.0f : Pi; break;
    case 1: yaw = negative ? -HalfPi : HalfPi; break;
    case 2:
        yaw = -HalfPi;
        pitch = negative ? PoleLimit : -PoleLimit;
        break;
    default: return;
    }
    camera->SetYawPitch(yaw, pitch);
    updateAxes();
    updateHover();
    update();
    // The tooltip names the axis under the mouse, which the alignment has just moved, so it is
    // hidden.
    if (hovered) QToolTip::hideText();
    emit CameraUpdated();
}

void Compass::updateAxes() {
    const Eigen::Vector3f f = camera->Forward();
    // The projection depends only on the forward vector, so an unchanged vector skips the work;
    // the repeated calls from paint and mouse moves are then cheap.
    if (f.x() == lastForward[0] && f.y() == lastForward[1] && f.z() == lastForward[2]) return;
    lastForward[0] = f.x();
    lastForward[1] = f.y();
    lastForward[2] = f.z();
    // Look-at from -f towards the origin: rows s, u, -f with the eye offset.
    const Eigen::Vector3f eye = -f;
    const Eigen::Vector3f s = f.cross(camera->Up()).normalized();
    const Eigen::Vector3f u = s.cross(f);
    for (int i = 0; i < 6; ++i) {
        const Eigen::Vector3f p(CompassViews[i].tip[0], CompassViews[i].tip[1], CompassViews[i].tip[2]);
        const float vx = s.dot(p) - s.dot(eye);
        const float vy = u.dot(p) - u.dot(eye);
        const float vz = -f.dot(p) + f.dot(eye);
        AxisState& state = axes[i];
        // vz works out to -(f·p) - f·f, so for a unit forward vector depth is (f·p + 1) / 2: tips
        // pointing away from the viewer get larger depths.
        state.depth = -vz * 0.5f;
        // The tips are scaled by 0.8 about the centre 0.5, so a view x of 1 lands at 0.9 of the
        // diameter. y is negated because widget y grows downwards.
        state.x = (1.0 + double(0.8f) * double(vx)) * 0.5;
        state.y = (1.0 - double(0.8f) * double(vy)) * 0.5;
        // Size shrinks from 0.1 at depth 0 to 0.085 at depth 1, so sorting by ascending size draws
        // the far tips first and lets near ones cover them.
        state.size = state.depth * 0.085f + (1.0f - state.depth) * 0.1f;
    }
    for (int i = 0; i < 6; ++i) drawOrder[i] = i;
    std::sort(drawOrder.begin(), drawOrder.end(),
              [this](int a, int b) { return axes[a].size < axes[b].size; });
}

void Compass::updateHover() {
    if (!hovered) {
        hoveredAxis = highlightedAxis = -1;
        return;
    }
    // The mouse is converted to the same unit coordinates as the tips, so distances compare in
    // fractions of the diameter.
    const double u = (mousePos.x() - contentRect.left()) / double(diameter);
    const double v = (mousePos.y() - contentRect.top()) / double(diameter);
    int kept = -1;
    float best = 0.0f;
    for (int index : std::as_const(drawOrder)) {
        const AxisState& a = axes[index];
        const float distance = float((a.y - v) * (a.y - v) + (a.x - u) * (a.x - u));
        // The strict comparison keeps the first of equally near tips in draw order.
        if (kept < 0 || distance < best) {
            kept = index;
            best = distance;
        }
    }
    hoveredAxis = highlightedAxis = kept;
    const AxisState& a = axes[kept];
    // A tip within 0.01 of the diameter from the centre points straight along the view and sits
    // over its opposite tip. Depth decides which of the two gets the click and which gets the
    // highlighted label.
    if ((0.5 - a.x) * (0.5 - a.x) + (0.5 - a.y) * (0.5 - a.y) < double(1e-4f)) {
        if (a.depth < 0.5f)
            hoveredAxis = OppositeAxis(kept);
        else
            highlightedAxis = OppositeAxis(kept);
    }
}

QString Compass::ToolTipText() const {
    if (hoveredAxis < 0) return {};
    const CompassView& view = CompassViews[hoveredAxis];
    return tr("Click: Align camera with %1 axis").arg(view.label) + QLatin1Char('\n') + tr("Shortcut: ") +
           view.shortcut.toString(QKeySequence::PortableText) + QLatin1Char('\n') + tr("Drag: Rotate camera");
}

bool Compass::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QFrame::event(event);
    if (!hovered) {
        QToolTip::hideText();
        // The event is ignored but still reported as handled, so outside the disc no tooltip
        // appears.
        event->ignore();
        return true;
    }
    QToolTip::showText(mapToGlobal(contentRect.topRight() + QPoint(5, 0)), ToolTipText(), this);
    return true;
}

void Compass::mousePressEvent(QMouseEvent* event) {
    // Each handler ignores the event at first, so it reaches the parent unless the compass takes
    // it.
    event->ignore();
    if (!hovered || event->button() != Qt::LeftButton) return;
    event->accept();
    pressPos = mousePos;
    pressed = true;
}

void Compass::mouseMoveEvent(QMouseEvent* event) {
    event->ignore();
    mousePos = event->localPos();
    const double dx = center.x() - mousePos.x();
    const double dy = center.y() - mousePos.y();
    // Hover means the mouse is inside the disc of radius diameter/2 around the centre.
    hovered = dx * dx + dy * dy <= double(radiusSquared);
    // A press becomes a drag only after the mouse moves more than 3 pixels, so a small wobble
    // still counts as a click.
    if (pressed && !dragging && QLineF(pressPos, mousePos).length() > 3.0) {
        event->accept();
        dragging = true;
        QApplication::setOverrideCursor(Qt::BlankCursor);
        // The hidden cursor is pinned to the centre; each later move rotates by its offset from
        // there and is pinned back, so the drag never runs into a screen edge.
        QCursor::setPos(mapToGlobal(center));
        update();
        return;
    }
    if (dragging) {
        event->accept();
        const QPoint g = mapToGlobal(center);
        const QPoint d = QCursor::pos() - g;
        QCursor::setPos(g);
        // Screen y grows downwards, so it is negated for the camera's pitch.
        camera->Rotate(float(d.x()), float(-d.y()));
        emit CameraUpdated();
        updateAxes();
        update();
        return;
    }
    updateAxes();
    updateHover();
    update();
}

void Compass::mouseReleaseEvent(QMouseEvent* event) {
    event->ignore();
    if (!pressed || event->button() != Qt::LeftButton) return;
    event->accept();
    if (dragging) {
        // The cursor is returned to where the press started, and the override cursor pushed when
        // the drag began is popped.
        QCursor::setPos(mapToGlobal(pressPos.toPoint()));
        QApplication::restoreOverrideCursor();
        pressed = dragging = false;
        updateHover();
    } else {
        pressed = dragging = false;
        // A release without a drag is a click on the tip chosen by updateHover, if any.
        if (hoveredAxis >= 0)
            AlignCamera(CompassViews[hoveredAxis].axis, CompassViews[hoveredAxis].negative != 0);
    }
    update();
}

void Compass::leaveEvent(QEvent* event) {
    event->accept();
    hovered = false;
    // Leaving clears the hover state; the next move recomputes it.
    hoveredAxis = highlightedAxis = -1;
    update();
}

void Compass::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    contentRect = contentsRect();
    diameter = contentRect.width();
    // The hover test in mouseMoveEvent compares against this radius squared.
    radiusSquared = diameter * diameter / 4;
    center = contentRect.center();
}

void Compass::paintEvent(QPaintEvent* event) {
    event->accept();
    // The camera may have moved elsewhere, so the tips are refreshed before drawing; the cache
    // makes this cheap when nothing changed.
    updateAxes();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovered || dragging) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(backgroundHoverColor);
        painter.drawEllipse(contentRect);
    }
    const QColor base[3] = {xAxisBaseColor, yAxisBaseColor, zAxisBaseColor};
    const QColor negativeColour[3] = {xAxisNegativeColor, yAxisNegativeColor, zAxisNegativeColor};
    for (int index : std::as_const(drawOrder)) {
        const AxisState& a = axes[index];
        const CompassView& view = CompassViews[index];
        const QPointF c(contentRect.left() + diameter * a.x, contentRect.top() + diameter * a.y);
        const double r = diameter * double(a.size);
        const QColor& baseColour = base[view.axis];
        QColor fill = baseColour;
        // Positive tips get a line from the centre and a label. Negative tips are drawn as discs
        // in the negative colour, and their label shows only while highlighted and not dragging.
        if (!view.negative) {
            painter.setPen(QPen(baseColour, diameter * 0.01875, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
            painter.drawLine(QPointF(center), c);
        } else {
            fill = negativeColour[view.axis];
        }
        painter.setPen(QPen(baseColour, diameter * 0.0125, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(fill);
        painter.drawEllipse(c, r, r);
        const bool highlighted = !dragging && highlightedAxis == index;
        if (!view.negative || highlighted) {
            painter.setPen(highlighted ? fontHighlightColor : fontDefaultColor);
            painter.drawText(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), Qt::AlignCenter, view.label);
        }
    }
}

}  // namespace Gui
