// The widget style of the application: Fusion, with layout margins of 0 (32 on a dialog's own
// layout), sliders that jump to any clicked point, and Qt's common dock-title text rectangle.
#pragma once

#include <QProxyStyle>

namespace Gui {

class SpectrumStyle : public QProxyStyle {
public:
    SpectrumStyle();
    ~SpectrumStyle() override;

    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override;
};

}  // namespace Gui
