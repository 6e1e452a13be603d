/*
 * Draws a progress ring as a pie-shaped track and arc with a transparent hole cut out of the
 * middle. The result is cached in QPixmapCache under a key built from the arc angles, style state,
 * colours, scaled thickness and pixel size. A non-zero maximum gives a determinate arc that
 * follows visibleValue, which an animation moves towards value. A maximum of 0 gives a spinner
 * whose two ends are driven by looping animations. Each change to what is drawn calls update and
 * emits UpdateRequired for widgets that draw CirclePixmap themselves.
 */
#include "gui/kit/SpectrumProgressCircle.h"

#include <QPainter>
#include <QPixmapCache>
#include <QPropertyAnimation>
#include <QScreen>
#include <QStyleOption>
#include <algorithm>
#include <atomic>
#include <cmath>

namespace Gui {

namespace {
// Counts renderCircle calls, that is cache misses, across all circles.
std::atomic<long> circleRenderCount{0};
}

// A new circle has maximum 0, so both spinner animations start here and loop forever over one
// second. Their ends begin a quarter turn apart and use different easing curves, so the gap
// between them grows and shrinks as they turn.
SpectrumProgressCircle::SpectrumProgressCircle(QWidget* parent)
    : QWidget(parent),
      visibleValueAnimation(new QPropertyAnimation(this, "visibleValue", this)),
      startAnimation(new QPropertyAnimation(this, "infiniteStart", this)),
      stopAnimation(new QPropertyAnimation(this, "infiniteStop", this)) {
    setObjectName(QStringLiteral("SpectrumProgressCircle"));
    startAnimation->setLoopCount(-1);
    startAnimation->setDuration(1000);
    startAnimation->setStartValue(0.0);
    startAnimation->setEndValue(360.0);
    startAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    startAnimation->start();
    stopAnimation->setLoopCount(-1);
    stopAnimation->setDuration(1000);
    stopAnimation->setStartValue(90.0);
    stopAnimation->setEndValue(450.0);
    stopAnimation->setEasingCurve(QEasingCurve::OutCubic);
    stopAnimation->start();
}

SpectrumProgressCircle::~SpectrumProgressCircle() = default;

long SpectrumProgressCircle::RenderCount() { return circleRenderCount.load(); }

// Negative values become 0, and an unchanged value returns early. Otherwise the animation runs for
// 250 ms from the current visibleValue to the new value, and setVisibleValue repaints at each
// step.
void SpectrumProgressCircle::SetValue(int newValue) {
    newValue = std::max(newValue, 0);
    if (newValue == value) return;
    visibleValueAnimation->stop();
    visibleValueAnimation->setEndValue(newValue);
    visibleValueAnimation->setDuration(250);
    visibleValueAnimation->start();
    value = newValue;
    emit ValueChanged(newValue);
}

// Repaints at once because the arc's meaning changes. A maximum of 0 restarts any stopped spinner
// animation; any other maximum stops both.
void SpectrumProgressCircle::SetMaximum(int newMaximum) {
    newMaximum = std::max(newMaximum, 0);
    if (newMaximum == maximum) return;
    maximum = newMaximum;
    update();
    emit UpdateRequired();
    emit MaximumChanged(newMaximum);
    if (maximum == 0) {
        if (startAnimation->state() != QAbstractAnimation::Running) startAnimation->start();
        if (stopAnimation->state() != QAbstractAnimation::Running) stopAnimation->start();
    } else {
        startAnimation->stop();
        stopAnimation->stop();
    }
}

// Triggers no repaint; the new thickness shows on the next paint, whose cache key includes it.
void SpectrumProgressCircle::SetThickness(double newThickness) { thickness = newThickness; }

void SpectrumProgressCircle::setInfiniteStart(double newValue) {
    if (newValue == infiniteStart) return;
    infiniteStart = newValue;
    update();
    emit UpdateRequired();
}

void SpectrumProgressCircle::setInfiniteStop(double newValue) {
    if (newValue == infiniteStop) return;
    infiniteStop = newValue;
    update();
    emit UpdateRequired();
}

void SpectrumProgressCircle::setVisibleValue(int newValue) {
    if (newValue == visibleValue) return;
    visibleValue = newValue;
    update();
    emit UpdateRequired();
}

// Angles are in sixteenths of a degree, and negative spans run clockwise. Example: visibleValue 30
// of maximum 120 gives start 1440 (twelve o'clock) and span -1440, a quarter turn; values above
// the maximum are capped at -5760. In spinner mode, start 0 and stop 90 give 1440 and -1440.
std::pair<int, int> SpectrumProgressCircle::arcAngles() const {
    if (maximum != 0) {
        const double span = -std::min(visibleValue, maximum) * 360.0 * 16.0 / maximum;
        return {1440, static_cast<int>(span)};
    }
    const int start = static_cast<int>((90.0 - infiniteStart) * 16.0 + 5760.0) % 11520 - 5760;
    const int span = static_cast<int>(-(infiniteStop - infiniteStart) * 16.0);
    return {start, span};
}

// Example: a 100x60 widget gives the square at x 20, y 0, with side 60.
QRectF SpectrumProgressCircle::centredSquare() const {
    QRectF square(rect());
    const qreal side = std::min(square.width(), square.height());
    square.adjust((square.width() - side) / 2, (square.height() - side) / 2,
                  -(square.width() - side) / 2, -(square.height() - side) / 2);
    return square;
}

qreal SpectrumProgressCircle::pixelRatio() const {
    const QScreen* current = screen();
    return current != nullptr ? current->devicePixelRatio() : 1.0;
}

// Example: a 60-pixel square at ratio 1.5 needs a 90x90 pixmap.
QSize SpectrumProgressCircle::pixmapSize() const {
    const QSizeF size = centredSquare().size() * pixelRatio();
    return QSize(qRound(size.width()), qRound(size.height()));
}

namespace {

// When the style state has State_On, the track and arc take the highlight colour pair.
QColor TrackColour(const QStyleOption& option) {
    return option.palette.color(option.state & QStyle::State_On ? QPalette::Highlight
                                                                : QPalette::Midlight);
}

QColor ArcColour(const QStyleOption& option) {
    return option.palette.color(option.state & QStyle::State_On ? QPalette::HighlightedText
                                                                : QPalette::WindowText);
}

}  // namespace

QString SpectrumProgressCircle::cacheKey(const QStyleOption& option) const {
    const auto [start, span] = arcAngles();
    const QSize size = pixmapSize();
    return QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8")
        .arg(start)
        .arg(span)
        .arg(static_cast<int>(option.state))
        .arg(TrackColour(option).rgb())
        .arg(ArcColour(option).rgb())
        .arg(thickness * pixelRatio(), 0, 'g', 6)
        .arg(size.width())
        .arg(size.height());
}

// The pixmap has physical size with its pixel ratio set, so all drawing uses logical coordinates.
// A Source fill with a transparent brush then clears a disc of radius half the width minus
// thickness, leaving a ring that is thickness wide.
QPixmap SpectrumProgressCircle::renderCircle(const QStyleOption& option) const {
    ++circleRenderCount;
    const qreal ratio = pixelRatio();
    QPixmap pixmap(pixmapSize());
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 0, 0, 0), 0));
    const QRectF area(0, 0, qRound(pixmap.width() / ratio), qRound(pixmap.height() / ratio));
    painter.setBrush(TrackColour(option));
    painter.drawPie(area, 0, 5760);
    const auto [start, span] = arcAngles();
    painter.setBrush(ArcColour(option));
    painter.drawPie(area, start, span);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setBrush(QColor(0, 0, 0, 0));
    const qreal radius = area.width() / 2 - thickness;
    painter.drawEllipse(area.center(), radius, radius);
    return pixmap;
}

// Public so that other widgets can draw the same ring with their own style option and share its
// cache entries.
QPixmap SpectrumProgressCircle::CirclePixmap(const QStyleOption& option) {
    const QString key = cacheKey(option);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    pixmap = renderCircle(option);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

void SpectrumProgressCircle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // initFrom takes palette and state from this widget; the pixmap's pixel ratio makes it draw at
    // the square's logical size.
    QStyleOption option(1, QStyleOption::SO_Default);
    option.initFrom(this);
    painter.drawPixmap(centredSquare().topLeft(), CirclePixmap(option));
}

}  // namespace Gui
