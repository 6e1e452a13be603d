#include "gui/design/AbstractComponentWidget.h"

#include "controller/Controller.h"
#include "scenegraph/ImmutableSceneGraph.h"
#include "scenegraph/MasterSceneGraph.h"

namespace Gui {

AbstractComponentWidget::AbstractComponentWidget(QWidget* parent) : DockWidgetWithInfo(parent) {
    setObjectName(QStringLiteral("AbstractComponentWidget"));
    setFeatures(QDockWidget::NoDockWidgetFeatures);
    setFloating(false);
    setFocusPolicy(Qt::ClickFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

AbstractComponentWidget::~AbstractComponentWidget() = default;

QString AbstractComponentWidget::InfoText() const { return {}; }

void AbstractComponentWidget::SetNode(std::uint32_t id) {
    nodeId = id;
    loadOrClear();
}

void AbstractComponentWidget::Reload() { loadOrClear(); }

void AbstractComponentWidget::Enable() {
    if (enabled) return;
    enabled = true;
    if (nodeId != 0) EnableFields();
}

void AbstractComponentWidget::Disable() {
    if (!enabled) return;
    enabled = false;
    DisableFields();
}

void AbstractComponentWidget::loadOrClear() {
    // A node deleted behind the editor's back (a reload before the owner chose another node)
    // shows the empty state; the editor then edits nothing until it is given a node again.
    if (nodeId != 0 && ControllerSingleton.SceneGraph().Read().NodeById(nodeId) == nullptr)
        nodeId = 0;
    if (nodeId != 0)
        LoadFromNode();
    else
        ClearFields();
}

}  // namespace Gui
