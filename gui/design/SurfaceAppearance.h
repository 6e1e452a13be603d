// The "Material composition" editor of a model: the texture editor while the model is coloured by
// its textures, the material ratios editor while its mixture is given by hand. The model's stored
// appearance mode decides which one shows; switching it drops the model's slicing results. The
// mode buttons stay hidden but for "Manual" on a textured model, the way to make it sliceable.
#pragma once

#include "gui/design/AbstractComponentWidget.h"

class QButtonGroup;
class QHBoxLayout;
class QVBoxLayout;
class QAbstractButton;

namespace Gui {

class SpectrumActionButton;
class TextureWidget;

class SurfaceAppearance : public AbstractComponentWidget {
    Q_OBJECT

public:
    explicit SurfaceAppearance(QWidget* parent = nullptr);
    ~SurfaceAppearance() override;

    QString InfoText() const override;
    void ConnectSignals() override;
    void SetTexts() override;

    TextureWidget* TextureEditor() const { return textureEditor; }
    AbstractComponentWidget* MaterialRatiosEditor() const { return materialRatiosEditor; }
    SpectrumActionButton* TextureButton() const { return textureButton; }
    SpectrumActionButton* ManualButton() const { return manualButton; }
    SpectrumActionButton* ConfigureButton() const { return configureButton; }

signals:
    void Edited();

protected:
    void EnableFields() override;
    void DisableFields() override;
    void LoadFromNode() override;
    void ClearFields() override;

private:
    void changeMode(QAbstractButton* button);
    void showTextureEditor();
    void showMaterialRatiosEditor();
    void selectGradientStop(std::uint32_t stopNodeId);

    SpectrumActionButton* configureButton;
    SpectrumActionButton* textureButton;
    SpectrumActionButton* manualButton;
    QButtonGroup* modeButtonGroup;
    QHBoxLayout* buttonsLayout;
    TextureWidget* textureEditor;
    AbstractComponentWidget* materialRatiosEditor;
    QWidget* contentWidget;
    QVBoxLayout* contentLayout;
};

}  // namespace Gui
