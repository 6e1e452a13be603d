// The four workspaces of the tab widget. Their contents come with their own panels; here each is
// an empty main window that publishes its instance pointer.
#pragma once

#include <QMainWindow>

#include "gui/shell/InterfaceUiClass.h"
#include "gui/slice/SliceTab.h"

namespace Gui {

class DesignTab : public QMainWindow, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit DesignTab(QWidget* parent = nullptr);
    ~DesignTab() override;
    // Shares the dock heights out at the first show of a run without a restored layout.
    void ResizeDocks();
};

class PreviewTab : public QMainWindow, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit PreviewTab(QWidget* parent = nullptr);
    ~PreviewTab() override;
};

class PrintTab : public QMainWindow, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit PrintTab(QWidget* parent = nullptr);
    ~PrintTab() override;
};

}  // namespace Gui
