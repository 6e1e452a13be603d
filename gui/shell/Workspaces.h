// The workspaces of the tab widget. The design tab is built in gui/design; the others come with
// their own panels; here each is an empty main window that publishes its instance pointer.
#pragma once

#include <QMainWindow>

#include "gui/design/DesignTab.h"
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
