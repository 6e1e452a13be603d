// The "Model Properties" dock of the design tab: the transform editor for the one selected node
// that has a transform, the surface appearance editor for a selected model. It decides which node
// each editor shows and whether the editors take input; the editors read and write the scene.
#pragma once

#include <QDockWidget>

#include "gui/kit/InterfaceUiClass.h"

class QScrollArea;
class QVBoxLayout;

namespace Gui {

class SurfaceAppearance;
class TransformComponentWidget;

class ModelProperties : public QDockWidget, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit ModelProperties(QWidget* parent = nullptr);
    ~ModelProperties() override;

    void ConnectSignals() override;
    void SetTexts() override;
    QSize sizeHint() const override;

    TransformComponentWidget* TransformEditor() const { return transformEditor; }
    SurfaceAppearance* SurfaceAppearanceEditor() const { return surfaceAppearance; }
    QScrollArea* ScrollArea() const { return scrollArea; }

private slots:
    void onSelectionChanged();

private:
    void updateEditorsEnabled();

    QScrollArea* scrollArea;
    QWidget* contentWidget;
    QVBoxLayout* contentLayout;
    TransformComponentWidget* transformEditor;
    SurfaceAppearance* surfaceAppearance;
};

}  // namespace Gui
