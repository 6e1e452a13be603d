// The round axis indicator over every 3D view: the six world axis directions as discs projected
// with the view's camera, nearer discs over farther ones. It also drives the camera it shares with
// its view: a drag orbits it, a click on a disc (or one of six shortcuts) turns it to look along
// that axis, and every change is announced with CameraUpdated so the view renders again.
#pragma once

#include <QColor>
#include <QFrame>
#include <QPointF>
#include <QVector>
#include <memory>

class QShortcut;

namespace Core {
class TrackballCamera;
}

namespace Gui {

class Compass : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QColor BackgroundHoverColor MEMBER backgroundHoverColor)
    Q_PROPERTY(QColor FontDefaultColor MEMBER fontDefaultColor)
    Q_PROPERTY(QColor FontHighlightColor MEMBER fontHighlightColor)
    Q_PROPERTY(QColor XAxisBaseColor MEMBER xAxisBaseColor)
    Q_PROPERTY(QColor YAxisBaseColor MEMBER yAxisBaseColor)
    Q_PROPERTY(QColor ZAxisBaseColor MEMBER zAxisBaseColor)
    Q_PROPERTY(QColor XAxisNegativeColor MEMBER xAxisNegativeColor)
    Q_PROPERTY(QColor YAxisNegativeColor MEMBER yAxisNegativeColor)
    Q_PROPERTY(QColor ZAxisNegativeColor MEMBER zAxisNegativeColor)

public:
    struct AxisState {
        float depth = 0;  // 0 nearest to the viewer, 1 farthest
        double x = 0;     // disc centre in units of the diameter, from the top-left corner
        double y = 0;
        float size = 0;   // disc radius in units of the diameter
    };

    Compass(std::shared_ptr<Core::TrackballCamera> camera, QWidget* parent = nullptr);
    ~Compass() override;

    void SetCamera(std::shared_ptr<Core::TrackballCamera> newCamera);
    void AlignCamera(int axis, bool negative);

    const QVector<AxisState>& Axes() const { return axes; }
    const QVector<int>& DrawOrder() const { return drawOrder; }
    int HoveredAxis() const { return hoveredAxis; }
    int HighlightedAxis() const { return highlightedAxis; }
    bool IsHovered() const { return hovered; }
    bool IsDragging() const { return dragging; }
    QString ToolTipText() const;

signals:
    void CameraUpdated();

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateAxes();
    void updateHover();

    std::shared_ptr<Core::TrackballCamera> camera;
    float lastForward[3] = {0, 0, 0};
    QRect contentRect;
    int diameter = 0;
    int radiusSquared = 0;
    QPoint center;
    QPointF mousePos;
    QPointF pressPos;
    bool hovered = false;
    bool pressed = false;
    bool dragging = false;
    QVector<AxisState> axes;
    QVector<int> drawOrder;
    QVector<QShortcut*> shortcuts;
    int hoveredAxis = -1;
    int highlightedAxis = -1;
    QColor backgroundHoverColor;
    QColor fontDefaultColor;
    QColor fontHighlightColor;
    QColor xAxisBaseColor;
    QColor yAxisBaseColor;
    QColor zAxisBaseColor;
    QColor xAxisNegativeColor;
    QColor yAxisNegativeColor;
    QColor zAxisNegativeColor;
};

}  // namespace Gui
