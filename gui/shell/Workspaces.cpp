/*
 * Builds the design, slice and print workspace windows. Each constructor sets the object name used
 * to look the window up and stores the window in its instance pointer.
 */
#include "gui/shell/Workspaces.h"

#include "gui/shell/ApplicationWindow.h"

namespace Gui {

DesignTab::DesignTab(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("DesignTab"));
    DesignTabInstance = this;
}
DesignTab::~DesignTab() = default;
void DesignTab::ResizeDocks() {}

SliceTab::SliceTab(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("SliceTab"));
    SliceTabInstance = this;
}
SliceTab::~SliceTab() = default;

PrintTab::PrintTab(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("PrintTab"));
    PrintTabInstance = this;
}
PrintTab::~PrintTab() = default;

}  // namespace Gui
