// The workspaces of the tab widget. Each is built in its own folder (gui/design, gui/slice,
// gui/preview, gui/printer); the preview tab is declared here.
#pragma once

#include <QMainWindow>

#include "gui/design/DesignTab.h"
#include "gui/printer/PrintTab.h"
#include "gui/shell/InterfaceUiClass.h"
#include "gui/slice/SliceTab.h"

namespace Gui {

class PreviewActions;
class PreviewToolBars;
class PreviewSidePanel;
class VulkanPreviewViewWidget;

// Built in gui/preview.
class PreviewTab : public QMainWindow, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit PreviewTab(QWidget* parent = nullptr);
    ~PreviewTab() override;
    void ConnectSignals() override;
    void SaveUiState(QSettings& settings) override;
    void RestoreUiState(QSettings& settings) override;
    PreviewActions* Actions() const { return actions; }
    PreviewSidePanel* SidePanel() const { return sidePanel; }
    VulkanPreviewViewWidget* View() const { return view; }

public slots:
    void UpdateOnSceneGraphChange();

private:
    PreviewActions* actions = nullptr;
    PreviewToolBars* toolBars = nullptr;
    VulkanPreviewViewWidget* view = nullptr;
    PreviewSidePanel* sidePanel = nullptr;
};

}  // namespace Gui
