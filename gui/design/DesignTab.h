// The design workspace: the first tab of the main window. It builds the design actions, the tool
// bars, the central widget with the 3D view, the scene explorer and the model properties docks,
// wires them to one another, gives the tools and the explorer's operations their shortcuts,
// accepts dropped model files, carries the camera across tab switches and keeps its own layout.
#pragma once

#include <QMainWindow>
#include <QVector>
#include <cstdint>

#include "gui/kit/InterfaceUiClass.h"

namespace Gui {

class DesignActions;
class DesignToolBars;
class DesignCentralWidget;
class SceneExplorer;
class ModelProperties;

class DesignTab : public QMainWindow, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit DesignTab(QWidget* parent = nullptr);
    ~DesignTab() override;

    // Gives the model properties dock its preferred height and the scene explorer the rest.
    void ResizeDocks();
    // Whether a scale drag of the gizmo on these nodes scales uniformly.
    bool IsUniformScaling(const QVector<std::uint32_t>& selection) const;

    void ConnectSignals() override;
    void SaveUiState(QSettings& settings) override;
    void RestoreUiState(QSettings& settings) override;

    DesignActions* Actions() const { return actions; }
    DesignToolBars* ToolBars() const { return toolBars; }
    DesignCentralWidget* CentralWidget() const { return central; }
    SceneExplorer* Explorer() const { return explorer; }
    ModelProperties* Properties() const { return properties; }

    // Whether every dropped file has one of the model endings (case-sensitive).
    static bool AcceptsModelFiles(const QStringList& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void SetUpShortcuts();

    DesignActions* actions = nullptr;
    DesignToolBars* toolBars = nullptr;
    DesignCentralWidget* central = nullptr;
    SceneExplorer* explorer = nullptr;
    ModelProperties* properties = nullptr;
};

// The design workspace of the window; null while none exists.
extern DesignTab* DesignTabInstance;

}  // namespace Gui
