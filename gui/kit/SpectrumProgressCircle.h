// A circular progress indicator: a ring whose arc grows clockwise from twelve o'clock with the
// value, or, without a maximum, keeps turning. Painted from a pixmap that is cached per look and
// also drawn by other widgets (the tool bar's progress button).
#pragma once

#include <QWidget>
#include <utility>

class QPropertyAnimation;
class QStyleOption;

namespace Gui {

class SpectrumProgressCircle : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int Value READ Value WRITE SetValue NOTIFY ValueChanged)
    Q_PROPERTY(int Maximum READ Maximum WRITE SetMaximum NOTIFY MaximumChanged)
    Q_PROPERTY(double Thickness READ Thickness WRITE SetThickness)
    Q_PROPERTY(double infiniteStart READ InfiniteStart WRITE setInfiniteStart)
    Q_PROPERTY(double infiniteStop READ InfiniteStop WRITE setInfiniteStop)
    Q_PROPERTY(int visibleValue READ VisibleValue WRITE setVisibleValue)

public:
    explicit SpectrumProgressCircle(QWidget* parent = nullptr);
    ~SpectrumProgressCircle() override;

    int Value() const { return value; }
    int Maximum() const { return maximum; }
    double Thickness() const { return thickness; }
    double InfiniteStart() const { return infiniteStart; }
    double InfiniteStop() const { return infiniteStop; }
    int VisibleValue() const { return visibleValue; }

    QPixmap CirclePixmap(const QStyleOption& option);

    // Start angle and span in 1/16 degree (Qt's painter convention).
    std::pair<int, int> arcAngles() const;
    QSize pixmapSize() const;
    QString cacheKey(const QStyleOption& option) const;

    // Glyph renderings of all circles (each cache miss renders once).
    static long RenderCount();

public slots:
    void SetValue(int value);
    void SetMaximum(int maximum);
    void SetThickness(double value);

signals:
    void ValueChanged(int value);
    void MaximumChanged(int value);
    void UpdateRequired();

protected:
    void paintEvent(QPaintEvent* event) override;

private slots:
    void setInfiniteStart(double value);
    void setInfiniteStop(double value);
    void setVisibleValue(int value);

private:
    QPixmap renderCircle(const QStyleOption& option) const;
    QRectF centredSquare() const;
    qreal pixelRatio() const;

    int value = 0;
    int maximum = 0;
    double thickness = 4.0;
    int visibleValue = 0;
    QPropertyAnimation* visibleValueAnimation;
    QPropertyAnimation* startAnimation;
    QPropertyAnimation* stopAnimation;
    double infiniteStart = 0.0;
    double infiniteStop = 90.0;
};

}  // namespace Gui
