// Brightness, contrast and saturation of a textured model: one set of values for every textured
// mesh of the model. A change is written into each mesh's texture component, the adjusted images
// are recomputed and the model's slicing results dropped, in one commit. The commit runs from the
// event loop right after the change; moves arriving before it only update the sliders.
#pragma once

#include "gui/design/AbstractComponentWidget.h"

class QVBoxLayout;

namespace Gui {

class SpectrumSlider;

class TextureWidget : public AbstractComponentWidget {
    Q_OBJECT

public:
    explicit TextureWidget(QWidget* parent = nullptr);
    ~TextureWidget() override;

    void ConnectSignals() override;
    void SetTexts() override;

    SpectrumSlider* BrightnessSlider() const { return brightnessSlider; }
    SpectrumSlider* ContrastSlider() const { return contrastSlider; }
    SpectrumSlider* SaturationSlider() const { return saturationSlider; }

    // Slider value v (-100..100) to the stored value and back (truncated toward zero).
    static float BrightnessFromSlider(int value);
    static float ContrastFromSlider(int value);
    static int SliderFromBrightness(float value);
    static int SliderFromContrast(float value);

signals:
    void Edited();

private slots:
    void onSliderValueChanged(int value);

protected:
    void EnableFields() override;
    void DisableFields() override;
    void LoadFromNode() override;
    void ClearFields() override;

private:
    void writeAdjustments();
    void readAdjustments();

    SpectrumSlider* brightnessSlider;
    SpectrumSlider* contrastSlider;
    SpectrumSlider* saturationSlider;
    QWidget* contentWidget;
    QVBoxLayout* contentLayout;
    std::uint32_t commitPendingFor = 0;  // the node whose commit is queued; 0 for none
};

}  // namespace Gui
