#include "gui/shell/Workspaces.h"

#include "gui/shell/ApplicationWindow.h"

namespace Gui {

SliceTab::SliceTab(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("SliceTab"));
    SliceTabInstance = this;
}
SliceTab::~SliceTab() = default;

PreviewTab::PreviewTab(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("PreviewTab"));
    PreviewTabInstance = this;
}
PreviewTab::~PreviewTab() = default;

}  // namespace Gui
