// The four workspaces of the tab widget. Their contents come with their own panels; here each is
// an empty main window that publishes its instance pointer.
#pragma once

#include <QMainWindow>

#include "gui/shell/InterfaceUiClass.h"

namespace Gui {

class DesignTab : public QMainWindow, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit DesignTab(QWidget* parent = nullptr);
    ~DesignTab() override;
    // Shares the dock heights out at the first show of a run without a restored layout.
    void ResizeDocks();
};

class SliceTab : public QMainWindow, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit SliceTab(QWidget* parent = nullptr);
    ~SliceTab() override;
};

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

class PrintTab : public QMainWindow, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit PrintTab(QWidget* parent = nullptr);
    ~PrintTab() override;
};

}  // namespace Gui
