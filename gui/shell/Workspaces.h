// The workspaces of the tab widget. The design tab is built in gui/design; the others come with
// their own panels; here each is an empty main window that publishes its instance pointer.
#pragma once

#include <QMainWindow>

#include "gui/design/DesignTab.h"
#include "gui/shell/InterfaceUiClass.h"

namespace Gui {

class SliceTab : public QMainWindow, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit SliceTab(QWidget* parent = nullptr);
    ~SliceTab() override;
};

class PreviewTab : public QMainWindow, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit PreviewTab(QWidget* parent = nullptr);
    ~PreviewTab() override;
};

}  // namespace Gui
