// The preview workspace: the preview view in the middle, the preview side panel on the right,
// the preview tool bars on the left; the camera handed over with the other workspaces.
#pragma once

#include <QMainWindow>

#include "gui/kit/InterfaceUiClass.h"

namespace Gui {

class PreviewActions;
class PreviewToolBars;
class PreviewSidePanel;
class VulkanPreviewViewWidget;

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

// The preview workspace of the window; null while none exists.
extern PreviewTab* PreviewTabInstance;

}  // namespace Gui
