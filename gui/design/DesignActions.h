// Every command of the design workspace: loading models (with the load dialog), importing slice
// stacks, optimize, the view layouts, the four manipulation tools and arranging the objects on
// the tray. It owns the actions and decides when each is enabled; menus and tool bars only place
// them. Long operations go to the job launchers.
#pragma once

#include <QObject>
#include <QString>

#include "base/TransformationType.h"
#include "gui/kit/InterfaceUiClass.h"

class QAction;
class QActionGroup;

namespace Gui {

class DesignActions : public QObject, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit DesignActions(QObject* parent = nullptr);
    ~DesignActions() override;

    void ConnectSignals() override;
    void SetTexts() override;
    void SaveUiState(QSettings& settings) override;
    void RestoreUiState(QSettings& settings) override;

    void UpdateActionStates();
    void UpdateToolActionStates();
    void SetToolTexts();

    QAction* LoadModelsAction() const { return loadModels; }
    QAction* ImportSlicesAction() const { return importSlices; }
    QAction* OptimizeAction() const { return optimize; }
    QActionGroup* LayoutGroup() const { return layoutGroup; }
    QAction* LayoutSingleAction() const { return single; }
    QActionGroup* ToolGroup() const { return toolGroup; }
    QAction* SelectAction() const { return select; }
    QAction* MoveAction() const { return move; }
    QAction* RotateAction() const { return rotate; }
    QAction* ScaleAction() const { return scale; }
    QAction* ArrangeAction() const { return arrange; }
    const QString& ModelsFolder() const { return modelsFolder; }
    const QString& SlicesFolder() const { return slicesFolder; }

signals:
    void ArrangeExecuted();

public slots:
    void TryTriggerTransformAction(Base::TransformationType transformType);

private slots:
    void onLoadModels();
    void onImportSlices();
    void onOptimize();
    void onLayoutTriggered(QAction* action);
    void onGizmoInteractionStarted();
    void onGizmoReleased();
    void onArrange();

private:
    QAction* loadModels;
    QAction* importSlices;
    QAction* optimize;
    QActionGroup* layoutGroup;
    QAction* single;
    QAction* columns;
    QAction* three;
    QAction* grid;
    QActionGroup* toolGroup;
    QAction* select;
    QAction* move;
    QAction* rotate;
    QAction* scale;
    QAction* arrange;
    QAction* lastLayoutAction = nullptr;
    QString modelsFolder;
    QString slicesFolder;
};

// The end handler of a long action that froze the selection: unfreezes, re-enables the actions.
void EndLongRunningAction();
// Whether the model loader reads the file (OBJ, STL or 3MF, by its extension in any case).
bool IsModelFile(const QString& path);

}  // namespace Gui
