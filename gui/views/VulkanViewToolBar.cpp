#include "gui/views/VulkanViewToolBar.h"

#include <QAction>
#include <QFontMetrics>
#include <QKeySequence>
#include <QToolButton>

#include "core/Camera.h"
#include "gui/shell/GuiUtilities.h"
#include "gui/shell/Icons.h"
#include "gui/shell/SpectrumWidgets.h"

namespace Gui {

namespace {

// A plain tool button for the action with the registry icon, sized and styled like the bar's.
QToolButton* AddButton(QToolBar* bar, QAction* action, const QString& iconName) {
    action->setIcon(GetIcon(iconName));
    auto* button = new SpectrumToolButton(bar);
    button->setDefaultAction(action);
    button->setIcon(GetIcon(iconName));
    button->setIconSize(bar->iconSize());
    button->setToolButtonStyle(bar->toolButtonStyle());
    button->setFocusPolicy(Qt::NoFocus);
    bar->addWidget(button);
    return button;
}

// Every tool button of the bar tells the style sheet which bar it sits on.
void MarkButtons(QToolBar* bar) {
    for (QToolButton* button : bar->findChildren<QToolButton*>()) {
        button->setProperty("ToolBar", bar->objectName());
        if (button->objectName() == QLatin1String("qt_toolbar_ext_button"))
            button->setIcon(GetIcon(QStringLiteral("chevronDown")));
    }
}

// The text with the action's shortcut, in the justified 240-pixel cell when the text is wide.
void SetToolTip(QAction* action, const QString& text) {
    if (text.isEmpty()) {
        action->setToolTip(QString());
        return;
    }
    const bool wide = QFontMetrics(action->font()).horizontalAdvance(text) > 240;
    action->setToolTip(WrapToolTipText(AppendShortcutToToolTip(action->shortcut(), text), wide));
}

}  // namespace

VulkanViewToolBar::VulkanViewToolBar(std::shared_ptr<Core::TrackballCamera> camera, QWidget* parent)
    : QToolBar(parent), camera(std::move(camera)) {
    setObjectName(QStringLiteral("VulkanViewToolBar"));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(18, 18));
    setMovable(false);

    focusAction = new QAction(this);
    focusAction->setObjectName(QStringLiteral("ActionCameraFocusOnSelection"));
    focusAction->setShortcut(QKeySequence(tr("F", "Focus")));
    focusTrayAction = new QAction(this);
    focusTrayAction->setObjectName(QStringLiteral("ActionCameraFocusOnTray"));
    focusTrayAction->setShortcut(QKeySequence(tr("T", "Focus tray")));
    resetAction = new QAction(this);
    resetAction->setObjectName(QStringLiteral("ActionCameraReset"));
    resetAction->setShortcut(QKeySequence(tr("D", "Reset to default camera")));
    projectionAction = new QAction(this);
    projectionAction->setObjectName(QStringLiteral("ActionCameraProjectionPerspective"));
    projectionAction->setCheckable(true);
    projectionAction->setShortcut(QKeySequence(tr("P", "Switch perspective")));

    AddButton(this, focusAction, QStringLiteral("cameraFocusOnSelection"));
    AddButton(this, focusTrayAction, QStringLiteral("cameraFocusOnTray"));
    AddButton(this, resetAction, QStringLiteral("cameraReset"));
    AddButton(this, projectionAction, QStringLiteral("cameraPerspective"))
        ->setProperty("LastItem", true);
    MarkButtons(this);

    projectionAction->setChecked(this->camera->IsPerspective());
    connect(projectionAction, &QAction::toggled, this, [this] { updateProjectionToolTip(); });
}

VulkanViewToolBar::~VulkanViewToolBar() = default;

void VulkanViewToolBar::SetCamera(std::shared_ptr<Core::TrackballCamera> newCamera) {
    camera = std::move(newCamera);
    projectionAction->setChecked(camera->IsPerspective());
}

void VulkanViewToolBar::SetTexts() {
    setWindowTitle(tr("Toolbar - Vulkan view"));
    SetToolTip(focusAction, tr("Focus on selection, all models, or tray"));
    SetToolTip(focusTrayAction, tr("Focus on tray"));
    SetToolTip(resetAction, tr("Reset camera"));
    updateProjectionToolTip();
}

void VulkanViewToolBar::updateProjectionToolTip() {
    SetToolTip(projectionAction,
               projectionAction->isChecked() ? tr("Perspective") : tr("Orthographic"));
}

void VulkanViewToolBar::showEvent(QShowEvent* event) {
    QToolBar::showEvent(event);
    projectionAction->setChecked(camera->IsPerspective());
}

}  // namespace Gui
