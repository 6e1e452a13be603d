/*
 * Builds the design tab's view area and its left tool bars. The central widget's stacked widget
 * starts empty. The first paint, and the first paint after a spontaneous hide, trigger a layout
 * action of the design actions, and while nothing is stacked the camera calls go to the Single
 * layout. The tool bars take DesignTabInstance as parent, so it must be set before they are built;
 * their buttons are added in ConnectSignals.
 */
#include "gui/design/DesignViews.h"

#include <QAction>
#include <QActionGroup>
#include <QGridLayout>
#include <QHideEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>

#include "gui/design/DesignActions.h"
#include "gui/design/DesignTab.h"
#include "gui/jobs/ToolBarProgress.h"
#include "gui/kit/ApplicationWindowBase.h"
#include "gui/kit/GuiUtilities.h"
#include "gui/views/TransformationGizmo.h"
#include "gui/views/VulkanDesignViewWidget.h"

namespace Gui {

// The view fills the single grid cell with no margins or spacing, so the layout is exactly the
// view.
LayoutSingle::LayoutSingle(QWidget* parent)
    : QWidget(parent), layout(new QGridLayout(this)), view(new VulkanDesignViewWidget(this, true)) {
    setObjectName(QStringLiteral("LayoutSingle"));
    layout->setObjectName(QStringLiteral("LayoutSingleLayout"));
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    view->setObjectName(QStringLiteral("LayoutSingleViewport"));
    layout->addWidget(view, 0, 0, 1, 1);
}

LayoutSingle::~LayoutSingle() = default;

Core::TrackballCamera* LayoutSingle::Camera() { return &view->ViewCamera(); }

// A null camera is ignored and the view keeps its own.
void LayoutSingle::SetCamera(const Core::TrackballCamera* newCamera) {
    if (newCamera != nullptr) view->SetCamera(*newCamera);
}

DesignCentralWidget::DesignCentralWidget(QWidget* parent)
    : QWidget(parent),
      gridLayout(new QGridLayout(this)),
      stackedWidget(new QStackedWidget(this)),
      gizmo(new TransformationGizmo(this)),
      singleLayout(new LayoutSingle(this)) {
    setObjectName(QStringLiteral("DesignCentralWidget"));
    gridLayout->setObjectName(QStringLiteral("DesignCentralWidgetLayout"));
    gridLayout->setContentsMargins(0, 0, 0, 0);
    stackedWidget->setObjectName(QStringLiteral("DesignCentralWidgetStackedWidget"));
    // The Single layout leaves the stack again at once and is reparented to this widget and
    // hidden, so the stack starts with no current widget and shownLayout falls back to it.
    stackedWidget->addWidget(singleLayout);
    stackedWidget->removeWidget(singleLayout);
    singleLayout->setParent(this);
    singleLayout->hide();
    gridLayout->addWidget(stackedWidget, 0, 0, 1, 1);
}

DesignCentralWidget::~DesignCentralWidget() = default;

InterfaceLayout* DesignCentralWidget::shownLayout() const {
    // An empty stack, or a current widget that is not an InterfaceLayout, falls back to the Single
    // layout, so Camera and SetCamera always have a target.
    if (auto* shown = dynamic_cast<InterfaceLayout*>(stackedWidget->currentWidget())) return shown;
    return dynamic_cast<InterfaceLayout*>(singleLayout);
}

Core::TrackballCamera* DesignCentralWidget::Camera() { return shownLayout()->Camera(); }

void DesignCentralWidget::SetCamera(const Core::TrackballCamera* camera) { shownLayout()->SetCamera(camera); }

void DesignCentralWidget::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // Only the paint after construction or after a spontaneous hide goes on; every other paint
    // returns here.
    if (!reactivationPending) return;
    reactivationPending = false;
    const bool first = firstPaint;
    firstPaint = false;
    // The action runs on a zero-delay timer, after this paint returns, and with this as context it
    // is dropped if the widget dies first. The first time it triggers the Single layout action;
    // later it triggers the layout group's checked action, or Single if none is checked.
    QTimer::singleShot(0, this, [first] {
        if (DesignTabInstance == nullptr) return;
        DesignActions* actions = DesignTabInstance->Actions();
        QAction* action = first ? actions->LayoutSingleAction() : actions->LayoutGroup()->checkedAction();
        if (action == nullptr) action = actions->LayoutSingleAction();
        action->activate(QAction::Trigger);
    });
}

void DesignCentralWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Only hides that come from the window system, such as a minimise, count; hides the program
    // requests keep the shown layout.
    if (!event->spontaneous()) return;
    reactivationPending = true;
    // The shown layout leaves the stack without being deleted, so Camera falls back to the Single
    // layout until the next paint triggers the layout action again.
    if (QWidget* shown = stackedWidget->currentWidget()) stackedWidget->removeWidget(shown);
}

DesignToolBars::DesignToolBars(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("DesignToolBars"));
    // With DesignTabInstance null, the bars get no parent and are added to no window.
    QMainWindow* tab = DesignTabInstance;
    auto makeBar = [tab](const char* name) {
        auto* bar = new QToolBar(tab);
        bar->setObjectName(QString::fromLatin1(name));
        bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
        bar->setIconSize(QSize(18, 18));
        bar->setMovable(false);
        if (tab != nullptr) tab->addToolBar(Qt::LeftToolBarArea, bar);
        return bar;
    };
    modelToolBar = makeBar("ToolBarModel");
    toolsToolBar = makeBar("ToolBarTools");
    progressToolBar = new ToolBarProgressTracker(tab);
    if (tab != nullptr) tab->addToolBar(Qt::LeftToolBarArea, progressToolBar);
}

DesignToolBars::~DesignToolBars() = default;

void DesignToolBars::ConnectSignals() {
    DesignActions* actions = DesignTabInstance != nullptr ? DesignTabInstance->Actions() : nullptr;
    // Without the design actions nothing is added, so this must run after the tab has built them.
    if (actions == nullptr) return;
    AddToolBarButton(modelToolBar, actions->LoadModelsAction(), QStringLiteral("actionLoadModels"), false);
    // The render and export actions belong to the preview and slice workspaces; found by name.
    QWidget* window = ApplicationWindowInstance;
    QAction* render = window != nullptr ? window->findChild<QAction*>(QStringLiteral("ActionRender")) : nullptr;
    QAction* exportSlices =
        window != nullptr ? window->findChild<QAction*>(QStringLiteral("ActionExportSlices")) : nullptr;
    // A missing render or export action just leaves its button out, and the model bar's LastItem
    // mark is set only when the export button exists.
    if (render != nullptr) AddToolBarButton(modelToolBar, render, QStringLiteral("actionRender"), false);
    if (exportSlices != nullptr) {
        QToolButton* button =
            AddToolBarButton(modelToolBar, exportSlices, QStringLiteral("actionExportSlices"), false);
        button->setProperty("LastItem", true);
    }
    MarkToolBarButtons(modelToolBar);
    AddToolBarButton(toolsToolBar, actions->SelectAction(), QStringLiteral("cursor"), false);
    AddToolBarButton(toolsToolBar, actions->MoveAction(), QStringLiteral("translate"), false);
    AddToolBarButton(toolsToolBar, actions->RotateAction(), QStringLiteral("rotate"), false);
    AddToolBarButton(toolsToolBar, actions->ScaleAction(), QStringLiteral("scale"), false);
    QToolButton* last = AddToolBarButton(toolsToolBar, actions->ArrangeAction(), QStringLiteral("arrange"), false);
    last->setProperty("LastItem", true);
    MarkToolBarButtons(toolsToolBar);
}

void DesignToolBars::SetTexts() {
    modelToolBar->setWindowTitle(tr("Toolbar - Model"));
    toolsToolBar->setWindowTitle(tr("Toolbar - Tools"));
}

}  // namespace Gui
