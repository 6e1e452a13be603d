#include "gui/shell/Workspaces.h"

#include "gui/shell/ApplicationWindow.h"

namespace Gui {

PreviewTab::PreviewTab(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("PreviewTab"));
    PreviewTabInstance = this;
}
PreviewTab::~PreviewTab() = default;

}  // namespace Gui
