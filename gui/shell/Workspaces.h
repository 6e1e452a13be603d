// The workspaces of the tab widget: the design, slice and print tabs are built in their own
// folders; the preview tab is an empty main window that publishes its instance pointer.
#pragma once

#include <QMainWindow>

#include "gui/design/DesignTab.h"
#include "gui/printer/PrintTab.h"
#include "gui/shell/InterfaceUiClass.h"
#include "gui/slice/SliceTab.h"

namespace Gui {

class PreviewTab : public QMainWindow, public InterfaceUiClass {
    Q_OBJECT

public:
    explicit PreviewTab(QWidget* parent = nullptr);
    ~PreviewTab() override;
};

}  // namespace Gui
